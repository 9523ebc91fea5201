/*
 * Makes folders with mode 0700 and tightens existing ones whose permission bits differ. One
 * function walks a relative path below a base, part by part; another handles a single folder
 * through an open descriptor and also demands that the user own it. The name-based functions build
 * a path, pass it to the single-folder one, and return an empty string on failure.
 */
#include "core/bugreport/private_files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace lk {

bool ensurePrivateFolder(const QString& base, const QString& relativePath) {
  if (!QDir().mkpath(base)) return false;
  QString path = base;
  const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    // Parts are checked as the walk reaches them, so "a/../b" has already made a when it returns
    // false.
    if (part == QLatin1String("..") || part == QLatin1String(".")) return false;
    path += u'/' + part;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if ((info.st_mode & 0777) != kPrivateFolderMode && ::chmod(native.constData(), kPrivateFolderMode) != 0) {
      return false;
    }
  }
  return true;
}

bool ensureOwnPrivateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  // O_NOFOLLOW: a link planted at the path is refused, never followed; the checks and
  // the chmod go to the folder that was opened, not to whatever the name holds later.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
  // The umask can also take bits from the mode given to mkdir, so the mode is compared even for a
  // folder just made.
  if (ok && (info.st_mode & 0777) != kPrivateFolderMode) ok = ::fchmod(fd, kPrivateFolderMode) == 0;
  ::close(fd);
  return ok;
}

QString userPrivateFolder(const QString& name) {
  if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String("..")) return {};
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // An empty runtime location or a refused name is no failure yet: the cache is tried next.
  if (!runtime.isEmpty() && ensureOwnPrivateFolder(runtime + u'/' + name)) return runtime + u'/' + name;
  return userPrivateCacheFolder(name);
}

QString userPrivateCacheFolder(const QString& name) {
  if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String("..")) return {};
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  // ensureOwnPrivateFolder makes one level only, so the cache folder has to exist first.
  if (cache.isEmpty() || !QDir().mkpath(cache)) return {};
  const QString folder = cache + u'/' + name;
  return ensureOwnPrivateFolder(folder) ? folder : QString();
}

}  // namespace lk
