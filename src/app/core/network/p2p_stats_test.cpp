/*
 * Checks the counters against an in-memory storage whose contents and failures the tests set
 * directly. Each test seeds or empties the stored values, runs the coroutines to completion one at
 * a time, and compares both the counts returned and the text left in the storage. The failure
 * tests put a refusal-remembering wrapper between the two, as the counter's constructor expects.
 */
#include "core/network/p2p_stats.h"

#include <gtest/gtest.h>

#include "core/storage/memory_secure_storage.h"
#include "core/storage/refusal_remembering_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

using Mem = MemorySecureStorage;

const QString kAttempts = QString::fromLatin1(P2PStats::kAttemptsKey);
const QString kSuccess = QString::fromLatin1(P2PStats::kSuccessKey);

TEST(P2PStatsTest, StoredTextReadsAsACountAndABumpWritesTheNext) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    qint64 read;
    QString written;
  };
  // Each row gives the stored text, the count it reads as and the text after one recorded attempt.
  // Unreadable text reads as 0, so the next write replaces it with "1".
  const Case cases[] = {
      {"missing", std::nullopt, 0, QStringLiteral("1")},
      {"not a number", QStringLiteral("abc"), 0, QStringLiteral("1")},
      {"number with trailing text", QStringLiteral("12x"), 0, QStringLiteral("1")},
      {"hexadecimal", QStringLiteral("0x10"), 0, QStringLiteral("1")},
      {"empty", QString(), 0, QStringLiteral("1")},
      {"decimal", QStringLiteral("41"), 41, QStringLiteral("42")},
      {"top of the range stays", QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max(),
       QStringLiteral("9223372036854775807")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = std::make_shared<Mem>();
    // A missing value leaves the key out altogether, which is a different path from stored text
    // that fails to parse.
    if (c.stored) mem->values().insert(kAttempts, *c.stored);
    P2PStats stats(mem);
    EXPECT_EQ(test::runTask(stats.counters()).attempts, c.read);
    test::runTask(stats.recordAttempt());
    EXPECT_EQ(mem->values().value(kAttempts), c.written);
    // Recording an attempt must not create the success key.
    EXPECT_FALSE(mem->values().contains(kSuccess));
  }
}

TEST(P2PStatsTest, CountersReadBothKeys) {
  auto mem = std::make_shared<Mem>();
  P2PStats stats(mem);
  // Three bumps on an empty storage read 0, 1 and 2 and write "1", "2" and "3".
  for (int i = 0; i < 3; ++i) test::runTask(stats.recordAttempt());
  test::runTask(stats.recordSuccess());
  EXPECT_EQ(test::runTask(stats.counters()), (P2PStats::Counters{3, 1}));
  EXPECT_EQ(mem->values().value(kAttempts), QStringLiteral("3"));
  EXPECT_EQ(mem->values().value(kSuccess), QStringLiteral("1"));
}

TEST(P2PStatsTest, StorageFailuresNeverReachTheCaller) {
  struct Case {
    const char* name;
    int status;  // 0: a failure that is not a platform error
  };
  const Case cases[] = {
      {"refused (locked)", secure_storage_status::kLocked},
      {"refused (no service)", secure_storage_status::kNoService},
      {"ordinary failure", secure_storage_status::kFailed},
      {"not a platform error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = std::make_shared<Mem>();
    // Nonzero seeds make a failed read visible: it gives 0, not 7 or 2.
    mem->values().insert(kAttempts, QStringLiteral("7"));
    mem->values().insert(kSuccess, QStringLiteral("2"));
    auto storage = std::make_shared<RefusalRememberingStorage>(mem, [](const QString&) {});
    P2PStats stats(storage);
    if (c.status == 0) {
      mem->failWithOther();
    } else {
      mem->failWith(c.status);
    }
    EXPECT_EQ(test::runTask(stats.counters()), (P2PStats::Counters{0, 0}));
    EXPECT_NO_THROW(test::runTask(stats.recordAttempt()));
    EXPECT_NO_THROW(test::runTask(stats.recordSuccess()));
    // The writes were dropped: the stored counts are as they were.
    EXPECT_EQ(mem->values().value(kAttempts), QStringLiteral("7"));
    EXPECT_EQ(mem->values().value(kSuccess), QStringLiteral("2"));
    // Shows that the failed read did not end the bump early: both recordings still went on to try
    // a write.
    EXPECT_GE(mem->calls(Mem::kWrite), 2);
  }
}

TEST(P2PStatsTest, AfterARefusalCountsOfEarlierRunsReadAsZeroAndThisRunsCountsGrow) {
  auto mem = std::make_shared<Mem>();
  mem->values().insert(kAttempts, QStringLiteral("7"));
  auto storage = std::make_shared<RefusalRememberingStorage>(mem, [](const QString&) {});
  P2PStats stats(storage);
  // The failure covers reads alone, so the later writes can succeed.
  mem->failWith(secure_storage_status::kCancelled, Mem::kRead);
  EXPECT_EQ(test::runTask(stats.counters()).attempts, 0);
  mem->clearFailure();
  // The earlier run's value is not read again; the write succeeds and is served.
  test::runTask(stats.recordAttempt());
  // The first attempt counts from 0 and writes "1", the second reads that and writes "2". Had the
  // earlier 7 come back, the result would be 9.
  test::runTask(stats.recordAttempt());
  EXPECT_EQ(test::runTask(stats.counters()).attempts, 2);
}

}  // namespace
}  // namespace lk
