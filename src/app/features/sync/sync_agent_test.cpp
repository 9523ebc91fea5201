/*
 * Drives the folder sync agent through whole passes against a fake NAS server, a local folder and
 * a pair store on disk, and checks what ends up on both sides, in the baseline and in the stored
 * pair. Each test builds its files, runs passes by request, by watcher batch or by timer tick,
 * then counts the server's requests to tell how many passes ran and what they transferred.
 * Back-off and the 300 s period run on timers that a test advances by hand, while network and
 * worker steps take real time, so waiting for a pass and moving the clock are separate steps.
 */
#include "features/sync/sync_agent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

#include "core/utils/sha256.h"
#include "features/sync/folder_watch_source.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_test_files.h"
#include "features/sync/sync_test_nas.h"

namespace lk {
namespace {

namespace fk = fakes;

// A pass that completes reads this index twice, a pass refused at the index reads it once; the
// tests turn read counts into pass counts on that basis.
const std::string kIndexPath = "/api/v1/sync/folders/sf-1/index";
const QString kPair = QStringLiteral("pair-1");

// Starts and never reports: the tests send the batches themselves.
class QuietWatchSource final : public FolderWatchSource {
public:
  // The listener is dropped, so no change on disk can start a pass behind a test's back and
  // disturb its request counts.
  bool start(const QString&, Listener) override { return true; }
};

// Does not start the agent: a test that needs the 300 s timer or a watcher calls start() itself,
// and the others run without either.
class SyncAgentTest : public test::SyncNasFixture {
public:
  // The order matters: the support folder exists before the store uses it, the store before the
  // agent that gets its raw pointer, and the pair is stored before any test calls start(), which
  // makes watchers for stored pairs.
  void SetUp() override {
    SyncNasFixture::SetUp();
    QDir().mkpath(supportDir());
    store_ = std::make_unique<FileSyncPairStore>(FileSyncPairStore::Deps{
        .folder = supportDir(), .files = storeFiles_, .timers = &timers_, .debug = [](const QString&) {}});
    // The callbacks read the fixture's members at each call, so a test can set device_ after this
    // and the next pass sees it.
    agent_ = std::make_unique<FolderSyncAgent>(FolderSyncAgent::Deps{
        .store = store_.get(),
        .repository = [this] { return repo_; },
        .transfer = [this] { return transfer_; },
        .files = [this] { return files_; },
        .nasDeviceId = [this] { return device_; },
        .timers = &timers_,
        .makeIndexer = {},
        .makeWatcher =
            [this](const QString& id, const QString& root) {
              // The agent owns the watcher and the map keeps only a raw pointer, valid from
              // start() until the agent drops its watchers in stop() or its destructor.
              auto watcher = std::make_unique<LocalFileWatcher>(root, timers_, std::make_unique<QuietWatchSource>());
              watchers_[id] = watcher.get();
              ++watchersMade_;
              return watcher;
            },
    });
    addPair(pair());
  }
  // The agent goes first because it holds raw pointers to the store and the timers; the base
  // fixture, which has the timers, goes last.
  void TearDown() override {
    agent_.reset();
    store_.reset();
    SyncNasFixture::TearDown();
  }

