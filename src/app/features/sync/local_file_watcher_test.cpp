/*
 * Tests the watcher both over real inotify on a temporary folder and with events the test delivers
 * by hand. The two clocks differ: kernel events arrive in real time and must be awaited, while the
 * delay runs on a virtual timer that moves only when a test advances it. A test therefore changes
 * files, waits until PassingSource has seen the events, advances the timer and then checks the
 * batches collected in batches_. Without the wait, the timer could run out before the events were
 * read.
 */
#include "features/sync/local_file_watcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "features/sync/inotify_watch_source.h"
#include "features/sync/local_folder_fs.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using test::writeFile;

// Hands events through to the watcher and keeps what passed, so a test knows when the
// kernel's events for a change have been read.
class PassingSource final : public FolderWatchSource {
public:
  // With no inner source nothing is watched, and events come only from the test's own deliver
  // calls.
  explicit PassingSource(std::unique_ptr<FolderWatchSource> inner = nullptr) : inner_(std::move(inner)) {}
  bool start(const QString& root, Listener listener) override {
    listener_ = std::move(listener);
    // Stands in for the result of a real start; the listener is already kept, so deliver works
    // from here on.
    if (!inner_) return startResult;
    return inner_->start(root, [this](const FolderWatchEvent& event) { deliver(event); });
  }
  // What a test emits itself.
  void deliver(const FolderWatchEvent& event) {
    // Lost events have no path, so a marker is recorded that awaitEvent can look for.
    seen.append(event.lost ? QStringLiteral("<lost>") : event.path);
    if (listener_) listener_(event);
  }
  QStringList seen;
  bool startResult = true;

private:
  std::unique_ptr<FolderWatchSource> inner_;
  Listener listener_;
};

// Each test works on root_, which it may change before calling watch. Calling watch again replaces
// the watcher but keeps batches_, so batches of successive watchers add up.
class LocalFileWatcherTest : public ::testing::Test {
public:
  // A watcher on the temporary root over real inotify (or the given source).
  void watch(std::unique_ptr<FolderWatchSource> inner = std::make_unique<InotifyWatchSource>()) {
    auto source = std::make_unique<PassingSource>(std::move(inner));
    // Only borrowed: the watcher owns the source and destroys it on dispose or after a failed
    // start, so source_ must not be used after either.
    source_ = source.get();
    watcher_ = std::make_unique<LocalFileWatcher>(root_, timers_, std::move(source));
    // Connecting after the constructor has started the source misses nothing, because a batch goes
    // out only once the virtual timer is advanced.
    QObject::connect(watcher_.get(), &LocalFileWatcher::changes,
                     [this](const QList<WatchedChange>& batch) { batches_.append(batch); });
  }
  // Waits until the kernel's events for the path have been read.
  void awaitEvent(const QString& path) {
    // A failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(test::waitUntil([&] { return source_->seen.contains(path); })) << path.toStdString();
    test::drainEvents();
  }
  QStringList pathsOf(const QList<WatchedChange>& batch) const {
    QStringList paths;
    for (const WatchedChange& change : batch) paths << change.path;
    return paths;
  }
  WatchedChange changeOf(const QList<WatchedChange>& batch, const QString& path) const {
    for (const WatchedChange& change : batch)
      if (change.path == path) return change;
    // ASSERT macros need a function returning void, so the failure is added by hand and an empty
    // change returned.
    ADD_FAILURE() << "no change of " << path.toStdString();
    return {};
  }

  test::TempDir dir_;
  QString root_ = dir_.file(QStringLiteral("root"));
  // Declared before watcher_ and so destroyed after it, since the watcher's delay runs on this
  // source.
  test::VirtualTimerSource timers_;
  PassingSource* source_ = nullptr;
  std::unique_ptr<LocalFileWatcher> watcher_;
  QList<QList<WatchedChange>> batches_;

  // The folder must exist before watch is called, as a missing root makes the start fail.
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(root_)); }
};

