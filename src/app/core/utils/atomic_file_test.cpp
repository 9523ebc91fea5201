#include "core/utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace lk {
namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct AtomicFile : ::testing::Test {
  test::TempDir temp;
  QString target = temp.file("state.json");
};

TEST_F(AtomicFile, WritesANewFileOrReplacesTheOldOneWithItsPermissions) {
  writeFileAtomically(target, "{\"a\":1}");
  EXPECT_EQ(readAll(target), "{\"a\":1}");
  EXPECT_EQ(modeOf(target), 0600u);

  // The old file is replaced, permissions included; an empty content is a content.
  ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
  writeFileAtomically(target, QByteArray(100000, 'x'), 0640);
  EXPECT_EQ(readAll(target), QByteArray(100000, 'x'));
  EXPECT_EQ(modeOf(target), 0640u);
  writeFileAtomically(target, QByteArray());
  EXPECT_TRUE(QFile::exists(target));
  EXPECT_EQ(readAll(target), QByteArray());
  EXPECT_EQ(entries(temp.path()), QStringList{"state.json"}) << "no temporary file is left";
}

// Whatever step fails, the old file stands as it was, nothing else is left behind,
// and the error names the file and the system's reason.
TEST_F(AtomicFile, AFailureLeavesTheOldFileAndNoTemporary) {
  writeFileAtomically(target, "old");

  // Half-way through writing the bytes.
  try {
    const test::FileSizeLimit limit(16);
    writeFileAtomically(target, QByteArray(4096, 'n'));
    ADD_FAILURE() << "the write did not fail";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.path(), target);
    EXPECT_EQ(e.error(), EFBIG);
    EXPECT_NE(std::string(e.what()).find(target.toStdString()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
  }
  EXPECT_EQ(readAll(target), "old");
  EXPECT_EQ(entries(temp.path()), QStringList{"state.json"});

  // At the rename: the target's place is taken by a folder.
  const QString folder = temp.file("taken");
  ASSERT_TRUE(QDir().mkpath(folder + "/inside"));
  EXPECT_THROW(writeFileAtomically(folder, "new"), FileWriteError);
  EXPECT_EQ(entries(folder), QStringList{"inside"});
  EXPECT_EQ(entries(temp.path()), (QStringList{"state.json", "taken"}));

  // Before anything is created: the folder is missing.
  EXPECT_THROW(writeFileAtomically(temp.file("missing/state.json"), "new"), FileWriteError);
  EXPECT_EQ(entries(temp.path()), (QStringList{"state.json", "taken"}));
}

TEST_F(AtomicFile, ACorruptFileIsKeptAsideUnderANameNotYetTaken) {
  const QDateTime now(QDate(2026, 3, 5), QTime(15, 7, 9), QTimeZone(3600));
  EXPECT_EQ(keepCorruptCopy(target, now), QString());  // nothing to keep

  writeFileAtomically(target, "first");
  EXPECT_EQ(keepCorruptCopy(target, now), target + ".corrupt-20260305T140709Z");
  writeFileAtomically(target, "second");
  EXPECT_EQ(keepCorruptCopy(target, now), target + ".corrupt-20260305T140709Z-2");
  EXPECT_EQ(readAll(target + ".corrupt-20260305T140709Z"), "first");
  EXPECT_EQ(readAll(target + ".corrupt-20260305T140709Z-2"), "second");
  EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
}  // namespace lk