  QString supportDir() const { return dir_.path() + QStringLiteral("/support"); }
  // Also replaces a pair that has the same id. The flush finishes the write here, so a later count
  // of file writes holds only what the passes wrote.
  void addPair(const SyncPair& p) {
    test::runTask(store_->put(p));
    test::runTask(store_->flush());
  }
  // A missing pair fails the test but does not stop it: the checks that follow then compare
  // against a default pair.
  SyncPair stored(const QString& id = kPair) {
    for (const SyncPair& p : test::runTask(store_->pairs()))
      if (p.id == id) return p;
    ADD_FAILURE() << "no pair " << id.toStdString();
    return {};
  }
  Baseline baseline(const QString& id = kPair) { return test::runTask(store_->baseline(id)); }
  // Real time only: nothing here waits on the timers, and the agent's 300 s timer must
  // not be jumped to while a pass waits for a worker.
  void sync(std::optional<QString> id = kPair) { test::runTask(agent_->syncNow(std::move(id))); }
  int indexReads(const std::string& path = kIndexPath) { return count("GET", path); }
  // Counts traffic in both directions: applied changes and uploaded chunks for pushes, manifests
  // and downloaded chunks for pulls. Index reads stay out, so an idle pass gives 0.
  int transfers() {
    return applies() + chunkUploads() + count("GET", "/api/v1/sync/chunks/{hash}") +
           count("GET", "/api/v1/sync/files/{fileId}/manifest");
  }
  void setEpoch(const std::string& epoch) {
    std::lock_guard lock(state().mutex);
    state().restoreEpochs[kFolder] = epoch;
  }
  // The refusal stays until it is lifted with an empty code, so one call covers several passes.
  void refuse(const std::string& operation, const std::string& code) {
    std::lock_guard lock(state().mutex);
    if (code.empty())
      state().refusals.erase(operation);
    else
      state().refusals[operation] = code;
  }
  // A batch that is no echo, as the watcher of the pair would send it.
  void foreignBatch(const QString& id = kPair) {
    // ASSERT returns from this helper only, so a test goes on after a missing watcher, marked as
    // failed.
    ASSERT_TRUE(watchers_.count(id));
    emit watchers_[id]->changes({WatchedChange{QStringLiteral("x"), std::nullopt, std::nullopt}});
  }
  // Handles events for a span of real time without moving the timers. It serves to show that
  // something does not happen, where there is no condition to wait for.
  static void pump(int realMs = 100) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < realMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Lets a pass that a batch or a tick started run to its end.
  void settle() {
    // Without this first pump the wait below could see no pass in flight merely because the batch
    // or tick has not been handled yet, and end at once.
    pump();
    EXPECT_TRUE(test::waitUntil([this] { return !agent_->passInFlight(kPair); }));
    // Lets work that was queued as the pass ended run before the test looks at the results.
    pump(20);
  }

