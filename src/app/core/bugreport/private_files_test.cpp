/*
 * Runs the folder functions against real folders, links and files in a temporary directory and
 * reads the resulting modes back from disk. The second test points the runtime and cache variables
 * into that directory, so the choice between the two places can be seen from the returned path.
 */
#include "core/bugreport/private_files.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.h"

namespace lk {
namespace {

// Uses lstat, so a link would report its own bits, not its target's. A failed lstat gives 0, which
// matches none of the modes expected here.
unsigned modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(OwnPrivateFolder, MakesOrTightensAFolderAndRefusesALinkInItsPlace) {
  test::TempDir dir;
  EXPECT_TRUE(ensureOwnPrivateFolder(dir.file("new")));
  EXPECT_EQ(modeOf(dir.file("new")), 0700u);
  ASSERT_TRUE(QDir().mkpath(dir.file("open")));
  // These flags make mode 0705, so the 0700 seen afterwards proves that the existing folder was
  // changed.
  ASSERT_TRUE(QFile::setPermissions(
      dir.file("open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
  EXPECT_TRUE(ensureOwnPrivateFolder(dir.file("open")));
  EXPECT_EQ(modeOf(dir.file("open")), 0700u);

  // A link planted where the folder goes is neither followed nor changed.
  ASSERT_TRUE(QDir().mkpath(dir.file("target")));
  ASSERT_TRUE(QFile::setPermissions(
      dir.file("target"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
  // The target is a folder of the same user, so the refusal comes from the link itself and not
  // from ownership.
  ASSERT_TRUE(QFile::link(dir.file("target"), dir.file("planted")));
  EXPECT_FALSE(ensureOwnPrivateFolder(dir.file("planted")));
  EXPECT_EQ(modeOf(dir.file("target")), 0705u);
  // A file, a missing parent, no path.
  QFile file(dir.file("file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(ensureOwnPrivateFolder(dir.file("file")));
  EXPECT_FALSE(ensureOwnPrivateFolder(dir.file("missing/child")));
  EXPECT_FALSE(ensureOwnPrivateFolder(QString()));
}

TEST(OwnPrivateFolder, UserFolderGoesUnderTheRuntimeFolderElseTheCache) {
  test::TempDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.file("run")));
  // Qt expects the runtime folder to have mode 0700, so the test sets that explicitly.
  ASSERT_TRUE(QFile::setPermissions(dir.file("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.file("run")));
  // This folder does not exist yet; the fallback has to create it before the folder inside it.
  qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.file("cache")));
  EXPECT_EQ(userPrivateFolder("larkspen"), dir.file("run/larkspen"));
  EXPECT_EQ(modeOf(dir.file("run/larkspen")), 0700u);
  // Someone else's link at the runtime name: the cache folder instead.
  ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
  ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("run/other")));
  EXPECT_EQ(userPrivateFolder("other"), dir.file("cache/other"));
  EXPECT_EQ(modeOf(dir.file("cache/other")), 0700u);
  EXPECT_EQ(userPrivateFolder("a/b"), QString());
  EXPECT_EQ(userPrivateFolder(".."), QString());
  qputenv("XDG_RUNTIME_DIR", runtime);
  qputenv("XDG_CACHE_HOME", cache);
  // qgetenv gives an empty array for an unset variable, so an empty saved value is turned back
  // into no variable at all.
  if (runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
  if (cache.isEmpty()) qunsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace lk
