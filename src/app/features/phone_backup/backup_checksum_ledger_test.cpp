/*
 * Runs the ledger against a real file in a temporary folder and compares the stored JSON byte for
 * byte, so key format, entry order and spacing are all pinned. Tests make their changes through
 * put() or putSize(), run each coroutine to its end, and then look at the file and at
 * pendingChanges(). Between them they cover when a write happens, what an unusable file counts as,
 * and what survives a failed write or a failed delete. The ledger reads its file once and then
 * answers from memory, so several tests change the file behind its back to prove that.
 */
#include "features/phone_backup/backup_checksum_ledger.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// Wraps a plain value as a finished task, for use as the compute step of sizeOr(). The parameter
// is taken by value, so the coroutine holds its own copy.
QCoro::Task<std::optional<qint64>> ready(std::optional<qint64> value) { co_return value; }

class BackupChecksumLedgerTest : public ::testing::Test {
protected:
  QString path() const { return QDir(dir.path()).filePath(QStringLiteral("backup_checksum_ledger.json")); }
  // A file that can't be opened and an empty one both give empty bytes, so tests that care about
  // the difference check QFile::exists() as well.
  QByteArray fileBytes() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }
  // ASSERT_TRUE needs a void function and leaves only this helper: the calling test goes on after
  // a failed open.
  void writeFile(const QByteArray& bytes) const {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // The ledger gets its folder through a callback, which holds its own copy of the path. Each call
  // gives a ledger that has read nothing yet, as after an app start.
  std::unique_ptr<FileBackupChecksumLedger> makeLedger() {
    const QString folder = dir.path();
    return std::make_unique<FileBackupChecksumLedger>([folder] { return folder; });
  }
  // Differs for each number used here: 1 gives "1111", 11 gives "11111111".
  QString checksum(int i) const { return QString::number(i).repeated(4); }

  // Must stay above march5. Members are built in order of declaration, and march5 is a local time
  // that has to be made under this zone.
  test::ZoneGuard zone{"Europe/Berlin"};
  // 5 March 2024, 14:07:09 on the clock of the zone above.
  const QDateTime march5 = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
  QTemporaryDir dir;
};

TEST_F(BackupChecksumLedgerTest, TheTwentyFifthChangeWritesEveryEntryInInsertionOrder) {
  auto ledger = makeLedger();
  // No file exists yet, so the first lookup finds nothing and must not create one.
  EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("A"), BackupPartKind::still, march5)), std::nullopt);
  QByteArray expected = "{";
  for (int i = 0; i < 25; ++i) {
    // Descending bases: a sorted writer would reverse them.
    const QString base = QStringLiteral("asset-%1").arg(99 - i);
    // Each entry also gets its own time, one second after the last: the first is 14:07:09, the
    // last 14:07:33.
    test::runTask(ledger->put(base, BackupPartKind::motion, march5.addSecs(i), checksum(i)));
    // Changes 1 to 24 stay in memory. The one with i == 24 is the 25th and brings the file into
    // being.
    EXPECT_EQ(QFile::exists(path()), i == 24) << i;
    const QString time = march5.addSecs(i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Builds the exact text by hand, with a comma before each entry but the first and no spaces,
    // instead of trusting the ledger's own writer.
    expected += QStringLiteral("%1\"%2:motion:%3\":\"%4\"")
                    .arg(QString::fromLatin1(i ? "," : ""), base, time, checksum(i))
                    .toUtf8();
  }
  expected += "}";
  EXPECT_EQ(fileBytes(), expected);
  EXPECT_EQ(ledger->pendingChanges(), 0);
  EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("asset-99"), BackupPartKind::motion, march5)), checksum(0));
}

TEST_F(BackupChecksumLedgerTest, KeysCarryTheKindAndTheTimeAsLocalOrUtc) {
  EXPECT_EQ(ledger_file::sizeKey(QStringLiteral("ABC"), BackupPartKind::still, march5),
            QStringLiteral("size:ABC:still:2024-03-05T14:07:09.000"));
  // A UTC time ends in Z, while the local time above has no suffix. The base may hold colons
  // itself, as the folder key does, and goes in unchanged.
  const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
  EXPECT_EQ(ledger_file::key(QStringLiteral("folder:f1:/a.jpg:12"), BackupPartKind::still, epoch),
            QStringLiteral("folder:f1:/a.jpg:12:still:1970-01-01T00:00:00.000Z"));
  // Field 1 between the colons is the kind, because the base "x" has no colon: "x:raw:1970-..."
  // gives "raw".
  const QStringList kinds = {ledger_file::key("x", BackupPartKind::still, epoch).section(u':', 1, 1),
                             ledger_file::key("x", BackupPartKind::motion, epoch).section(u':', 1, 1),
                             ledger_file::key("x", BackupPartKind::video, epoch).section(u':', 1, 1),
                             ledger_file::key("x", BackupPartKind::raw, epoch).section(u':', 1, 1)};
  EXPECT_EQ(kinds, QStringList({"still", "motion", "video", "raw"}));

  auto ledger = makeLedger();
  // Sizes share the file with checksums. The "size:" prefix keeps the two apart, and the number is
  // stored as a decimal string, 1200 as "1200".
  test::runTask(ledger->putSize(QStringLiteral("ABC"), BackupPartKind::still, march5, 1200));
  EXPECT_EQ(test::runTask(ledger->getSize(QStringLiteral("ABC"), BackupPartKind::still, march5)), 1200);
  test::runTask(ledger->flush());
  EXPECT_EQ(fileBytes(), QByteArray(R"({"size:ABC:still:2024-03-05T14:07:09.000":"1200"})"));
  EXPECT_EQ(ledger->pendingChanges(), 0);
}