  // Shared with the store so that a test can count the writes started per file name.
  std::shared_ptr<test::LayeredSyncFiles> storeFiles_ = std::make_shared<test::LayeredSyncFiles>();
  std::unique_ptr<FileSyncPairStore> store_;
  // Empty unless a test sets it, which stands for having no connection profile.
  std::optional<QString> device_;
  std::map<QString, LocalFileWatcher*> watchers_;
  int watchersMade_ = 0;
  std::unique_ptr<FolderSyncAgent> agent_;
};

TEST_F(SyncAgentTest, TwoWaySyncConvergesAndASecondPassTransfersNothing) {
  writeLocal("a.txt", "local a", 1);
  writeLocal("b.txt", "local b", 2);
  writeLocal("sub/c.txt", "local c", 3);
  fk::putSyncFile(nas_, kFolder, "n.txt", "nas n", "2024-05-01T12:00:00Z");
  fk::putSyncFile(nas_, kFolder, "sub/m.txt", "nas m", "2024-05-01T12:00:01Z");
  sync();
  EXPECT_EQ(stored().state, SyncPairState::idle);
  EXPECT_EQ(stored().error, std::nullopt);
  EXPECT_EQ(readLocal("n.txt"), QByteArray("nas n"));
  EXPECT_EQ(readLocal("sub/m.txt"), QByteArray("nas m"));
  EXPECT_EQ(nasContent("sub/c.txt"), "local c");
  // Three files pushed and two pulled: the baseline records a file whichever side it came from.
  EXPECT_EQ(baseline().size(), 5);

  // Edits and deletes on both sides.
  writeLocal("a.txt", "local a, edited", 10);
  // With sub/m.txt below this makes two deletes among five known files, under the half at which
  // the delete guard still lets a pass run.
  QFile::remove(localPath("b.txt"));
  fk::putSyncFile(nas_, kFolder, "n.txt", "nas n, edited", "2024-05-02T12:00:00Z");
  fk::deleteSyncFile(nas_, kFolder, "sub/m.txt");
  sync();
  EXPECT_EQ(stored().state, SyncPairState::idle) << stored().error.value_or("").toStdString();
  EXPECT_EQ(nasContent("a.txt"), "local a, edited");
  EXPECT_EQ(nasContent("b.txt"), "<missing>");
  EXPECT_EQ(readLocal("n.txt"), QByteArray("nas n, edited"));
  EXPECT_FALSE(localExists("sub/m.txt"));
  // Five less b.txt and sub/m.txt: a delete carried to the other side also leaves the baseline, or
  // the next pass would see it again.
  EXPECT_EQ(baseline().size(), 3);

  // Nothing changed: the index twice (diff and conflicts), no transfer.
  nas_.server().clearRequests();
  sync();
  EXPECT_EQ(transfers(), 0);
  EXPECT_EQ(indexReads(), 2);
  // Counts every request of any kind, so the two index reads are the whole traffic of an idle
  // pass.
  EXPECT_EQ(nas_.server().requestCount("*", "*"), 2);
  EXPECT_TRUE(stored().lastPassAt);
}

TEST_F(SyncAgentTest, StartOnceAndPassesWithoutWatchersAfterStop) {
  agent_->start();
  // The second call must change nothing; a second timer or watcher would show in the counts below.
  agent_->start();
  settle();
  EXPECT_EQ(timers_.pendingCount(), 1);  // the 300 s timer, once
  EXPECT_EQ(watchersMade_, 1);
  EXPECT_EQ(indexReads(), 0);  // start runs no pass
  // The timer's tick runs the pairs.
  timers_.advance(FolderSyncAgent::kPassPeriodMs);
  settle();
  // Two reads are one pass for the one stored pair.
  EXPECT_EQ(indexReads(), 2);
  agent_->stop();
  EXPECT_EQ(agent_->watcherCount(), 0);
  EXPECT_EQ(timers_.pendingCount(), 0);
  // stop() ends only what starts passes by itself; a requested pass still runs, and it must not
  // bring the watcher back.
  sync();
  EXPECT_EQ(indexReads(), 4);
  EXPECT_EQ(agent_->watcherCount(), 0);
  EXPECT_EQ(watchersMade_, 1);
}

TEST_F(SyncAgentTest, TenBatchesDuringAPassGiveOneMorePass) {
  agent_->start();
  settle();
  // Holds only the first index read, which parks the pass midway; the reads after it are answered
  // normally.
  nas_.server().setFault("GET", kIndexPath, fk::Fault{.hold = true, .times = 1});
  auto running = agent_->syncNow(kPair);
  // Waits until the pass is parked at the server, so that the batches arrive during it and not
  // before it.
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("GET", kIndexPath) == 1; }));
  for (int i = 0; i < 10; ++i) foreignBatch();
  nas_.server().release("GET", kIndexPath);
  test::runTask(std::move(running));
  // The ten batches collapse into a single rerun. It is already counted when the requested task
  // ends, so syncNow completes only after the rerun.
  EXPECT_EQ(indexReads(), 4);  // two passes, two reads each
  // A second request while one runs joins it: one pass of the pair at a time.
  nas_.server().clearRequests();
  nas_.server().setFault("GET", kIndexPath, fk::Fault{.hold = true, .times = 1});
  auto first = agent_->syncNow(kPair);
  auto second = agent_->syncNow(kPair);
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("GET", kIndexPath) == 1; }));
  // Two requests but one read: the second has not started a pass of its own beside the first.
  EXPECT_EQ(indexReads(), 1);
  nas_.server().release("GET", kIndexPath);
  test::runTask(std::move(first));
  test::runTask(std::move(second));
  // The second request came after the first pass had begun, so one more pass follows it: 2 reads +
  // 2 reads = 4.
  EXPECT_EQ(indexReads(), 4);
}

