/*
 * Drives the log store against real files in a temporary folder and reads them back byte for byte.
 * Since append() returns before anything is written, the tests await flush() before they look at
 * the files. Line sizes are chosen around the rotation limit, so the file in which a line lands
 * shows how the size counter moved.
 */
#include "core/bugreport/file_log_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.h"

namespace lk {
namespace {

using test::runTask;

// A file that cannot be opened reads as empty, so a test that must tell the two apart checks for
// existence separately.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

using test::writeFile;

// Keeps only the permission bits. If stat() fails the result is 0, which matches none of the
// expected modes.
unsigned mode(const QString& path) {
  struct stat info {};
  ::stat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 0777;
}

// A line whose UTF-8 form with its line feed has exactly n bytes.
QString lineOfBytes(qsizetype n, char fill = 'x') { return QString(n - 1, QLatin1Char(fill)); }

class FileLogStoreTest : public ::testing::Test {
protected:
  test::TempDir dir;
};

TEST_F(FileLogStoreTest, RotatesBeforeALineWouldPassTheLimit) {
  FileLogStore store(dir.path());
  EXPECT_TRUE(runTask(store.openAndRotate()).isEmpty());
  const QString big = lineOfBytes(262100);
  store.append(big);
  // 262100 + 100 = 262200 bytes would pass 262144, so this line starts the new file.
  store.append(lineOfBytes(100, 'y'));
  runTask(store.flush());
  EXPECT_EQ(readFile(store.previousPath()).size(), 262100);
  EXPECT_EQ(readFile(store.currentPath()), lineOfBytes(100, 'y').toUtf8() + '\n');
}

TEST_F(FileLogStoreTest, OversizedLineIsWrittenAfterARotationAndTheNextRotatesAgain) {
  FileLogStore store(dir.path());
  runTask(store.openAndRotate());
  store.append(QStringLiteral("small"));
  const QString huge = lineOfBytes(300000, 'h');
  // 6 bytes are on file, so this line rotates them away and then goes whole into the empty file.
  store.append(huge);
  runTask(store.flush());
  EXPECT_EQ(readFile(store.previousPath()), QByteArray("small\n"));
  EXPECT_EQ(readFile(store.currentPath()).size(), 300000);

  store.append(QStringLiteral("next"));
  runTask(store.flush());
  EXPECT_EQ(readFile(store.previousPath()).size(), 300000);
  EXPECT_EQ(readFile(store.currentPath()), QByteArray("next\n"));
}

TEST_F(FileLogStoreTest, AFailedWriteLeavesTheCounterAsItWas) {
  FileLogStore store(dir.path(), 100);
  runTask(store.openAndRotate());
  store.append(lineOfBytes(40, 'a'));
  // Once this is done, the next append falls into a later batch, for which the worker opens the
  // file by name again and meets the missing folder.
  runTask(store.flush());
  ASSERT_TRUE(QDir(store.folder()).removeRecursively());
  store.append(lineOfBytes(40, 'b'));  // lost: the folder is gone
  runTask(store.flush());
  ASSERT_TRUE(QDir().mkpath(store.folder()));
  // Had the lost line been counted, this one would already make 120 and rotate.
  store.append(lineOfBytes(40, 'c'));  // 40 + 40 fits
  store.append(lineOfBytes(40, 'd'));  // 120 would not: rotates
  runTask(store.flush());
  EXPECT_EQ(readFile(store.previousPath()), lineOfBytes(40, 'c').toUtf8() + '\n');
  EXPECT_EQ(readFile(store.currentPath()), lineOfBytes(40, 'd').toUtf8() + '\n');
}

TEST_F(FileLogStoreTest, KeepsTheOrderOfAppends) {
  FileLogStore store(dir.path());
  runTask(store.openAndRotate());
  QByteArray expected;
  // 8890 bytes in all, far below the limit, so no rotation splits the sequence.
  for (int i = 0; i < 2000; ++i) {
    store.append(QString::number(i));
    expected += QByteArray::number(i) + '\n';
  }
  runTask(store.flush());
  EXPECT_EQ(readFile(store.currentPath()), expected);
}

TEST_F(FileLogStoreTest, OpenReadsTheLastRunAndStartsANewFile) {
  FileLogStore store(dir.path());
  writeFile(store.currentPath(), "a\nb\r\nc\rd\n");
  writeFile(store.previousPath(), "older\n");
  EXPECT_EQ(runTask(store.openAndRotate()),
            (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
  // The older file is replaced and the last run's bytes move over unchanged; the splitting affects
  // only the returned lines.
  EXPECT_EQ(readFile(store.previousPath()), QByteArray("a\nb\r\nc\rd\n"));
  EXPECT_TRUE(QFileInfo::exists(store.currentPath()));
  EXPECT_EQ(readFile(store.currentPath()), QByteArray());
}

TEST_F(FileLogStoreTest, BugReportTreeIsPrivate) {
  FileLogStore store(dir.path());
  runTask(store.openAndRotate());
  store.append(QStringLiteral("one"));
  store.append(lineOfBytes(262144));  // rotates: both files exist
  runTask(store.flush());
  EXPECT_EQ(mode(dir.file(QStringLiteral("bugreports"))), 0700u);
  EXPECT_EQ(mode(store.folder()), 0700u);
  EXPECT_EQ(mode(store.currentPath()), 0600u);
  // Renaming keeps the mode that the file had as the current one.
  EXPECT_EQ(mode(store.previousPath()), 0600u);
}

TEST_F(FileLogStoreTest, OpenFailsOnInvalidUtf8WithoutRotating) {
  FileLogStore store(dir.path());
  // The byte 0xff cannot occur in UTF-8, and one bad line is enough to refuse the whole file.
  const QByteArray bad("{\"ok\":1}\n\xff\xfe broken\n");
  writeFile(store.currentPath(), bad);
  EXPECT_THROW(runTask(store.openAndRotate()), LogStoreError);
  EXPECT_EQ(readFile(store.currentPath()), bad);
  EXPECT_FALSE(QFileInfo::exists(store.previousPath()));
}

TEST_F(FileLogStoreTest, OpenFailsWhenTheFolderCannotBeMade) {
  writeFile(dir.file(QStringLiteral("support")), "a file in the way");
  // The constructor does not touch the disk, so the failure shows only at open.
  FileLogStore store(dir.file(QStringLiteral("support")));
  EXPECT_THROW(runTask(store.openAndRotate()), LogStoreError);
}

TEST_F(FileLogStoreTest, ReadsOnlyTheTailOfAHugeLastRun) {
  FileLogStore store(dir.path());
  QByteArray bytes;
  bytes.reserve(FileLogStore::kMaxReadBackBytes + 1000);
  // A multi-byte character at the cut must not fail the strict decoding.
  while (bytes.size() < FileLogStore::kMaxReadBackBytes + 100) bytes += "\xc3\xa9\xc3\xa9 line\n";
  bytes += "last\n";
  writeFile(store.currentPath(), bytes);
  const QStringList lines = runTask(store.openAndRotate());
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), QStringLiteral("last"));
  // The first line is whole because the piece left at the cut was dropped up to its line feed.
  EXPECT_EQ(lines.first(), QString::fromUtf8("\xc3\xa9\xc3\xa9 line"));
}

// "a\n\nb" keeps its empty middle line, and its last line counts although nothing ends it. In
// "a\r\r\nb\r" a lone CR is followed by a CRLF: two line ends, not three.
TEST(FileLogStoreLines, SplitsAtLfCrAndCrlf) {
  const std::vector<std::pair<QString, QStringList>> cases = {
      {QStringLiteral("a\nb\r\nc\rd\n"), {"a", "b", "c", "d"}},
      {QStringLiteral("a\n\nb"), {"a", "", "b"}},
      {QStringLiteral("a\r\r\nb\r"), {"a", "", "b"}},
      {QString(), {}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(FileLogStore::splitLines(text), lines) << text.toStdString();
}

}  // namespace
}  // namespace lk
