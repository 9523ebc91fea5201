/*
 * Checks RefusalRememberingStorage against an in-memory backend whose failures, values and call
 * counts the tests control. Each row of kCases is a coroutine that the parameterised test runs on
 * a Fixture of its own, and two separate tests cover ordinary failures and interleaved calls. Rows
 * imitate a key of an earlier run by inserting into the backend's map directly, and enter the
 * refused state through Fixture::refuse() or a failure set on the backend.
 */
#include "core/storage/refusal_remembering_storage.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

// QStringLiteral cannot sit in a brace initializer inside a coroutine (GCC 12).
QString u8s(const char* text) { return QString::fromUtf8(text); }

using namespace secure_storage_status;
using Mem = MemorySecureStorage;

struct Fixture {
  std::shared_ptr<Mem> mem = std::make_shared<Mem>();
  QStringList console;
  // The sink captures this, so a copy of a Fixture would still log into the console of the
  // original. The storage is declared last because it is built from mem and writes to console.
  RefusalRememberingStorage storage{mem, [this](const QString& line) { console << line; }};

  // Makes the backend refuse one read, so the wrapper enters the refused state.
  QCoro::Task<void> refuse(int status = kCancelled) {
    // The failure must be set before the probe and cleared after it, so that the rest of a case
    // meets a working backend. Only the first call on a fixture gets as far as the backend: once
    // refused, "probe" is not an own key and blocked() answers for it.
    mem->failWith(status, Mem::kRead);
    const auto value = co_await storage.read(u8s("probe"));
    EXPECT_FALSE(value.has_value());
    mem->clearFailure();
    EXPECT_TRUE(storage.refused());
  }
};

// body is a plain function pointer, so the rows can only use lambdas without captures. That suits
// coroutines, whose frame does not keep a lambda's captures alive. The Fixture is passed by
// reference and must outlive the task.
struct Case {
  const char* name;
  QCoro::Task<void> (*body)(Fixture&);
};

