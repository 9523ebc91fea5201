#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk::test {
namespace {

// A checkout deep in a home folder must not push bus and keyring sockets past the
// Unix limit: socket folders sit right under the temp folder, private to the user.
TEST(SocketDir, ShortPrivateAndRemoved) {
  QString path;
  {
    const SocketDir dir(QStringLiteral("dbus-0123456789"));
    path = dir.path();
    EXPECT_LE(QFile::encodeName(path + QStringLiteral("/dbus-0123456789")).size(), SocketDir::kMaxSocketPath);
    const QFileInfo info(path);
    ASSERT_TRUE(info.isDir());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(path.startsWith(QDir::tempPath()));
  }
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(SocketDir, SocketPathTooLongFailsClearly) {
  try {
    const SocketDir dir(QString(120, u'x'));
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("more than a Unix socket allows"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace lk::test
