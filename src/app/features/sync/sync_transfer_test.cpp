/*
 * Runs the token bucket and whole pushes and pulls, the latter against a fake NAS, and checks the
 * resulting files as well as the requests made. Time is virtual: the bucket tests move a clock of
 * their own and the limit test reads timers_, so waits of seconds cost no real delay. Tests steer
 * the NAS by changing its state under its mutex, by setting faults, or by a hook that edits a
 * local file in the middle of a transfer. Failures are caught as exception pointers and unpacked
 * by type.
 */
#include "features/sync/sync_transfer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <sys/stat.h>

#include "core/utils/sha256.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_local_paths.h"
#include "features/sync/sync_test_nas.h"
#include "features/sync/token_bucket.h"

namespace lk {
namespace {

namespace fk = fakes;

// Bytes that cut into many content-defined chunks.
QByteArray noise(qint64 size, quint32 seed = 7) {
  // The same seed gives the same bytes, so chunk boundaries and counts repeat from run to run.
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 x = seed;
  for (qint64 i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a sequence repeat after short periods,
    // which could yield repeated chunks.
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

template <typename E>
std::optional<E> as(const std::exception_ptr& error) {
  // A null pointer and an exception of another type both give an empty result, so ASSERT_TRUE on
  // it checks that the task failed and how.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

// The bucket on a clock the test moves: every wait is recorded and moves the clock.
struct BucketClock {
  qint64 now = 0;
  std::vector<qint64> waits;
  TokenBucket bucket(qint64 rate) {
    // Both functions hold a pointer to this object, so it must outlive the bucket and stay where
    // it is.
    return TokenBucket(
        rate, [this] { return now; }, [this](qint64 micros) { return waitFor(this, micros); });
  }
  // Static, with the clock as a parameter: parameters are copied into the coroutine's frame, while
  // a coroutine lambda's captures would go with the lambda.
  static QCoro::Task<void> waitFor(BucketClock* clock, qint64 micros) {
    clock->waits.push_back(micros);
    // Without this step the bucket would see no time pass after its wait and gain no tokens.
    clock->now += micros;
    co_return;
  }
};

TEST(TokenBucketTest, WaitsForTheDeficitOnItsClock) {
  struct Case {
    const char* name;
    qint64 rate;
    qint64 idleMicros;  // before the consume
    qint64 bytes;
    std::vector<qint64> waits;
  };
  // Expected waits are the missing bytes divided by the rate. 65536 / 10240 is 6.4 s. After 5 s
  // idle only 10240 tokens are kept, so 20480 bytes lack 10240 and wait 1 s. One byte at 3 bytes/s
  // takes 333,333.3 microseconds, rounded up to 333,334.
  const std::vector<Case> cases{
      {"64 KiB at 10 KB/s waits 6.4 s", 10 * 1024, 0, 65536, {6'400'000}},
      {"unlimited never waits", 0, 0, 1 << 30, {}},
      {"nothing to send never waits", 10240, 0, 0, {}},
      {"a second's worth accrued passes at once", 10240, 1'000'000, 10240, {}},
      {"the burst is capped at one second", 10240, 5'000'000, 20480, {1'000'000}},
      {"a fraction of a microsecond rounds up", 3, 0, 1, {333'334}},
  };
  for (const Case& c : cases) {
    BucketClock clock;
    TokenBucket bucket = clock.bucket(c.rate);
    // The idle time passes after the bucket exists, so that it can accrue tokens for it.
    clock.now += c.idleMicros;
    test::runTask(bucket.consume(c.bytes));
    EXPECT_EQ(clock.waits, c.waits) << c.name;
    // Catches a wait rounded down: 333,333 microseconds at 3 bytes/s earn slightly less than the
    // one token spent, leaving the balance below zero.
    EXPECT_GE(bucket.tokens(), 0.0) << c.name;
  }
}

TEST(TokenBucketTest, ThrottledStreamAsksTheSourceOnlyAfterTheWait) {
  BucketClock clock;
  // At 1024 bytes/s a block of 2048 costs two seconds.
  TokenBucket bucket = clock.bucket(1024);
  std::vector<qint64> askedAt;
  auto source = [](BucketClock* clock, std::vector<qint64>* asked) -> QCoro::AsyncGenerator<QByteArray> {
    for (int i = 0; i < 3; ++i) {
      // Recorded before the yield, this is the moment the source is resumed, not the moment its
      // block is consumed.
      asked->push_back(clock->now);
      co_yield QByteArray(2048, 'x');
    }
  };
  auto drain = [](QCoro::AsyncGenerator<QByteArray> stream) -> QCoro::Task<int> {
    int blocks = 0;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      ++blocks;
      co_await ++it;
    }
    co_return blocks;
  };
  EXPECT_EQ(test::runTask(drain(throttledStream(source(&clock, &askedAt), bucket))), 3);
  // Each block of two seconds' worth waits 2 s before the next is asked for.
  EXPECT_EQ(askedAt, (std::vector<qint64>{0, 2'000'000, 4'000'000}));
}

class SyncTransferTest : public test::SyncNasFixture {};

TEST_F(SyncTransferTest, PushUploadsOnlyWhatTheNasNeedsAndAssemblesTheFile) {
  // 5,242,880 bytes at no more than 65536 per chunk make at least 80 chunks, so the check for more
  // than 40 uploads leaves ample room.
  QByteArray big = noise(5 * 1024 * 1024);
  writeLocal("big.bin", big);
  const SyncChange add{QStringLiteral("big.bin"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  test::runTaskVirtual(transfer_->pushChange(pair(), add, localPath("big.bin")), timers_);
  const int firstUploads = chunkUploads();
  EXPECT_GT(firstUploads, 40);
  EXPECT_EQ(nasContent("big.bin"), big.toStdString());

  // An edit in the middle: only the chunks around it go again.
  for (int i = 0; i < 100; ++i) big[2'500'000 + i] = char(i);
  writeLocal("big.bin", big);
  const SyncChange edit{QStringLiteral("big.bin"), ChangeKind::modify, CardTime::fromMicros(1714564900000000)};
  test::runTaskVirtual(transfer_->pushChange(pair(), edit, localPath("big.bin")), timers_);
  // The request count runs on over both pushes, so the first push's share is taken off.
  const int second = chunkUploads() - firstUploads;
  EXPECT_GE(second, 1);
  // Cuts depend on content, so they fall in the old places again soon after the 100 changed bytes;
  // the chunks beyond keep their hashes and are not asked for.
  EXPECT_LE(second, 3);
  EXPECT_EQ(nasContent("big.bin"), big.toStdString());
  const auto index = test::runTask(repo_->index(QString::fromLatin1(kFolder)));
  EXPECT_EQ(index.value("big.bin").checksum, QString::fromLatin1(Sha256::hashHex(big)));
  // Two applied changes to one path: the add made version 1, the edit version 2.
  EXPECT_EQ(index.value("big.bin").version, 2);
}

TEST_F(SyncTransferTest, PushRoundsAndTheirFailures) {
  writeLocal("a.txt", "alpha");
  const SyncChange add{QStringLiteral("a.txt"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  // Applied at once: nothing is uploaded.
  {
    // The block releases the lock before the push starts, whose requests use the same state.
    std::lock_guard lock(state().mutex);
    state().nextApplyAnswer = nlohmann::json{{"Applied", true}};
  }
  test::runTaskVirtual(transfer_->pushChange(pair(), add, localPath("a.txt")), timers_);
  EXPECT_EQ(applies(), 1);
  EXPECT_EQ(chunkUploads(), 0);

  // A NAS that keeps asking: exactly three applies.
  nas_.server().clearRequests();
  {
    std::lock_guard lock(state().mutex);
    state().keepsAsking = true;
  }
  auto failure = as<SyncTransferException>(failureOf(transfer_->pushChange(pair(), add, localPath("a.txt"))));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), QStringLiteral("pushChange for a.txt did not apply after 3 rounds"));
  // Five bytes are one chunk, so three rounds make three applies and three uploads; the chunk goes
  // out again whenever it is asked for, even if it was sent before.
  EXPECT_EQ(applies(), 3);
  EXPECT_EQ(chunkUploads(), 3);

  // Missing parents on the NAS: created once, then the three rounds (four applies).
  nas_.server().clearRequests();
  writeLocal("d1/d2/b.txt", "beta");
  const SyncChange nested{QStringLiteral("d1/d2/b.txt"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  failure = as<SyncTransferException>(failureOf(transfer_->pushChange(pair(), nested, localPath("d1/d2/b.txt"))));
  ASSERT_TRUE(failure);
  // keepsAsking is still set. Round one applies, meets the missing parent, creates d1 and d2 and
  // applies again; rounds two and three apply once each, so 2 + 1 + 1.
  EXPECT_EQ(applies(), 4);
  EXPECT_EQ(count("POST", "/api/v1/files/mkdir"), 2);

  // An unknown hash asked for.
  {
    std::lock_guard lock(state().mutex);
    // Switched off so that the prepared answer, not the endless asking, decides this push.
    state().keepsAsking = false;
    state().nextApplyAnswer = nlohmann::json{{"Need", {"deadbeef"}}, {"Applied", false}};
  }
  failure = as<SyncTransferException>(failureOf(transfer_->pushChange(pair(), add, localPath("a.txt"))));
  ASSERT_TRUE(failure);
  // The hash is looked up in the push's own chunk list before any file is read, so this fails in
  // the first round.
  EXPECT_EQ(failure->message(), QStringLiteral("server requested unknown chunk hash deadbeef for a.txt"));
  EXPECT_EQ(failure->toString(), QStringLiteral("SyncTransferException: ") + failure->message());
}

TEST_F(SyncTransferTest, PushOfADeleteSendsAnEmptyManifestWithoutOpeningTheFile) {
  // Gives the NAS a file to delete, so that its disappearance can be seen below.
  fk::putSyncFile(nas_, kFolder, "gone.txt", "old", "2024-05-01T12:00:00Z");
  const SyncChange removal{QStringLiteral("gone.txt"), ChangeKind::delete_, kUnusedMtime};
  // No such local file: it is never opened.
  test::runTaskVirtual(transfer_->pushChange(pair(), removal, localPath("gone.txt")), timers_);
  const auto sent = nas_.server().requests("POST", "/api/v1/sync/folders/sf-1/apply");
  ASSERT_EQ(sent.size(), 1u);
  // The key must be present with an empty array, not left out.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["manifest"], nlohmann::json::array());
  EXPECT_EQ(nasContent("gone.txt"), "<missing>");
  // The index keeps an entry for the path and marks it deleted.
  EXPECT_TRUE(test::runTask(repo_->index(QString::fromLatin1(kFolder))).value("gone.txt").deleted);
}

TEST_F(SyncTransferTest, PushFailsWhenTheFileChangedAfterItWasCut) {
  writeLocal("a.txt", "alpha-one");
  // The apply request falls after the file was cut and before its chunk is read again for upload,
  // which is the gap this test needs.
  hook_->suffix = QStringLiteral("/apply");
  // With the length unchanged the size comparison passes, and the hash alone has to notice the
  // edit.
  hook_->action = [this](const QString&) { writeLocal("a.txt", "ALPHA-ONE"); };  // same size
  const SyncChange add{QStringLiteral("a.txt"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  auto failure = as<SyncTransferException>(failureOf(transfer_->pushChange(pair(), add, localPath("a.txt"))));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), QStringLiteral("pushChange for a.txt: the file changed while it was being sent"));
  EXPECT_EQ(chunkUploads(), 0);
}

TEST_F(SyncTransferTest, PermissionRefusalsNameThePath) {
  writeLocal("p/a.txt", "alpha");
  const SyncChange add{QStringLiteral("p/a.txt"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  // Folder creation refused.
  nas_.server().setFault("POST", "/api/v1/files/mkdir",
                         fk::Fault{.status = 403,
                                   .body = R"({"error_code":"PERMISSION_DENIED","message":"no"})",
                                   .contentType = "application/json"});
  // The first apply finds no folder p, so the push goes on to mkdir and is refused there; the
  // exception still names the file being pushed.
  auto denied = as<SyncPermissionDeniedException>(failureOf(transfer_->pushChange(pair(), add, localPath("p/a.txt"))));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->path(), QStringLiteral("p/a.txt"));
  EXPECT_EQ(denied->toString(), QStringLiteral("SyncPermissionDeniedException: denied for p/a.txt"));
  // With mkdir working again, the next refusal has to come from the apply itself.
  nas_.server().clearFaults();
  // Apply and manifest refused.
  {
    std::lock_guard lock(state().mutex);
    state().refusals["apply"] = "PERMISSION_DENIED";
    state().refusals["manifest"] = "PERMISSION_DENIED";
  }
  denied = as<SyncPermissionDeniedException>(failureOf(transfer_->pushChange(pair(), add, localPath("p/a.txt"))));
  ASSERT_TRUE(denied);
  auto writes = std::make_shared<SelfWriteSet>();
  // A pull asks for the manifest first, so its refusal arrives before a temporary file is made.
  denied = as<SyncPermissionDeniedException>(
      failureOf(transfer_->pullChange(pair(), NasPullEntry{"f1", "x.txt", {}}, writes, std::nullopt)));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->path(), QStringLiteral("x.txt"));
}

TEST_F(SyncTransferTest, AnExistingFolderOfTheNameIsUsed) {
  fk::FakeEntry d1;
  // A fixed id lets the end of the test tell this folder from one the push might have created.
  d1.id = "existing-d1";
  d1.name = "d1";
  d1.parentId = kRootId;
  d1.isDir = true;
  fk::putEntry(nas_, d1);
  writeLocal("d1/d2/c.txt", "gamma");
  const SyncChange add{QStringLiteral("d1/d2/c.txt"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  // mkdir of d1 meets the name conflict, so the push lists the root, takes the id found there and
  // creates d2 under it.
  test::runTaskVirtual(transfer_->pushChange(pair(), add, localPath("d1/d2/c.txt")), timers_);
  EXPECT_EQ(nasContent("d1/d2/c.txt"), "gamma");
  // Looked up under the existing id: d2 would be missing here if the push had used another d1.
  const auto d2 = fk::childNamed(nas_, "existing-d1", "d2");
  ASSERT_TRUE(d2);
  EXPECT_TRUE(fk::childNamed(nas_, d2->id, "c.txt"));
}

TEST_F(SyncTransferTest, PullWritesVerifiedChunksAndRegistersTheWrite) {
  // 200,000 bytes stored in chunks of 40,000 make the five downloads counted below; noise keeps
  // those chunks different from one another.
  const QByteArray content = noise(200'000, 3);
  const std::string id =
      fk::putSyncFile(nas_, kFolder, "a/b/c.bin", content.toStdString(), "2024-05-01T12:00:00Z", 40'000);
  auto writes = std::make_shared<SelfWriteSet>();
  const NasPullEntry entry{QString::fromStdString(id), QStringLiteral("a/b/c.bin"),
                           QString::fromLatin1(Sha256::hashHex(content))};
  // The target does not exist yet, which std::nullopt states; a present file would make the pull
  // fail.
  test::runTaskVirtual(transfer_->pullChange(pair(), entry, writes, std::nullopt), timers_);
  EXPECT_EQ(readLocal("a/b/c.bin"), content);  // the missing folders were made
  EXPECT_EQ(count("GET", "/api/v1/sync/chunks/{hash}"), 5);
  EXPECT_FALSE(localExists("a/b/c.bin.sync-tmp"));
  const std::optional<LocalFileStatus> status = localFileStatus(localPath("a/b/c.bin"));
  ASSERT_TRUE(status);
  // Succeeds if the pull registered exactly the size and time now on disk.
  EXPECT_TRUE(writes->consume("a/b/c.bin", status->size, status->mtime));
}

TEST_F(SyncTransferTest, APulledFileKeepsTheModeOfTheFileItReplaces) {
  const std::string id = fk::putSyncFile(nas_, kFolder, "run.sh", "echo new", "2024-05-01T12:00:00Z");
  writeLocal("run.sh", "echo old", 10);
  ASSERT_TRUE(QFile::setPermissions(localPath("run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // Taken after the old file is in place; the pull compares it with the target just before the
  // rename.
  const std::optional<LocalFileStatus> seen = localFileStatus(localPath("run.sh"));
  test::runTaskVirtual(transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "run.sh", {}},
                                             std::make_shared<SelfWriteSet>(), seen),
                       timers_);
  EXPECT_EQ(readLocal("run.sh"), QByteArray("echo new"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(localPath("run.sh")).constData(), &st), 0);
  // Owner read, write and execute are 0700. A fresh temporary file is created with 0644 at most,
  // so the execute bit can only come from the replaced file.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SyncTransferTest, PullOfAnEmptyManifestAndItsChecksum) {
  const std::string id = fk::putSyncFile(nas_, kFolder, "empty.txt", "", "2024-05-01T12:00:00Z");
  auto writes = std::make_shared<SelfWriteSet>();
  // With no chunks the download loop does not run, yet the temporary file was already created, so
  // an empty file is renamed into place.
  test::runTaskVirtual(
      transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "empty.txt", {}}, writes, std::nullopt),
      timers_);
  EXPECT_TRUE(localExists("empty.txt"));
  EXPECT_EQ(readLocal("empty.txt"), QByteArray());
  // Against the checksum of a non-empty file it fails, and nothing is left.
  const NasPullEntry wrong{QString::fromStdString(id), "other.txt", QString::fromLatin1(Sha256::hashHex("x"))};
  // There is no chunk to fail on, so the mismatch shows in the whole-file checksum: the hash of no
  // bytes against that of "x".
  auto failure = as<SyncTransferException>(failureOf(transfer_->pullChange(pair(), wrong, writes, std::nullopt)));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), QStringLiteral("pull checksum mismatch for other.txt"));
  EXPECT_FALSE(localExists("other.txt"));
  EXPECT_FALSE(localExists("other.txt.sync-tmp"));
}

TEST_F(SyncTransferTest, AFailedPullLeavesTheTargetAsItWas) {
  const std::string id = fk::putSyncFile(nas_, kFolder, "doc.txt", "new content", "2024-05-01T12:00:00Z");
  writeLocal("doc.txt", "old content", 10);
  const std::optional<LocalFileStatus> seen = localFileStatus(localPath("doc.txt"));
  {
    std::lock_guard lock(state().mutex);
    // The wrong bytes stay filed under the hash of the right ones, so the manifest looks normal
    // and the download itself succeeds.
    state().chunks[fk::fakeSha256Hex("new content")] = "bad content";
  }
  auto writes = std::make_shared<SelfWriteSet>();
  // The entry has no checksum, so the chunk check is the one that must stop this pull.
  auto failure = as<SyncTransferException>(
      failureOf(transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "doc.txt", {}}, writes, seen)));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->message().startsWith(QStringLiteral("pull chunk hash mismatch for doc.txt (expected ")));
  EXPECT_EQ(readLocal("doc.txt"), QByteArray("old content"));
  EXPECT_FALSE(localExists("doc.txt.sync-tmp"));
  // Registration follows the rename, so a pull that fails earlier leaves no entry that could hide
  // a later real edit.
  EXPECT_EQ(writes->size(), 0);
}

TEST_F(SyncTransferTest, AFileEditedDuringAPullSurvives) {
  const std::string id = fk::putSyncFile(nas_, kFolder, "doc.txt", "from the nas", "2024-05-01T12:00:00Z");
  writeLocal("doc.txt", "mine", 10);
  // The state before the edit: four bytes.
  const std::optional<LocalFileStatus> seen = localFileStatus(localPath("doc.txt"));
  hook_->suffix = QStringLiteral("/manifest");
  // Runs on the manifest request, after the status was taken and before the rename. The text grows
  // from 4 to 12 bytes, so the size alone gives the edit away.
  hook_->action = [this](const QString&) { writeLocal("doc.txt", "mine, edited", 20); };
  auto writes = std::make_shared<SelfWriteSet>();
  auto failure = as<SyncTransferException>(
      failureOf(transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "doc.txt", {}}, writes, seen)));
  ASSERT_TRUE(failure);
  EXPECT_EQ(readLocal("doc.txt"), QByteArray("mine, edited"));
  EXPECT_FALSE(localExists("doc.txt.sync-tmp"));
  // A file that appeared since the pass looked is kept the same way.
  hook_->action = [this](const QString&) { writeLocal("fresh.txt", "created meanwhile"); };
  // Here the pull expects no file at all; a present one differs from that whatever its size and
  // time.
  failure = as<SyncTransferException>(failureOf(
      transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "fresh.txt", {}}, writes, std::nullopt)));
  ASSERT_TRUE(failure);
  EXPECT_EQ(readLocal("fresh.txt"), QByteArray("created meanwhile"));
}

TEST_F(SyncTransferTest, NasPathsNeverWriteOutsideTheRoot) {
  const std::string id = fk::putSyncFile(nas_, kFolder, "x", "evil", "2024-05-01T12:00:00Z");
  const QString outside = dir_.path() + QStringLiteral("/outside");
  QDir().mkpath(outside);
  // A link inside the root that leads out: a path through it has no ".." to give it away.
  ASSERT_TRUE(QFile::link(outside, localPath("link")));
  // A leftover temporary name that links outside is replaced, never written through.
  test::writeFile(outside + QStringLiteral("/victim"), "keep");
  // This is the temporary name a pull of "report" uses, so opening it without removing the link
  // could overwrite victim.
  ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim"), localPath("report.sync-tmp")));
  auto writes = std::make_shared<SelfWriteSet>();
  // Covers climbing out, absolute paths, empty and dot segments, paths through a link, and a name
  // with the suffix reserved for temporary files.
  for (const char* path : {"../x", "/x", "a//b", "./a", "a/../../x", "link/x", "link/deeper/x", "x.sync-tmp"}) {
    const NasPullEntry entry{QString::fromStdString(id), QString::fromLatin1(path), {}};
    const std::exception_ptr error = failureOf(transfer_->pullChange(pair(), entry, writes, std::nullopt));
    // The type matters: a failure from the NAS or the disk would mean the path had been let
    // through.
    EXPECT_TRUE(as<SyncPathError>(error)) << path << ": " << syncErrorText(error).toStdString();
  }
  // Neither a file nor a folder such as "deeper" may have been made behind the link.
  EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"victim"});
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/x")));
  // The name is valid, so this pull succeeds; the planted link is removed and a regular file takes
  // its place before anything is written.
  test::runTaskVirtual(
      transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "report", {}}, writes, std::nullopt),
      timers_);
  EXPECT_EQ(readLocal("report"), QByteArray("evil"));
  QFile victim(outside + QStringLiteral("/victim"));
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), QByteArray("keep"));
}