TEST_F(BackupChecksumLedgerTest, AFileInItsOwnOrderKeepsItWhenExtended) {
  // The keys are not sorted and there are stray spaces. The order must survive the rewrite, the
  // spaces must not.
  writeFile(R"({"zeta:still:2024-03-05T14:07:09.000":"z1", "alpha:raw:2024-03-05T14:07:09.000" : "a1"})");
  auto ledger = makeLedger();
  EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("alpha"), BackupPartKind::raw, march5)), QStringLiteral("a1"));
  test::runTask(ledger->put(QStringLiteral("mid"), BackupPartKind::video, march5, QStringLiteral("m1")));
  // A new value for a present key keeps its place.
  test::runTask(ledger->put(QStringLiteral("zeta"), BackupPartKind::still, march5, QStringLiteral("z2")));
  test::runTask(ledger->flush());
  EXPECT_EQ(fileBytes(), QByteArray(R"({"zeta:still:2024-03-05T14:07:09.000":"z2",)"
                                    R"("alpha:raw:2024-03-05T14:07:09.000":"a1",)"
                                    R"("mid:video:2024-03-05T14:07:09.000":"m1"})"));
}

// Whatever is not one object of strings reads as an empty ledger, is not read again,
// and is replaced at the next write.
TEST_F(BackupChecksumLedgerTest, AnUnreadableFileIsEmptyAndReplacedAtTheNextWrite) {
  // In order: a number as value, a nested object beside a good entry, an array, a missing closing
  // brace, plain text, and nothing at all. The second case shows that one bad value discards the
  // good entry too.
  const QByteArray stored[] = {
      R"({"ABC:still:2024-03-05T14:07:09.000": 12})",
      R"({"ABC:still:2024-03-05T14:07:09.000": "a", "b": {"c": "d"}})",
      R"(["ABC:still:2024-03-05T14:07:09.000"])",
      R"({"ABC:still:2024-03-05T14:07:09.000": "a")",
      "not json",
      "",
  };
  for (const QByteArray& text : stored) {
    SCOPED_TRACE(text.toStdString());
    writeFile(text);
    auto ledger = makeLedger();
    EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("ABC"), BackupPartKind::still, march5)), std::nullopt);
    // Now the file is valid, but the ledger has already taken it as empty. The lookup below still
    // finds nothing, which proves there is no second read.
    writeFile(R"({"ABC:still:2024-03-05T14:07:09.000":"late"})");
    EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("ABC"), BackupPartKind::still, march5)), std::nullopt);
    test::runTask(ledger->put(QStringLiteral("N"), BackupPartKind::still, march5, QStringLiteral("n")));
    test::runTask(ledger->flush());
    // Neither the first text nor the "late" entry is merged in: the write replaces the whole file
    // with what is in memory.
    EXPECT_EQ(fileBytes(), QByteArray(R"({"N:still:2024-03-05T14:07:09.000":"n"})"));
  }
}

TEST_F(BackupChecksumLedgerTest, SizeOrRecomputesWhatIsNoSizeAndStoresNoNone) {
  writeFile(R"({"size:A:still:2024-03-05T14:07:09.000":"12x","size:B:still:2024-03-05T14:07:09.000":"-3"})");
  auto ledger = makeLedger();
  int asked = 0;
  std::optional<qint64> answer = 77;
  // Captures by reference, so asked counts across all calls and a later change of answer takes
  // effect without a new compute.
  PartSizeCompute compute = [&] {
    ++asked;
    return ready(answer);
  };
  EXPECT_EQ(test::runTask(ledger->getSize(QStringLiteral("A"), BackupPartKind::still, march5)), std::nullopt);
  EXPECT_EQ(test::runTask(ledger->getSize(QStringLiteral("B"), BackupPartKind::still, march5)), std::nullopt);
  // The stored "12x" is no size, so this call computes 77 and stores it. The next call finds it,
  // and asked stays at 1.
  EXPECT_EQ(test::runTask(sizeOr(*ledger, QStringLiteral("A"), BackupPartKind::still, march5, compute)), 77);
  EXPECT_EQ(test::runTask(sizeOr(*ledger, QStringLiteral("A"), BackupPartKind::still, march5, compute)), 77);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(test::runTask(ledger->getSize(QStringLiteral("A"), BackupPartKind::still, march5)), 77);

  // From here compute has no answer. Nothing is stored for C, so both calls ask again, which takes
  // asked from 1 to 3.
  answer.reset();
  EXPECT_EQ(test::runTask(sizeOr(*ledger, QStringLiteral("C"), BackupPartKind::raw, march5, compute)), std::nullopt);
  EXPECT_EQ(test::runTask(sizeOr(*ledger, QStringLiteral("C"), BackupPartKind::raw, march5, compute)), std::nullopt);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(ledger->pendingChanges(), 1);  // the one size of A
}