TEST_F(LocalFileWatcherTest, ABurstGivesOneBatchTwoSecondsAfterItsLastEvent) {
  writeFile(root_ + QStringLiteral("/old.txt"), "old");
  watch();
  // Ten seconds of events, each 1.5 s after the one before.
  const char* names[] = {"a.txt", "b.txt", "a.txt", "old.txt", "c.txt", "b.txt", "d.txt"};
  for (const char* name : names) {
    const QString path = root_ + u'/' + QString::fromLatin1(name);
    // Names repeat in the list; without clearing, the second a.txt would be found at once from its
    // first event.
    source_->seen.clear();
    writeFile(path, QByteArray(name) + "-content");
    awaitEvent(path);
    // Stays 500 ms short of the delay, so each new event must restart it or a batch would appear
    // within the loop.
    timers_.advance(1500);
    EXPECT_TRUE(batches_.isEmpty());
  }
  // The loop already advanced 1500 ms past the last event: 1500 + 499 = 1999, one short of the
  // delay, and the next millisecond completes it.
  timers_.advance(499);
  EXPECT_TRUE(batches_.isEmpty());
  timers_.advance(1);
  ASSERT_EQ(batches_.size(), 1);
  // a.txt and b.txt came twice but keep the place of their first event, and old.txt appears
  // because it was rewritten, not because it existed at the start.
  EXPECT_EQ(pathsOf(batches_[0]),
            (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("old.txt"),
                         QStringLiteral("c.txt"), QStringLiteral("d.txt")}));
  const WatchedChange c = changeOf(batches_[0], QStringLiteral("c.txt"));
  EXPECT_EQ(c.size, qint64(QByteArray("c.txt-content").size()));
  ASSERT_TRUE(c.mtime);
  EXPECT_EQ(*c.mtime, localFileStatus(root_ + QStringLiteral("/c.txt"))->mtime);
  // The delay is single-shot: after the batch no timer is left running.
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(LocalFileWatcherTest, FoldersMadeOrMovedInAreWatchedAndListed) {
  const QString outside = dir_.file(QStringLiteral("outside"));
  writeFile(outside + QStringLiteral("/moved/inner.txt"), "in");
  writeFile(outside + QStringLiteral("/moved/deep/z.txt"), "zz");
  watch();

  // A file made in a new folder at once, before any watch of that folder can exist.
  QDir().mkpath(root_ + QStringLiteral("/sub/sub2"));
  writeFile(root_ + QStringLiteral("/sub/sub2/new.txt"), "new");
  // The move gives one kernel event, for the folder itself; the items inside are reported only
  // because the source lists a folder that moves in.
  ASSERT_TRUE(QFile::rename(outside + QStringLiteral("/moved"), root_ + QStringLiteral("/moved")));
  awaitEvent(root_ + QStringLiteral("/moved/deep/z.txt"));
  ASSERT_TRUE(test::waitUntil([&] { return source_->seen.contains(root_ + QStringLiteral("/sub/sub2/new.txt")); }));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);
  const QStringList first = pathsOf(batches_[0]);
  // Checked by membership, since a directory listing comes in no fixed order.
  for (const char* path :
       {"sub", "sub/sub2", "sub/sub2/new.txt", "moved", "moved/inner.txt", "moved/deep", "moved/deep/z.txt"})
    EXPECT_TRUE(first.contains(QString::fromLatin1(path))) << path;
  EXPECT_EQ(first.size(), QSet<QString>(first.begin(), first.end()).size());  // each once

  // Their watches exist: later changes deep inside are seen.
  writeFile(root_ + QStringLiteral("/moved/deep/later.txt"), "l");
  writeFile(root_ + QStringLiteral("/sub/sub2/later.txt"), "l");
  awaitEvent(root_ + QStringLiteral("/moved/deep/later.txt"));
  awaitEvent(root_ + QStringLiteral("/sub/sub2/later.txt"));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 2);
  // Here the order is fixed by the two writes. Creation and modification of a file merge into one
  // entry, and nothing from the first batch returns.
  EXPECT_EQ(pathsOf(batches_[1]),
            (QStringList{QStringLiteral("moved/deep/later.txt"), QStringLiteral("sub/sub2/later.txt")}));
}