TEST_F(SyncAgentTest, EchoesOfOwnWritesStartNoPass) {
  agent_->start();
  settle();
  // Microseconds since the epoch: 2024-05-01 12:00:00 UTC.
  const CardTime when = CardTime::fromMicros(1714564800000000);
  std::shared_ptr<SelfWriteSet> writes = agent_->selfWriteSet(kPair);
  // An echo is recognised by path, size and time together, so the batch below repeats all three.
  writes->registerWrite("a.txt", 3, when);
  emit watchers_[kPair]->changes({WatchedChange{"a.txt", 3, when}});
  settle();
  EXPECT_EQ(indexReads(), 0);
  // A matched echo uses up its record, so a later change with the same values would count as
  // foreign.
  EXPECT_EQ(writes->size(), 0);
  // A foreign change first: a pass, and the echo after it keeps its record.
  writes->registerWrite("b.txt", 4, when);
  // The foreign change stands first on purpose: it settles that a pass is needed, so the entry for
  // b.txt is no longer matched and its record stays. In the reverse order the record would be used
  // up.
  emit watchers_[kPair]->changes({WatchedChange{"c.txt", 1, when}, WatchedChange{"b.txt", 4, when}});
  settle();
  EXPECT_EQ(indexReads(), 2);
  EXPECT_EQ(writes->size(), 1);
  // A change without size and time is never an echo.
  writes->registerWrite("d.txt", 4, when);
  // The path has a record, but without size and time there is nothing to match it with, so the
  // change counts as foreign.
  emit watchers_[kPair]->changes({WatchedChange{"d.txt", std::nullopt, std::nullopt}});
  settle();
  EXPECT_EQ(indexReads(), 4);
}

TEST_F(SyncAgentTest, APairRemovedDuringAPassStaysRemoved) {
  writeLocal("a.txt", "a", 1);
  // This first pass leaves a baseline, so the test can tell whether the removal really gets rid of
  // it.
  sync();
  ASSERT_EQ(baseline().size(), 1);
  // Gives the held pass something to push; without it, zero applied changes would prove nothing.
  writeLocal("b.txt", "b", 2);
  nas_.server().clearRequests();
  nas_.server().setFault("GET", kIndexPath, fk::Fault{.hold = true, .times = 1});
  auto running = agent_->syncNow(kPair);
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("GET", kIndexPath) == 1; }));
  // Removed while the pass waits for the index, so the pass goes on with a copy of a pair the
  // store no longer holds.
  test::runTask(store_->remove(kPair));
  test::runTask(store_->flush());
  nas_.server().release("GET", kIndexPath);
  test::runTask(std::move(running));
  // Neither the pair nor its baseline comes back, and nothing more is sent.
  EXPECT_TRUE(test::runTask(store_->pairs()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(supportDir() + QStringLiteral("/sync_baseline-pair-1.json")));
  EXPECT_EQ(applies(), 0);
  // A second store with its own file layer reads the list from disk, so a pair left in the file
  // cannot hide behind the first store's memory.
  FileSyncPairStore reread(FileSyncPairStore::Deps{.folder = supportDir(),
                                                   .files = std::make_shared<test::LayeredSyncFiles>(),
                                                   .timers = &timers_,
                                                   .debug = [](const QString&) {}});
  EXPECT_TRUE(test::runTask(reread.pairs()).isEmpty());
}

TEST_F(SyncAgentTest, AtMostTwoPassesAtOnceInArrivalOrder) {
  // Each further pair gets its own NAS folder and local root, so the limit across pairs is what
  // holds a pass back, not the limit of one pass per pair.
  for (int i = 2; i <= 3; ++i) {
    const std::string folder = "sf-" + std::to_string(i);
    {
      std::lock_guard lock(state().mutex);
      state().folders.push_back({folder, "", true});
    }
    SyncPair other = pair();
    other.id = QStringLiteral("pair-%1").arg(i);
    other.syncFolderId = QString::fromStdString(folder);
    other.localRoot = dir_.path() + QStringLiteral("/local-%1").arg(i);
    addPair(other);
  }
  // No count is given, so the index reads of all folders are held until the fault is cleared.
  nas_.server().setFault("GET", "/api/v1/sync/folders/{id}/index", fk::Fault{.hold = true});
  auto all = agent_->syncNow(std::nullopt);
  ASSERT_TRUE(
      test::waitUntil([this] { return nas_.server().heldCount("GET", "/api/v1/sync/folders/{id}/index") == 2; }));
  // Gives a third pass time to show up before the count is checked again.
  pump();
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/sync/folders/{id}/index"), 2);
  // The pair added last is the one that waits for a slot.
  EXPECT_EQ(indexReads("/api/v1/sync/folders/sf-3/index"), 0);
  // Cleared before the release; otherwise the second read of each pass and the reads of the third
  // pair would be held again.
  nas_.server().clearFaults();
  nas_.server().release("GET", "/api/v1/sync/folders/{id}/index");
  test::runTask(std::move(all));
  EXPECT_EQ(indexReads("/api/v1/sync/folders/sf-3/index"), 2);
  for (const char* id : {"pair-1", "pair-2", "pair-3"}) EXPECT_EQ(stored(id).state, SyncPairState::idle) << id;
}