const Case kCases[] = {
    {"before a refusal a missing key reads none from the backend",
     [](Fixture& f) -> QCoro::Task<void> {
       {
         const auto got = co_await f.storage.read(u8s("missing"));
         EXPECT_EQ(got, std::nullopt);
       }
       // The count shows that the none came from the backend and not from the wrapper.
       EXPECT_EQ(f.mem->calls(Mem::kRead), 1);
       EXPECT_FALSE(f.storage.refused());
     }},
    {"after a refusal a key of an earlier run reads none without asking the backend",
     [](Fixture& f) -> QCoro::Task<void> {
       // Inserting behind the wrapper's back keeps the key out of ownKeys_, just like a value left
       // by an earlier run.
       f.mem->values().insert(u8s("old"), u8s("v"));
       co_await f.refuse();
       // Taken after refuse(), so the probe read does not disturb the comparison.
       const int before = f.mem->totalCalls();
       {
         const auto got = co_await f.storage.read(u8s("old"));
         EXPECT_EQ(got, std::nullopt);
       }
       EXPECT_EQ(f.mem->totalCalls(), before);
     }},
    {"after a refusal a key written in this run is read from the backend",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.storage.write(u8s("k"), u8s("v1"));
       co_await f.refuse();
       // Changes the value without the wrapper knowing. Reading v2 instead of v1 proves that the
       // wrapper keeps only the key and fetches the value each time.
       f.mem->values()[u8s("k")] = u8s("v2");
       {
         const auto got = co_await f.storage.read(u8s("k"));
         EXPECT_EQ(got, u8s("v2"));
       }
     }},
    {"after a refusal deleting a key not written in this run does nothing",
     [](Fixture& f) -> QCoro::Task<void> {
       f.mem->values().insert(u8s("old"), u8s("v"));
       co_await f.refuse();
       const int before = f.mem->totalCalls();
       co_await f.storage.remove(u8s("old"));
       EXPECT_EQ(f.mem->totalCalls(), before);
       EXPECT_TRUE(f.mem->values().contains(u8s("old")));
     }},
    {"after a refusal a write that the backend accepts makes the key readable",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.refuse();
       co_await f.storage.write(u8s("new"), u8s("v"));
       EXPECT_TRUE(f.storage.ownKeys().contains(u8s("new")));
       {
         const auto got = co_await f.storage.read(u8s("new"));
         EXPECT_EQ(got, u8s("v"));
       }
       {
         // containsKey is inherited and calls the overridden read(), so it follows the same
         // blocking rule.
         const auto got = co_await f.storage.containsKey(u8s("new"));
         EXPECT_TRUE(got);
       }
     }},
    {"after a refusal deleting an own key removes it and blocks it again",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.storage.write(u8s("k"), u8s("v"));
       co_await f.refuse();
       co_await f.storage.remove(u8s("k"));
       EXPECT_FALSE(f.mem->values().contains(u8s("k")));
       EXPECT_FALSE(f.storage.ownKeys().contains(u8s("k")));
       // Puts the key back in the backend, so that a none from the next read can only come from
       // blocking and not from a missing value.
       f.mem->values().insert(u8s("k"), u8s("again"));
       const int before = f.mem->totalCalls();
       {
         const auto got = co_await f.storage.read(u8s("k"));
         EXPECT_EQ(got, std::nullopt);
       }
       EXPECT_EQ(f.mem->totalCalls(), before);
     }},
    {"a refused write is remembered and re-raised, and the key stays out",
     [](Fixture& f) -> QCoro::Task<void> {
       f.mem->failWith(kLocked, Mem::kWrite);
       // Without this flag the case would also pass if write() swallowed the error.
       bool raised = false;
       try {
         co_await f.storage.write(u8s("k"), u8s("v"));
       } catch (const SecureStorageError& error) {
         raised = error.status() == kLocked;
       }
       EXPECT_TRUE(raised);
       EXPECT_TRUE(f.storage.refused());
       EXPECT_FALSE(f.storage.ownKeys().contains(u8s("k")));
     }},
    {"a refused delete is swallowed and the key stays own",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.storage.write(u8s("k"), u8s("v"));
       f.mem->failWith(kNoService, Mem::kRemove);
       co_await f.storage.remove(u8s("k"));
       EXPECT_TRUE(f.storage.refused());
       EXPECT_TRUE(f.storage.ownKeys().contains(u8s("k")));
     }},
    {"a refused readAll falls back to the own keys that still read",
     [](Fixture& f) -> QCoro::Task<void> {
       f.mem->values().insert(u8s("old"), u8s("o"));
       co_await f.storage.write(u8s("a"), u8s("1"));
       co_await f.storage.write(u8s("b"), u8s("2"));
       // "b" stays in ownKeys_ but no longer has a value, while "old" has a value but is not own.
       // The fallback must drop both and return only "a".
       f.mem->values().remove(u8s("b"));
       // Only the full listing fails here; the single reads that the fallback makes still succeed.
       f.mem->failWith(kCancelled, Mem::kReadAll);
       const auto all = co_await f.storage.readAll();
       EXPECT_EQ(all, (QMap<QString, QString>{{u8s("a"), u8s("1")}}));
       EXPECT_TRUE(f.storage.refused());
     }},
    {"readAll while refused never asks the backend for the whole list",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.refuse();
       // Written after the refusal, which still makes it an own key and so part of the fallback
       // answer.
       co_await f.storage.write(u8s("a"), u8s("1"));
       f.mem->values().insert(u8s("old"), u8s("o"));
       const auto all = co_await f.storage.readAll();
       EXPECT_EQ(all, (QMap<QString, QString>{{u8s("a"), u8s("1")}}));
       EXPECT_EQ(f.mem->calls(Mem::kReadAll), 0);
     }},
    {"an own key refused again on a later read reads none",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.storage.write(u8s("k"), u8s("v"));
       co_await f.refuse();
       // "k" is own, so blocked() lets the read through and the backend refuses it. The wrapper
       // turns that second refusal into none as well.
       f.mem->failWith(kCancelled, Mem::kRead);
       {
         const auto got = co_await f.storage.read(u8s("k"));
         EXPECT_EQ(got, std::nullopt);
       }
     }},
    {"every code of the refusal set counts as a refusal",
     [](Fixture& f) -> QCoro::Task<void> {
       for (int status : {kCancelled, kLocked, kNoService}) {
         // Each code needs a new fixture: refused_ never resets, so a shared one would only ever
         // meet the first code.
         Fixture fresh;
         co_await fresh.refuse(status);
         EXPECT_EQ(fresh.console.size(), 1) << status;
       }
       co_return;
     }},
    {"the console line is written once however many refusals follow",
     [](Fixture& f) -> QCoro::Task<void> {
       co_await f.refuse(kLocked);
       co_await f.refuse(kCancelled);
       // The removal of own key "k" does reach the backend and is refused with another code, while
       // readAll() skips the backend's listing because refused_ is already set.
       f.mem->failWith(kNoService, Mem::kRemove | Mem::kReadAll);
       co_await f.storage.write(u8s("k"), u8s("v"));
       co_await f.storage.remove(u8s("k"));
       co_await f.storage.readAll();
       // The 2 is kLocked, the status of the first refusal; kCancelled (1) and kNoService (3)
       // leave no trace.
       EXPECT_EQ(f.console, QStringList{u8s("secure storage: keychain access refused (2); saved values are treated as "
                                            "absent until the app restarts")});
     }},
};