TEST_F(LocalFileWatcherTest, MovesAreRecordedUnderTheirSourceAndWatchesFollowThem) {
  writeFile(root_ + QStringLiteral("/a/f.txt"), "f");
  const QString outside = dir_.file(QStringLiteral("outside"));
  QDir().mkpath(outside);
  writeFile(root_ + QStringLiteral("/gone/g.txt"), "g");
  watch();
  ASSERT_TRUE(QFile::rename(root_ + QStringLiteral("/a"), root_ + QStringLiteral("/b")));
  ASSERT_TRUE(QFile::rename(root_ + QStringLiteral("/gone"), outside + QStringLiteral("/gone")));
  // The kernel queues events in order, so once this one is read, the earlier move of a to b has
  // been read too.
  awaitEvent(root_ + QStringLiteral("/gone"));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);
  // The destination b is absent: the source pairs both halves of the move by cookie, renames its
  // watches and reports only the old path.
  EXPECT_EQ(pathsOf(batches_[0]), (QStringList{QStringLiteral("a"), QStringLiteral("gone")}));
  EXPECT_FALSE(changeOf(batches_[0], QStringLiteral("a")).size);  // nothing is there now

  // The renamed folder reports its new path; the one moved out reports nothing.
  writeFile(outside + QStringLiteral("/gone/h.txt"), "h");
  // Written after h.txt, so a watch left on the folder that moved out would have delivered its
  // event first and put it into this batch.
  writeFile(root_ + QStringLiteral("/b/f.txt"), "changed");
  awaitEvent(root_ + QStringLiteral("/b/f.txt"));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 2);
  EXPECT_EQ(pathsOf(batches_[1]), QStringList{QStringLiteral("b/f.txt")});
}

TEST_F(LocalFileWatcherTest, AFileMadeAndDeletedWithinTheDelayHasNoSizeOrTime) {
  watch();
  const QString path = root_ + QStringLiteral("/brief.txt");
  writeFile(path, "short-lived");
  awaitEvent(path);
  ASSERT_TRUE(QFile::remove(path));
  // seen keeps duplicates, so counting tells the deletion from the earlier events of the same
  // path.
  ASSERT_TRUE(test::waitUntil([&] { return source_->seen.count(path) >= 3; }));  // create, modify, delete
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);
  // Three events give one change, and the file is examined only when the delay ends, by which time
  // it is gone.
  EXPECT_EQ(batches_[0], (QList<WatchedChange>{{QStringLiteral("brief.txt"), std::nullopt, std::nullopt}}));
}

TEST_F(LocalFileWatcherTest, IgnoredPathsAddNothingButRestartTheDelay) {
  watch(nullptr);
  source_->deliver({root_ + QStringLiteral("/a.txt"), false});
  timers_.advance(1500);
  source_->deliver({root_ + QStringLiteral("/part.sync-tmp"), false});
  timers_.advance(1500);
  // The folder name begins with "root" as well, so a plain prefix comparison would wrongly take
  // this path as lying below the root.
  source_->deliver({dir_.file(QStringLiteral("rootless/b.txt")), false});
  timers_.advance(1500);
  source_->deliver({root_, false});  // the root itself has no relative path
  // The last event came at 4500 ms, so the batch is due at 6500 ms; this advance stops at 6499.
  timers_.advance(1999);
  EXPECT_TRUE(batches_.isEmpty());
  timers_.advance(1);
  ASSERT_EQ(batches_.size(), 1);
  // a.txt was only announced, never written, hence no size or time.
  EXPECT_EQ(batches_[0], (QList<WatchedChange>{{QStringLiteral("a.txt"), std::nullopt, std::nullopt}}));

  // Ignored events alone start the delay but give no batch.
  source_->deliver({root_ + QStringLiteral("/x.sync-tmp"), false});
  timers_.advance(LocalFileWatcher::kDebounceMs);
  // The delay ran out with nothing collected, so flush returned without emitting an empty batch.
  EXPECT_EQ(batches_.size(), 1);
}

TEST_F(LocalFileWatcherTest, LostEventsGiveAChangeWithoutSizeOrTime) {
  watch(nullptr);
  // No folder is watched here; the file exists only so that the ordinary change has a size to
  // contrast with the lost one.
  writeFile(root_ + QStringLiteral("/a.txt"), "a");
  source_->deliver({root_ + QStringLiteral("/a.txt"), false});
  source_->deliver({QString(), true});
  source_->deliver({QString(), true});
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);
  // The two lost events merge into a single entry with an empty path, placed after a.txt, which
  // came first.
  ASSERT_EQ(batches_[0].size(), 2);
  EXPECT_TRUE(batches_[0][0].size);
  EXPECT_EQ(batches_[0][1], (WatchedChange{QString(), std::nullopt, std::nullopt}));
}

