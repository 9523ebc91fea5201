/*
 * Exercises the local indexer against real files in temporary folders, and the set of self-made
 * writes in memory. FaultyFs stands between indexer and disk: it injects read and listing failures
 * and counts the hashes, which shows whether a baseline checksum was reused or computed. Scans run
 * through runTask, so they take the same worker path as in the program.
 */
#include "features/sync/local_indexer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "core/utils/sha256.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_store_files.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::writeFile;

// Sets the file's modification time to seconds and nanoseconds since the epoch.
void setMtime(const QString& path, qint64 seconds, long nanos) {
  // Access and modification time are set together; AT_SYMLINK_NOFOLLOW makes a link's own time
  // change, not that of its target.
  timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanos;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QString hexOf(const QByteArray& bytes) { return QString::fromLatin1(Sha256::hashHex(bytes)); }

// The disk, with a read fault for one file name and a listing that can fail (CI runs
// as root, which reads any file whatever its mode).
class FaultyFs final : public LocalFolderFs {
public:
  bool isFolder(const QString& path) const override { return disk.isFolder(path); }
  void list(const QString& root, const Visit& visit) const override {
    // Thrown before the disk is listed, so the scan has visited nothing when it fails.
    if (failListing) throw FolderListingError(root + QStringLiteral("/sub: Permission denied"));
    disk.list(root, visit);
  }
  QString hash(const QString& path) const override {
    // Checked before the counter, so hashes counts the reads that reach the disk and leaves out
    // the injected faults.
    if (path.endsWith(unreadable)) throw FileReadError(path + QStringLiteral(": Input/output error"));
    ++hashes;
    return disk.hash(path);
  }

  DiskLocalFolderFs disk;
  // Compared with the end of the path. No file in these tests ends this way, so by default no read
  // fails.
  QString unreadable = QStringLiteral("<none>");
  bool failListing = false;
  // Mutable because hash() is const, atomic because the worker increments it while the test owns
  // the object.
  mutable std::atomic<int> hashes = 0;
};

// A root that does not exist is an empty result and no error, with neither notes nor skipped
// paths.
TEST(LocalIndexer, MissingRootScansEmpty) {
  test::TempDir dir;
  LocalIndexer indexer;
  EXPECT_TRUE(test::runTask(indexer.scan(dir.file(QStringLiteral("missing")), {})).isEmpty());
  EXPECT_TRUE(indexer.skipNotes().isEmpty());
  EXPECT_TRUE(indexer.skippedPaths().isEmpty());
}

TEST(LocalIndexer, ReusesTheBaselineForTheSameSizeAndInstantAndSkipsLinks) {
  test::TempDir dir;
  const QString root = dir.file(QStringLiteral("root"));
  const QString outside = dir.file(QStringLiteral("outside"));
  writeFile(root + QStringLiteral("/same.txt"), "AAAA");
  writeFile(root + QStringLiteral("/sub/touched.txt"), "BBBB");
  writeFile(root + QStringLiteral("/fresh.txt"), "new");
  writeFile(root + QStringLiteral("/part.sync-tmp"), "pulling");
  writeFile(root + QStringLiteral("/sub/deep.sync-tmp"), "pulling");
  writeFile(outside + QStringLiteral("/secret.txt"), "not ours");
  // Both links lead out of the root, one to a file and one to a folder, so following either would
  // bring secret.txt into the index.
  ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/secret.txt")).constData(),
                      QFile::encodeName(root + QStringLiteral("/file-link")).constData()),
            0);
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(root + QStringLiteral("/sub/dir-link")).constData()),
            0);
  // Nanoseconds: the index keeps microseconds, as the baseline file does.
  setMtime(root + QStringLiteral("/same.txt"), 1714564800, 123456789);
  setMtime(root + QStringLiteral("/sub/touched.txt"), 1714564900, 0);
  // 1714564800 s and 123456789 ns give 1714564800123456 µs; the last 789 ns are cut off, so the
  // file on disk still compares equal to this baseline time.
  const CardTime sameTime = CardTime::fromMicros(1714564800123456);

  // "baseline-sum" is no real checksum of "AAAA": finding it in the index proves that same.txt was
  // not read again.
  Baseline baseline;
  // Altered without a change of size or time: the baseline's checksum stays.
  baseline.insert(
      QStringLiteral("same.txt"),
      LocalIndexEntry{QStringLiteral("same.txt"), 4, QStringLiteral("baseline-sum"), 4, sameTime, false, {}});
  // Touched: hashed again to the same checksum, the version kept.
  baseline.insert(
      QStringLiteral("sub/touched.txt"),
      LocalIndexEntry{QStringLiteral("sub/touched.txt"), 9, hexOf("BBBB"), 4, CardTime::fromMicros(1), false, {}});
  auto fs = std::make_shared<FaultyFs>();
  LocalIndexer indexer(fs);
  const IndexMap index = test::runTask(indexer.scan(root + u'/', baseline));  // a trailing "/" is the same root

  // Those are same.txt, sub/touched.txt and fresh.txt. The two temporary files leave no trace, not
  // even a note, while the links are noted below.
  EXPECT_EQ(index.keys().size(), 3);
  EXPECT_EQ(index.value(QStringLiteral("same.txt")),
            (LocalIndexEntry{QStringLiteral("same.txt"), 4, QStringLiteral("baseline-sum"), 4, sameTime, false, {}}));
  const LocalIndexEntry touched = index.value(QStringLiteral("sub/touched.txt"));
  EXPECT_EQ(touched.checksum, hexOf("BBBB"));
  EXPECT_EQ(touched.version, 9);
  EXPECT_EQ(touched.mtime, CardTime::fromMicros(1714564900000000));
  const LocalIndexEntry fresh = index.value(QStringLiteral("fresh.txt"));
  EXPECT_EQ(fresh.checksum, hexOf("new"));
  // A file the baseline does not know keeps version 0.
  EXPECT_EQ(fresh.version, 0);
  EXPECT_EQ(fresh.size, 3);
  EXPECT_FALSE(fresh.deleted);
  EXPECT_FALSE(fresh.nasMtime);
  // One hash for touched.txt, whose time differs, and one for fresh.txt; same.txt costs none.
  EXPECT_EQ(fs->hashes, 2);

  // Sorted, since the order in which the disk lists its items is not fixed.
  QStringList notes = indexer.skipNotes();
  notes.sort();
  EXPECT_EQ(notes, (QStringList{QStringLiteral("file-link: skipped symlink"),
                                QStringLiteral("sub/dir-link: skipped symlink")}));
  EXPECT_EQ(indexer.skippedPaths(), (QSet<QString>{QStringLiteral("file-link"), QStringLiteral("sub/dir-link")}));

  // The next scan starts its notes afresh.
  ASSERT_TRUE(QFile::remove(root + QStringLiteral("/file-link")));
  // The root now comes without its trailing slash, and the relative path in the note is still the
  // same.
  test::runTask(indexer.scan(root, baseline));
  EXPECT_EQ(indexer.skipNotes(), QStringList{QStringLiteral("sub/dir-link: skipped symlink")});
}