TEST_F(BackupChecksumLedgerTest, ClearForgetsWithoutReadingAgainEvenWhenTheDeleteFails) {
  for (const bool deletable : {true, false}) {
    SCOPED_TRACE(deletable);
    // The path may hold a file or a folder from an earlier pass; one of these two lines removes
    // whichever it is.
    QFile::remove(path());
    QDir(path()).removeRecursively();
    writeFile(R"({"A:still:2024-03-05T14:07:09.000":"a"})");
    auto ledger = makeLedger();
    EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("A"), BackupPartKind::still, march5)), QStringLiteral("a"));
    if (!deletable) {
      // A folder with something in it stands where the file was: the delete fails.
      QFile::remove(path());
      ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral("/inside")));
    }
    test::runTask(ledger->clear());
    // QFile::exists() is true for a folder as well, so it shows that the blocking folder is still
    // there.
    EXPECT_EQ(QFile::exists(path()), !deletable);
    // The same entry is put back on disk. The lookup below must miss it, since a cleared ledger
    // counts as already read.
    if (deletable) writeFile(R"({"A:still:2024-03-05T14:07:09.000":"a"})");
    EXPECT_EQ(test::runTask(ledger->get(QStringLiteral("A"), BackupPartKind::still, march5)), std::nullopt);
    EXPECT_EQ(ledger->pendingChanges(), 0);
  }
}

TEST_F(BackupChecksumLedgerTest, AFailedWriteKeepsTheCountAndTheNextChangeWritesAgain) {
  // Permissions do not stop root: a folder at the file's path does.
  ASSERT_TRUE(QDir().mkpath(path()));
  auto ledger = makeLedger();
  for (int i = 0; i < 25; ++i)
    test::runTask(ledger->put(QStringLiteral("a%1").arg(i), BackupPartKind::still, march5, checksum(i)));
  // The 25th change tried to write and failed, so the count was not reset. The flush below fails
  // the same way and also leaves it at 25.
  EXPECT_EQ(ledger->pendingChanges(), 25);
  test::runTask(ledger->flush());
  EXPECT_EQ(ledger->pendingChanges(), 25);
  ASSERT_TRUE(QDir(path()).removeRecursively());

  // The count is already past the limit, so this 26th change writes at once instead of waiting for
  // 25 new ones.
  test::runTask(ledger->put(QStringLiteral("a25"), BackupPartKind::still, march5, checksum(25)));
  EXPECT_EQ(ledger->pendingChanges(), 0);
  const std::optional<ledger_file::Entries> written = ledger_file::parse(fileBytes());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 26);
  EXPECT_EQ(written->first().first, QStringLiteral("a0:still:2024-03-05T14:07:09.000"));
  EXPECT_EQ(written->last().first, QStringLiteral("a25:still:2024-03-05T14:07:09.000"));
}

TEST_F(BackupChecksumLedgerTest, FlushWritesOnlyWhenChangesArePending) {
  auto ledger = makeLedger();
  test::runTask(ledger->flush());
  EXPECT_FALSE(QFile::exists(path()));
  test::runTask(ledger->put(QStringLiteral("A"), BackupPartKind::still, march5, QStringLiteral("a")));
  test::runTask(ledger->flush());
  ASSERT_TRUE(QFile::exists(path()));
  // The file is deleted to make a needless write visible: with nothing pending, the second flush
  // must not bring it back.
  QFile::remove(path());
  test::runTask(ledger->flush());
  EXPECT_FALSE(QFile::exists(path()));
}

// Changes from several callers at once: each is in the map before any disk work, and
// the file that ends up written holds them all.
TEST_F(BackupChecksumLedgerTest, ChangesOfCallersInTurnAllReachTheFile) {
  auto ledger = makeLedger();
  std::vector<std::unique_ptr<test::Started<void>>> started;
  // All 60 puts are started before the test waits for any to finish. That passes the limit of 25
  // twice, so writes can fall due while other changes are still coming in.
  for (int i = 0; i < 60; ++i)
    started.push_back(std::make_unique<test::Started<void>>(
        ledger->put(QStringLiteral("c%1").arg(i), BackupPartKind::video, march5, checksum(i))));
  ASSERT_TRUE(test::waitUntil([&] {
    for (const auto& s : started)
      if (!s->done()) return false;
    return true;
  }));
  // Writes whatever the last automatic write did not cover. The order is then that of the starts,
  // so entry i holds checksum(i).
  test::runTask(ledger->flush());
  const std::optional<ledger_file::Entries> written = ledger_file::parse(fileBytes());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 60);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(written->at(i).second, checksum(i));
  EXPECT_EQ(ledger->pendingChanges(), 0);
}

}  // namespace
}  // namespace lk
