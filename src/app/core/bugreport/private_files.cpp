#include "core/bugreport/private_files.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <cerrno>

namespace lk {

bool ensurePrivateFolder(const QString& base, const QString& relativePath) {
  if (!QDir().mkpath(base)) return false;
  QString path = base;
  const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
  for (const QString& part : parts) {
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

}  // namespace lk