// One unreadable file costs just its own entry, whereas a listing that fails leaves no index at
// all, as a partial one would make the unlisted files look deleted.
TEST(LocalIndexer, UnreadableFilesAreNotedAndAFailedListingEndsTheScan) {
  test::TempDir dir;
  const QString root = dir.path();
  writeFile(root + QStringLiteral("/ok.txt"), "fine");
  writeFile(root + QStringLiteral("/bad.txt"), "unreadable");
  auto fs = std::make_shared<FaultyFs>();
  fs->unreadable = QStringLiteral("/bad.txt");
  LocalIndexer indexer(fs);
  const IndexMap index = test::runTask(indexer.scan(root, {}));
  EXPECT_EQ(index.keys(), QList<QString>{QStringLiteral("ok.txt")});
  EXPECT_EQ(indexer.skipNotes(), QStringList{QStringLiteral("bad.txt: unreadable (") + root +
                                             QStringLiteral("/bad.txt: Input/output error)")});
  EXPECT_EQ(indexer.skippedPaths(), QSet<QString>{QStringLiteral("bad.txt")});

  // The exception starts on the worker and has to come out of the awaited scan.
  fs->failListing = true;
  EXPECT_THROW(test::runTask(indexer.scan(root, {})), FolderListingError);
}

TEST(LocalIndexer, RelativePaths) {
  struct Case {
    const char* root;
    const char* path;
    std::optional<QString> relative;
  };
  // Covers a root with and without its slash, a sibling folder that shares the prefix, the root
  // itself, which has no relative path, and a path elsewhere.
  const Case cases[] = {
      {"/r", "/r/a/b", QStringLiteral("a/b")}, {"/r/", "/r/a", QStringLiteral("a")},
      {"/r", "/rx/a", std::nullopt},           {"/r", "/r", std::nullopt},
      {"/r", "/other/a", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relativePathOf(QString::fromLatin1(c.root), QString::fromLatin1(c.path)), c.relative) << c.path;
}

TEST(SelfWriteSet, ConsumesAMatchingRecordOnce) {
  SelfWriteSet writes;
  const CardTime t = CardTime::fromMicros(1714564800123456);
  writes.registerWrite(QStringLiteral("a.txt"), 4, t);
  // Converted to local time, the value shows another clock reading but compares equal, as the
  // comparison goes by instant.
  EXPECT_TRUE(writes.consume(QStringLiteral("a.txt"), 4, t.toLocal()));  // the same instant
  EXPECT_FALSE(writes.consume(QStringLiteral("a.txt"), 4, t));

  writes.registerWrite(QStringLiteral("b.txt"), 4, t);
  writes.registerWrite(QStringLiteral("b.txt"), 5, t);  // replaces
  EXPECT_FALSE(writes.consume(QStringLiteral("b.txt"), 4, t));
  // A mismatch has used up its record just as a match does.
  EXPECT_EQ(writes.size(), 0);  // gone in both cases
  writes.registerWrite(QStringLiteral("c.txt"), 4, t);
  // One microsecond off is already a different write.
  EXPECT_FALSE(writes.consume(QStringLiteral("c.txt"), 4, CardTime::fromMicros(1714564800123457)));
  EXPECT_FALSE(writes.consume(QStringLiteral("never.txt"), 4, t));
}

}  // namespace
}  // namespace lk