TEST_F(SyncAgentTest, APairOfAnotherNasIsNotedOnceAndAnUnknownOneRuns) {
  device_ = QStringLiteral("nas-here");
  SyncPair elsewhere = pair();
  elsewhere.nasDeviceId = QStringLiteral("nas-there");
  addPair(elsewhere);
  // Read after addPair has flushed, so the difference below is the work of the pass alone.
  const int writesBefore = storeFiles_->writesStarted.value("sync_pairs.json");
  sync();
  EXPECT_EQ(stored().note, FolderSyncAgent::kDifferentNasNote);
  EXPECT_EQ(stored().state, SyncPairState::idle);
  EXPECT_EQ(indexReads(), 0);
  const int writesAfter = storeFiles_->writesStarted.value("sync_pairs.json");
  EXPECT_EQ(writesAfter, writesBefore + 1);
  // The outcome equals what is already stored, so this pass must not write the pair file again.
  sync();
  EXPECT_EQ(storeFiles_->writesStarted.value("sync_pairs.json"), writesAfter);  // stored once
  // No device id on the pair: it runs wherever.
  SyncPair anywhere = pair();
  anywhere.nasDeviceId.clear();
  addPair(anywhere);
  sync();
  EXPECT_EQ(indexReads(), 2);
  // A pass that runs also clears the note left by the earlier skip.
  EXPECT_EQ(stored().note, std::nullopt);
}

TEST_F(SyncAgentTest, AnUnmountedFolderDeletesNothing) {
  writeLocal("a.txt", "a", 1);
  sync();
  ASSERT_EQ(baseline().size(), 1);
  // The whole root disappears, as with an unmounted drive. Read plainly against the baseline, that
  // would mean a.txt was deleted and should go from the NAS too.
  QDir(localRoot()).removeRecursively();
  nas_.server().clearRequests();
  sync();
  EXPECT_EQ(stored().state, SyncPairState::error);
  // One of one known file is also more than half, yet the message is the one about an empty
  // folder: that check comes before the delete guard.
  EXPECT_EQ(stored().error,
            QStringLiteral("The local sync folder looked empty, so this pass was skipped to avoid deleting files by "
                           "mistake. Check that the folder is still connected."));
  EXPECT_EQ(applies(), 0);
  EXPECT_EQ(nasContent("a.txt"), "a");
}

TEST_F(SyncAgentTest, TheDeleteGuardRefusesMoreThanHalf) {
  for (int i = 0; i < 10; ++i) writeLocal(QStringLiteral("f%1.txt").arg(i), QByteArray::number(i), i + 1);
  sync();
  ASSERT_EQ(baseline().size(), 10);
  // Removes f0 to f5: 6 of 10 is more than half, so the pass is refused as a whole and not one
  // delete is sent.
  for (int i = 0; i < 6; ++i) QFile::remove(localPath(QStringLiteral("f%1.txt").arg(i)));
  nas_.server().clearRequests();
  sync();
  EXPECT_EQ(stored().error, QStringLiteral("This pass would delete 6 of 10 known files, which looked unsafe, so it was "
                                           "skipped for safety. Check that the local folder is mounted correctly."));
  EXPECT_EQ(applies(), 0);
  writeLocal("f0.txt", "0", 1);  // as it was: five deletes remain
  sync();
  EXPECT_EQ(stored().state, SyncPairState::idle) << stored().error.value_or("").toStdString();
  // f1 to f5 are still missing, and 5 of 10 is exactly half, which is allowed. f0.txt matches the
  // baseline again and sends nothing.
  EXPECT_EQ(applies(), 5);
  EXPECT_EQ(nasContent("f3.txt"), "<missing>");
  EXPECT_EQ(nasContent("f0.txt"), "0");
}