TEST_F(LocalFileWatcherTest, ARefusedWatchCountsAsLostEvents) {
  writeFile(root_ + QStringLiteral("/full-at-start/x.txt"), "x");
  InotifyWatchSource::Calls calls;
  // Refuses just the folders whose path contains "/full", so the root still gets its watch and the
  // start succeeds. errno matters: the source reports lost events only for ENOSPC.
  calls.addWatch = [](int fd, const char* path, std::uint32_t mask) {
    if (std::strstr(path, "/full")) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  };
  watch(std::make_unique<InotifyWatchSource>(calls));
  // No waiting is needed: the refusal is reported while start walks the tree, before watch
  // returns.
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);  // the folder that got no watch at the start
  EXPECT_EQ(batches_[0], (QList<WatchedChange>{{QString(), std::nullopt, std::nullopt}}));

  QDir().mkpath(root_ + QStringLiteral("/full-later"));
  awaitEvent(QStringLiteral("<lost>"));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 2);
  // Two entries from one new folder: the root's watch reports its creation, and the refusal of its
  // own watch adds the empty path.
  EXPECT_TRUE(pathsOf(batches_[1]).contains(QString()));
  EXPECT_TRUE(pathsOf(batches_[1]).contains(QStringLiteral("full-later")));
}

TEST_F(LocalFileWatcherTest, ARootThatIsALinkToAFolderIsWatched) {
  // The pair's root may be a link (the indexer scans through it); below it nothing is followed.
  const QString target = dir_.file(QStringLiteral("target"));
  // Made before watching, so sub gets its watch from the initial walk through the link.
  ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/sub")));
  root_ = dir_.file(QStringLiteral("linked-root"));
  ASSERT_TRUE(QFile::link(target, root_));
  watch();
  writeFile(root_ + QStringLiteral("/sub/a.txt"), "a");
  awaitEvent(root_ + QStringLiteral("/sub/a.txt"));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);
  // Events carry paths built from the root as it was given, not from the link's target, so they
  // still resolve to relative ones.
  EXPECT_EQ(pathsOf(batches_[0]), QStringList{QStringLiteral("sub/a.txt")});
}

TEST_F(LocalFileWatcherTest, ARootWithATrailingSlashGivesTheSameRelativePaths) {
  ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/sub")));
  // The source must not add a second slash when it joins names to this root.
  root_ += u'/';
  watch();
  writeFile(root_ + QStringLiteral("a.txt"), "a");
  writeFile(root_ + QStringLiteral("sub/b.txt"), "b");
  ASSERT_TRUE(test::waitUntil([&] { return source_->seen.size() >= 2; }));
  test::drainEvents();
  timers_.advance(LocalFileWatcher::kDebounceMs);
  ASSERT_EQ(batches_.size(), 1);
  EXPECT_EQ(pathsOf(batches_[0]), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}));
}

TEST_F(LocalFileWatcherTest, AFailedStartNeverEmitsAndDisposeCancelsAll) {
  // The write below creates the folder only after the start has failed; the watcher does not try
  // again, so nothing is sent.
  root_ = dir_.file(QStringLiteral("missing"));
  watch();
  writeFile(dir_.file(QStringLiteral("missing/a.txt")), "a");
  test::drainEvents();
  timers_.advance(LocalFileWatcher::kDebounceMs);
  EXPECT_TRUE(batches_.isEmpty());

  // A root the kernel refuses a watch is a failure to start too, not lost events.
  root_ = dir_.file(QStringLiteral("root"));
  InotifyWatchSource::Calls refuseAll;
  // Even the root is refused. The source has no listener at that point, so ENOSPC leads to a false
  // result and no event.
  refuseAll.addWatch = [](int, const char*, std::uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  watch(std::make_unique<InotifyWatchSource>(refuseAll));
  timers_.advance(LocalFileWatcher::kDebounceMs);
  EXPECT_TRUE(batches_.isEmpty());
  // Not even the delay was started, which shows that no event reached the watcher.
  EXPECT_EQ(timers_.pendingCount(), 0);

  watch(nullptr);
  source_->deliver({root_ + QStringLiteral("/a.txt"), false});
  EXPECT_EQ(timers_.pendingCount(), 1);
  watcher_->dispose();
  EXPECT_FALSE(watcher_->isOpen());
  EXPECT_EQ(timers_.pendingCount(), 0);
  timers_.advance(LocalFileWatcher::kDebounceMs);
  // The collected a.txt is discarded with the delay, not sent early.
  EXPECT_TRUE(batches_.isEmpty());
}

}  // namespace
}  // namespace lk