TEST_F(SyncTransferTest, LimitsWaitOnTheVirtualClock) {
  const QByteArray zeros(65536, '\0');  // one chunk, cut at its maximum
  writeLocal("z.bin", zeros);
  const SyncChange add{QStringLiteral("z.bin"), ChangeKind::add, CardTime::fromMicros(1714564800000000)};
  // Unlimited: no wait at all.
  setThrottle(0, 0);
  qint64 start = timers_.monotonicMs();
  test::runTaskVirtual(transfer_->pushChange(pair(), add, localPath("z.bin")), timers_);
  // Virtual time, so a wait for the limit would show in full; the second leaves room for other
  // timers.
  EXPECT_LT(timers_.monotonicMs() - start, 1000);

  // 10 KB/s: a new bucket per chunk, so the chunk waits 6.4 s before it goes.
  const std::string id = fk::putSyncFile(nas_, kFolder, "z2.bin", zeros.toStdString(), "2024-05-01T12:00:00Z");
  {
    std::lock_guard lock(state().mutex);
    // The first push left this chunk on the NAS. Were it still there, the next push would upload
    // nothing and there would be no wait to measure.
    state().chunks.clear();
  }
  setThrottle(10, 10);
  start = timers_.monotonicMs();
  test::runTaskVirtual(transfer_->pushChange(pair(), add, localPath("z.bin")), timers_);
  // 10 KB/s are 10240 bytes/s, and 65536 / 10240 is 6.4 s.
  EXPECT_GE(timers_.monotonicMs() - start, 6400);
  // The upper bound rules out paying twice for the chunk, which would take 12.8 s.
  EXPECT_LT(timers_.monotonicMs() - start, 7400);

  // The pull's one bucket: 65536 bytes at 10 KB/s.
  fk::putSyncFile(nas_, kFolder, "z2.bin", zeros.toStdString(), "2024-05-01T12:00:00Z");
  auto writes = std::make_shared<SelfWriteSet>();
  start = timers_.monotonicMs();
  test::runTaskVirtual(
      transfer_->pullChange(pair(), NasPullEntry{QString::fromStdString(id), "z2.bin", {}}, writes, std::nullopt),
      timers_);
  // The file is fetched through the download limit, so the same 65536 bytes take at least the same
  // 6.4 s.
  EXPECT_GE(timers_.monotonicMs() - start, 6400);
  EXPECT_EQ(readLocal("z2.bin"), zeros);
}

}  // namespace
}  // namespace lk