TEST_F(SyncAgentTest, RestoreEpochRules) {
  // First pass, the NAS reports an epoch: it is stored, and the baseline holds the
  // files equal on both sides plus the ones transferred.
  writeLocal("same.txt", "same", 1);
  fk::putSyncFile(nas_, kFolder, "same.txt", "same", "2024-05-01T12:00:00Z");
  writeLocal("mine.txt", "mine", 2);
  setEpoch("epoch-1");
  sync();
  EXPECT_EQ(stored().lastRestoreEpoch, QStringLiteral("epoch-1"));
  // same.txt has equal content on both sides, so it enters the baseline without an upload.
  EXPECT_EQ(chunkUploads(), 1);  // mine.txt only
  EXPECT_EQ(baseline().keys().size(), 2);
  EXPECT_TRUE(baseline().contains("same.txt"));

  // The NAS was restored: nothing is deleted on either side.
  QFile::remove(localPath("mine.txt"));
  fk::deleteSyncFile(nas_, kFolder, "same.txt");
  // Each file is now missing on one side. Under the old epoch that would read as two deletes; the
  // new epoch makes the pass treat them as files to copy, so each comes back from the side that
  // still has it.
  setEpoch("epoch-2");
  nas_.server().clearRequests();
  sync();
  EXPECT_EQ(stored().lastRestoreEpoch, QStringLiteral("epoch-2"));
  EXPECT_EQ(readLocal("mine.txt"), QByteArray("mine"));
  EXPECT_EQ(nasContent("same.txt"), "same");
}

TEST_F(SyncAgentTest, WithoutAnEpochALocalDeleteOfAFileEqualAtTheFirstPassReachesTheNas) {
  writeLocal("same.txt", "same", 1);
  fk::putSyncFile(nas_, kFolder, "same.txt", "same", "2024-05-01T12:00:00Z");
  writeLocal("keep.txt", "keep", 2);
  fk::putSyncFile(nas_, kFolder, "keep.txt", "keep", "2024-05-01T12:00:00Z");
  // Keeps the deletes at or under half of the known files: first one of three, then one of two. It
  // also keeps the local folder from being empty.
  writeLocal("other.txt", "other", 3);
  fk::putSyncFile(nas_, kFolder, "other.txt", "other", "2024-05-01T12:00:00Z");
  sync();
  // Equal files need no transfer, but they must enter the baseline: without an entry, a file
  // missing on one side would look new on the other and be copied back.
  EXPECT_EQ(transfers(), 0);
  EXPECT_EQ(baseline().size(), 3);
  QFile::remove(localPath("same.txt"));
  sync();
  EXPECT_EQ(nasContent("same.txt"), "<missing>");
  EXPECT_FALSE(localExists("same.txt"));
  fk::deleteSyncFile(nas_, kFolder, "keep.txt");
  sync();
  EXPECT_FALSE(localExists("keep.txt"));
}

TEST_F(SyncAgentTest, EditAgainstDeleteConflictsAreCarriedBack) {
  writeLocal("edited.txt", "v1", 1);
  writeLocal("removed.txt", "v1", 2);
  // This file and the next stay unchanged, so the one locally missing file is one of four known
  // files.
  writeLocal("third.txt", "t", 3);
  writeLocal("fourth.txt", "f", 4);
  sync();
  ASSERT_EQ(baseline().size(), 4);
  // Edited here and deleted on the NAS; removed.txt below is the mirror case. In both the edit
  // wins over the delete and the file returns to the side that lost it.
  writeLocal("edited.txt", "v2 local", 10);
  fk::deleteSyncFile(nas_, kFolder, "edited.txt");
  QFile::remove(localPath("removed.txt"));
  fk::putSyncFile(nas_, kFolder, "removed.txt", "v2 nas", "2024-06-01T12:00:00Z");
  sync();
  EXPECT_EQ(stored().state, SyncPairState::idle) << stored().error.value_or("").toStdString();
  EXPECT_EQ(nasContent("edited.txt"), "v2 local");
  EXPECT_EQ(readLocal("removed.txt"), QByteArray("v2 nas"));
}

