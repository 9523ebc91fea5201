/*
 * Tests the check for local edits against real files whose modification times are set by hand,
 * with a virtual clock for the stamps, and then the scan over a file store, the file hash and the
 * naming of conflict copies. The fixture's hasher counts its calls, and that count is what shows
 * whether a check took the fast path or read the file. Times are given as offsets from one whole
 * second, since the rule under test compares whole seconds.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include <QRegularExpression>

#include "core/utils/sha256.h"
#include "features/offline/conflict_names.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// The coroutine reads the text through a pointer, so the pointed-to string has to outlive the
// task.
QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }

// 2026-03-05T14:07:09 UTC
constexpr qint64 kSecondMs = 1772719629000;

// The file is closed on return, which writes out what is buffered and moves the mtime. A time set
// by hand therefore has to be set after this call. A failed ASSERT leaves only this helper, not
// the test that called it.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Sets the file's modification time to ms since the epoch plus extra nanoseconds.
void setMtime(const QString& path, qint64 ms, long extraNs = 0) {
  timespec times[2];
  // Index 0 is the access time and index 1 the modification time; both get the same value. For
  // kSecondMs + 250 and 999999 extra, that is 1772719629 s and 250999999 ns.
  times[0].tv_sec = ms / 1000;
  times[0].tv_nsec = (ms % 1000) * 1000000 + extraNs;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class DirtyCheckTest : public ::testing::Test {
public:
  void SetUp() override {
    path_ = dir_.file(QStringLiteral("f1.docx"));
    writeBytes(path_, "first draft");
    setMtime(path_, kSecondMs + 250, 999999);  // .250999999 s: read as 250 ms
    deps_.clock = &timers_;
    // Counts and then hashes for real, so the tests see the true checksum as well as how often the
    // file was read.
    deps_.hasher = [this](const QString& path) {
      ++hashes_;
      return sha256OfFile(path);
    };
  }
  // Has no base checksum or stamp, so the first check of such a row always hashes and adopts the
  // file.
  OfflineEntry cachedRow() const {
    OfflineEntry e;
    e.fileId = QStringLiteral("f1");
    e.name = QStringLiteral("report.docx");
    e.state = OfflineEntryState::cached;
    e.localPath = path_;
    return e;
  }
  void clockAt(qint64 ms) { timers_.setWallClock(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())); }

  test::TempDir dir_;
  test::VirtualTimerSource timers_;
  QString path_;
  DirtyCheckDeps deps_;
  int hashes_ = 0;
};

TEST_F(DirtyCheckTest, AFileStampedInALaterSecondIsNotHashedAgainOneStampedInItsOwnSecondIs) {
  // No base yet: the file is adopted, stamped in the same second as its last write.
  clockAt(kSecondMs + 900);
  std::optional<DirtyCheck> check = checkDirty(cachedRow(), deps_);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(hashes_, 1);
  EXPECT_EQ(check->entry.localState, OfflineLocalState::clean);
  EXPECT_EQ(check->entry.baseChecksum, QString::fromLatin1(Sha256::hashHex("first draft")));
  EXPECT_EQ(check->entry.baseMtimeMs, kSecondMs + 250);
  EXPECT_EQ(check->entry.baseSizeBytes, 11);
  EXPECT_EQ(check->entry.baseStampedAtMs, kSecondMs + 900);

  // Same second: a write later in that second could hide behind mtime and size.
  clockAt(kSecondMs + 950);
  // The mtime (.250) and the stamp (.900) both fall in second 1772719629. The stamp's second has
  // to be the later one, so the file is read again although its mtime and size match.
  check = checkDirty(check->entry, deps_);
  EXPECT_EQ(hashes_, 2);
  EXPECT_EQ(check->entry.baseStampedAtMs, kSecondMs + 950);
  // Still within the second: hashed, and now re-stamped in the next one.
  clockAt(kSecondMs + 1000);
  // What counts is the old stamp at .950, not the clock. Only the new stamp, in second 1772719630,
  // lets the next check take the fast path.
  check = checkDirty(check->entry, deps_);
  EXPECT_EQ(hashes_, 3);
  const OfflineEntry stamped = check->entry;
  EXPECT_EQ(stamped.baseStampedAtMs, kSecondMs + 1000);

  // From now on an unchanged file costs a stat only.
  clockAt(kSecondMs + 5000);
  for (int i = 0; i < 3; ++i) {
    check = checkDirty(stamped, deps_);
    ASSERT_TRUE(check.has_value());
    // Equality covers the stamp too: the fast path hands the row back with its stamp at +1000,
    // although the clock now says +5000.
    EXPECT_EQ(check->entry, stamped);
  }
  EXPECT_EQ(hashes_, 3);
}

TEST_F(DirtyCheckTest, TheHashDecidesOnceTheFastPathDoesNotHold) {
  clockAt(kSecondMs + 5000);
  // Stamped nearly five seconds after the last write, so from here on a matching mtime and size
  // would be enough.
  const OfflineEntry base = checkDirty(cachedRow(), deps_)->entry;

  // Same bytes, touched: re-stamped, still clean.
  setMtime(path_, kSecondMs + 3000);
  // The mtime moved from +250 to +3000, which rules out the fast path; the equal hash then keeps
  // the row clean and records the new mtime.
  const OfflineEntry touched = checkDirty(base, deps_)->entry;
  EXPECT_EQ(touched.localState, OfflineLocalState::clean);
  EXPECT_EQ(touched.baseMtimeMs, kSecondMs + 3000);

  // Other bytes of the same size with the old mtime: the same-second rule does not
  // help, but an edit in a later second shows in the mtime.
  writeBytes(path_, "final draft");
  setMtime(path_, kSecondMs + 6000);
  const DirtyCheck edited = *checkDirty(touched, deps_);
  EXPECT_EQ(edited.entry.localState, OfflineLocalState::edited);
  EXPECT_EQ(edited.entry.baseChecksum, touched.baseChecksum);  // the base stays
  EXPECT_EQ(edited.entry.baseMtimeMs, touched.baseMtimeMs);

  // An edited row is left as it is; no path or no file gives none.
  const int before = hashes_;
  // The row is no longer clean, so the check ends before the file is looked at and the count stays
  // the same.
  EXPECT_EQ(checkDirty(edited.entry, deps_)->entry, edited.entry);
  EXPECT_EQ(hashes_, before);
  OfflineEntry noPath = cachedRow();
  noPath.localPath.reset();
  EXPECT_FALSE(checkDirty(noPath, deps_).has_value());
  OfflineEntry missing = cachedRow();
  missing.localPath = dir_.file(QStringLiteral("gone"));
  EXPECT_FALSE(checkDirty(missing, deps_).has_value());
}

TEST_F(DirtyCheckTest, ScanAllStoresWhatChangedFlushesOnceAndAnswersTheEdits) {
  QString root = dir_.file(QStringLiteral("user"));
  FileOfflineStore store([&root] { return rootAt(&root); }, timers_);
  clockAt(kSecondMs + 5000);
  // Has a base stamped in a later second than the mtime, so the scan can pass it without hashing.
  OfflineEntry clean = checkDirty(cachedRow(), deps_)->entry;
  // Has the same file and no base, so the scan would hash it and raise the count to 2 if its state
  // did not exclude it.
  OfflineEntry pending = cachedRow();
  pending.fileId = QStringLiteral("p1");
  pending.state = OfflineEntryState::pending;  // not checked
  OfflineEntry stale = cachedRow();
  stale.fileId = QStringLiteral("s1");
  stale.state = OfflineEntryState::stale;
  stale.localPath = dir_.file(QStringLiteral("s1.txt"));
  writeBytes(*stale.localPath, "stale copy");
  // A checksum of other content makes the hash differ, and an mtime of 1 ms cannot match the file
  // just written, so this row is hashed and found edited.
  stale.baseChecksum = QString::fromLatin1(Sha256::hashHex("what it was"));
  stale.baseMtimeMs = 1;
  for (const OfflineEntry& e : {clean, pending, stale}) test::runTask(store.putEntry(e));
  // Flushed before the scan, so unflushed changes seen after it could only come from the scan
  // itself.
  test::runTask(store.flush());
  // Making the clean row above took one hash, which must not count towards the scan.
  hashes_ = 0;

  const QList<OfflineEntry> edited = test::runTask(scanAll({clean, pending, stale}, store, deps_));
  ASSERT_EQ(edited.size(), 1);
  EXPECT_EQ(edited[0].fileId, QStringLiteral("s1"));
  EXPECT_EQ(hashes_, 1);  // the clean row on the fast path, the pending one skipped
  EXPECT_EQ(store.unflushedChanges(), 0);
  const std::optional<OfflineEntry> stored = test::runTask(store.entry(QStringLiteral("s1")));
  EXPECT_EQ(stored->localState, OfflineLocalState::edited);
}

TEST(Sha256OfFile, StreamsTheFileAndFailsClearlyWhenItCannotBeRead) {
  test::TempDir dir;
  // 3145745 bytes: several megabytes plus an odd 17, so the end of the file does not fall on a
  // round block size.
  QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
  // The low byte of i * 7 gives 0, 7, 14 and so on, repeating every 256 bytes, so the content is
  // not just zeros.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  writeBytes(dir.file(QStringLiteral("big")), bytes);
  EXPECT_EQ(sha256OfFile(dir.file(QStringLiteral("big"))), QString::fromLatin1(Sha256::hashHex(bytes)));
  // An empty file is no error: it gives the hash of no bytes, while a missing file throws.
  writeBytes(dir.file(QStringLiteral("empty")), QByteArray());
  EXPECT_EQ(sha256OfFile(dir.file(QStringLiteral("empty"))), QString::fromLatin1(Sha256::hashHex(QByteArray())));
  EXPECT_THROW(sha256OfFile(dir.file(QStringLiteral("none"))), OfflineFileReadError);
}

TEST(ConflictNames, TakeTheUtcTimeBeforeTheExtensionInTheFormFolderSyncReads) {
  // 16:07:09 at +02:00 is 14:07:09 UTC.
  const QDateTime time(QDate(2026, 3, 5), QTime(16, 7, 9), QTimeZone(2 * 3600));
  // The suffix goes before the last dot only, so "archive.tar.gz" keeps just ".gz" behind it. The
  // dot of ".env" is at position 0 and starts no extension, so there the suffix goes at the end.
  const struct {
    const char* name;
    int copy;
    const char* expected;
  } cases[] = {{"report.docx", 0, "report.larkspen-2026-03-05T140709Z.docx"},
               {"report.docx", 2, "report.larkspen-2026-03-05T140709Z (copy 2).docx"},
               {"archive.tar.gz", 0, "archive.tar.larkspen-2026-03-05T140709Z.gz"},
               {"README", 0, "README.larkspen-2026-03-05T140709Z"},
               {".env", 0, ".env.larkspen-2026-03-05T140709Z"},
               {".env", 120, ".env.larkspen-2026-03-05T140709Z (copy 120)"}};
  // Not anchored, so it finds the suffix in the middle of a name as well as at its end.
  const QRegularExpression folderSyncForm(QStringLiteral(R"(\.larkspen-\d{4}-\d{2}-\d{2}T\d{6}Z( \(copy \d+\))?)"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const QString name = conflictCopyName(QString::fromUtf8(c.name), time, c.copy);
    EXPECT_EQ(name, QString::fromUtf8(c.expected));
    EXPECT_TRUE(folderSyncForm.match(name).hasMatch());
  }
  EXPECT_EQ(conflictName(QStringLiteral("report.docx"), time),
            conflictCopyName(QStringLiteral("report.docx"), time, 0));
  // One millisecond is enough for the local side to win; on equal times the NAS does.
  const QDateTime later = time.addMSecs(1);
  EXPECT_EQ(pickWinner(later, time), Winner::local);
  EXPECT_EQ(pickWinner(time, time), Winner::nas);
  EXPECT_EQ(pickWinner(time, later), Winner::nas);
}

}  // namespace
}  // namespace lk