class RefusalRememberingStorageCases : public ::testing::TestWithParam<Case> {};

TEST_P(RefusalRememberingStorageCases, Holds) {
  // A new fixture per case keeps the refused state of one row from reaching the next.
  Fixture f;
  test::runTask(GetParam().body(f));
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, RefusalRememberingStorageCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the index stands in for the row's sentence: the first row
                           // is case0. Inserting a row in the middle renumbers those after it.
                           return "case" + std::to_string(info.index);
                         });

// Ordinary failures: re-raised by every operation, the flag stays clear.
TEST(RefusalRememberingStorage, OrdinaryFailuresAreReRaisedWithoutRefusing) {
  for (bool platform : {true, false}) {
    Fixture f;
    if (platform)
      f.mem->failWith(kFailed);
    else
      f.mem->failWithOther();
    const int status = platform ? kFailed : -1;
    // Takes a callable rather than a task, so that the operation also starts inside the try block.
    const auto expectRaised = [&](auto call) {
      try {
        test::runTask(call());
        ADD_FAILURE() << "expected an error";
      } catch (const SecureStorageError& error) {
        // SecureStorageError derives from std::runtime_error, so its handler has to come first, or
        // the general one would catch both kinds.
        EXPECT_TRUE(platform);
        EXPECT_EQ(error.status(), status);
      } catch (const std::runtime_error&) {
        EXPECT_FALSE(platform);
      }
    };
    expectRaised([&] { return f.storage.read(u8s("k")); });
    expectRaised([&] { return f.storage.write(u8s("k"), u8s("v")); });
    expectRaised([&] { return f.storage.remove(u8s("k")); });
    expectRaised([&] { return f.storage.readAll(); });
    EXPECT_FALSE(f.storage.refused());
    EXPECT_TRUE(f.storage.ownKeys().isEmpty());
    EXPECT_TRUE(f.console.isEmpty());
  }
}

// Two writes of one key interleave at their waits; the later one decides.
TEST(RefusalRememberingStorage, InterleavedWriteAndDeleteLastOneDecides) {
  Fixture f;
  test::runTask(f.storage.write(u8s("k"), u8s("v")));
  // Holds the removal in the backend while the second write completes. Its erase from ownKeys_
  // therefore runs after that write's insert, and "k" ends up not own.
  f.mem->hold(Mem::kRemove);
  test::Started<void> removal(f.storage.remove(u8s("k")));
  test::runTask(f.storage.write(u8s("k"), u8s("w")));
  EXPECT_TRUE(f.storage.ownKeys().contains(u8s("k")));
  f.mem->release();
  ASSERT_TRUE(test::waitUntil([&] { return removal.done(); }));
  removal.result();
  EXPECT_FALSE(f.storage.ownKeys().contains(u8s("k")));
}

}  // namespace
}  // namespace lk