TEST_F(SyncAgentTest, FailuresBackOffAndASuccessResetsTheCount) {
  agent_->start();
  settle();
  refuse("index", "SERVER_BROKEN");
  // Requested passes ignore the back-off, so three failures in a row build up without moving the
  // clock.
  for (int i = 0; i < 3; ++i) sync();
  EXPECT_TRUE(stored().error->startsWith(QStringLiteral("Could not reach the NAS to check its files: ")));
  EXPECT_FALSE(stored().terminal);
  const int reads = indexReads();
  // Unforced passes wait 900 s after the third failure.
  timers_.advance(899'000);
  foreignBatch();
  settle();
  EXPECT_EQ(indexReads(), reads);
  timers_.advance(1'000);
  foreignBatch();
  settle();
  // One read instead of two, because the pass fails at its first index request.
  EXPECT_EQ(indexReads(), reads + 1);
  // A success forgets the count: the next failure waits 60 s.
  refuse("index", "");
  sync();
  EXPECT_EQ(stored().state, SyncPairState::idle);
  refuse("index", "SERVER_BROKEN");
  // The first failure after a success waits 60 s. Had the count been kept, the wait would still be
  // 900 s and the batch below would start nothing.
  sync();
  const int after = indexReads();
  timers_.advance(60'000);
  foreignBatch();
  settle();
  EXPECT_EQ(indexReads(), after + 1);
}

TEST_F(SyncAgentTest, PermissionLossIsTerminalUntilRetried) {
  refuse("index", "PERMISSION_DENIED");
  sync();
  EXPECT_TRUE(stored().terminal);
  EXPECT_EQ(stored().error, QStringLiteral("This device no longer has permission to sync this folder. Ask the folder "
                                           "owner to restore access."));
  const int reads = indexReads();
  // Unlike a pass in back-off, a terminal pair does not run even on request; only retryTerminal
  // clears the state.
  sync();
  EXPECT_EQ(indexReads(), reads);  // syncNow does not run it
  refuse("index", "");
  test::runTask(agent_->retryTerminal(kPair));
  // Two reads: the forced pass ran through to its end.
  EXPECT_EQ(indexReads(), reads + 2);
  EXPECT_FALSE(stored().terminal);
  EXPECT_EQ(stored().state, SyncPairState::idle);
  // A transfer refused the same way names the path.
  writeLocal("a.txt", "a", 1);
  refuse("apply", "PERMISSION_DENIED");
  sync();
  EXPECT_TRUE(stored().terminal);
  EXPECT_EQ(stored().error,
            QStringLiteral("Permission denied while syncing \"a.txt\". Ask the folder owner to restore access."));
}

TEST_F(SyncAgentTest, PauseStopsAfterTheCurrentPushWithTheBaselineHoldingTheDone) {
  // Each file holds one or two bytes and goes up as one chunk, so the number of chunk uploads is
  // the number of files pushed.
  for (int i = 0; i < 100; ++i)
    writeLocal(QStringLiteral("f%1.txt").arg(i, 3, 10, QChar(u'0')), QByteArray::number(i), i + 1);
  int seen = 0;
  hook_->suffix = QStringLiteral("/sync/chunks");
  hook_->action = [this, &seen](const QString&) {
    // Runs detached because this hook is called from inside the pass that the pause is to stop.
    if (++seen == 3) runDetached(agent_->pause(kPair));  // during the third push
  };
  sync();
  EXPECT_EQ(chunkUploads(), 3);
  // The pass ends after the pause was set and must not overwrite it with idle.
  EXPECT_EQ(stored().state, SyncPairState::paused);
  // The pushes done so far are stored even though the pass stopped early, so the resumed pass has
  // 97 files left.
  EXPECT_EQ(baseline().size(), 3);
  // Paused pairs do not run; resume runs the rest.
  hook_->action = nullptr;
  sync();
  EXPECT_EQ(chunkUploads(), 3);
  // Ends only when the pass it starts has ended, so the state and baseline can be checked right
  // away.
  test::runTask(agent_->resume(kPair));
  EXPECT_EQ(stored().state, SyncPairState::idle);
  EXPECT_EQ(baseline().size(), 100);
}

TEST_F(SyncAgentTest, AdoptConflictWinner) {
  fk::putSyncFile(nas_, kFolder, "doc.txt", "winner", "2024-05-01T12:00:00Z");
  writeLocal("doc.txt", "loser", 1);
  const QString winner = QString::fromLatin1(Sha256::hashHex("winner"));
  // No pass has run, so the baseline has no entry for the file and the NAS content replaces the
  // local one. The pair is found by its NAS folder id, not by its own id.
  test::runTask(agent_->adoptConflictWinner(winner, "doc.txt", kFolder));
  EXPECT_EQ(readLocal("doc.txt"), QByteArray("winner"));
  EXPECT_EQ(baseline().value("doc.txt").checksum, winner);
  // The baseline holds it now: nothing more is transferred.
  nas_.server().clearRequests();
  test::runTask(agent_->adoptConflictWinner(winner, "doc.txt", kFolder));
  // The expected checksum is compared with the baseline alone, without asking the NAS.
  EXPECT_EQ(nas_.server().requestCount("*", "*"), 0);
  // Unknown folder: nothing; an unknown path fails with its text.
  test::runTask(agent_->adoptConflictWinner(winner, "doc.txt", "sf-none"));
  const std::exception_ptr error = failureOf(agent_->adoptConflictWinner("", "../doc.txt", kFolder));
  EXPECT_EQ(syncErrorText(error), QStringLiteral("SyncTransferException: Could not find \"../doc.txt\" on the NAS to "
                                                 "adopt its winning content."));
}

TEST_F(SyncAgentTest, HostileNasPathsNeverLeaveTheRoot) {
  const QString outside = dir_.path() + QStringLiteral("/outside");
  QDir().mkpath(outside);
  test::writeFile(outside + QStringLiteral("/victim.txt"), "keep");
  // A link inside the root that leads out of it: link/victim.txt looks like a plain relative path,
  // but writing to it would change the file outside.
  ASSERT_TRUE(QFile::link(outside, localPath("link")));
  {
    std::lock_guard lock(state().mutex);
    // Put straight into the server's index: a parent step, an absolute path, an empty segment and
    // a dot segment.
    for (const char* path : {"../escape.txt", "/abs.txt", "a//b.txt", "./dot.txt"})
      state().entries[kFolder][path] = {
          {"Version", 1}, {"Checksum", "00"}, {"Size", 1}, {"Mtime", "2024-05-01T12:00:00Z"}};
  }
  fk::putSyncFile(nas_, kFolder, "link/victim.txt", "evil", "2024-05-01T12:00:00Z");
  sync();
  // The stored failure is that of the linked path, not of the four malformed ones.
  EXPECT_TRUE(stored().error->startsWith(QStringLiteral("Could not fetch \"link/victim.txt\" from the NAS: ")))
      << stored().error.value_or("").toStdString();
  QFile victim(outside + QStringLiteral("/victim.txt"));
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), QByteArray("keep"));
  // Joined to the root, ../escape.txt would land in the folder above it.
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/escape.txt")));
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs.txt")));
}

TEST_F(SyncAgentTest, ALeftoverTemporaryFileIsNeitherIndexedNorSynced) {
  // What a pull killed before its rename leaves: the target as it was, and the
  // temporary beside it.
  writeLocal("doc.txt", "as it was", 1);
  // The suffix alone marks it as a temporary; it is otherwise an ordinary file that a scan could
  // pick up.
  writeLocal("doc.txt.sync-tmp", "half a pull", 2);
  sync();
  EXPECT_EQ(nasContent("doc.txt"), "as it was");
  EXPECT_EQ(nasContent("doc.txt.sync-tmp"), "<missing>");
  EXPECT_FALSE(baseline().contains("doc.txt.sync-tmp"));
  // The file is left out silently, without a note on the pair.
  EXPECT_EQ(stored().note, std::nullopt);
}

}  // namespace
}  // namespace lk
