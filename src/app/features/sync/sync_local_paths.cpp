/*
 * Turns a sync root and a relative path from the NAS into the local path to work on.
 * safeSyncTarget() first checks the path as text, then resolves the root, then walks the parents
 * from the top down with lstat, which reports a link itself instead of following it. The last name
 * is just joined on, so the target need not exist.
 */
#include "features/sync/sync_local_paths.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include "core/identity/delete_guard.h"

namespace lk {

bool isPlainSyncPath(const QString& relativePath) {
  if (relativePath.isEmpty() || relativePath.startsWith(u'/')) return false;
  if (relativePath.endsWith(QLatin1String(".sync-tmp"))) return false;
  // A zero character would end the C string given to lstat early, and a shorter path than the
  // named one would be checked.
  if (relativePath.contains(QChar(0))) return false;
  const QStringList segments = relativePath.split(u'/');
  for (const QString& segment : segments)
    if (segment.isEmpty() || segment == u'.' || segment == QLatin1String("..")) return false;
  return true;
}

QString joinSyncPath(const QString& root, const QString& relativePath) {
  return root.endsWith(u'/') ? root + relativePath : root + u'/' + relativePath;
}

QString canonicalSyncRoot(const QString& root) {
  const std::optional<QString> canonical = canonicalPathOrNull(root);
  if (!canonical) throw SyncPathError(root + QStringLiteral(": the sync folder cannot be found"));
  return *canonical;
}

QString safeSyncTarget(const QString& root, const QString& relativePath, bool createParents) {
  if (!isPlainSyncPath(relativePath))
    throw SyncPathError(QStringLiteral("\"") + relativePath +
                        QStringLiteral("\" is not a path inside the sync folder"));
  QString folder = canonicalSyncRoot(root);
  const QStringList segments = relativePath.split(u'/');
  // Stops before the last segment: "a/b/c.txt" checks a and then a/b, while "c.txt" checks no
  // parent at all.
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    folder = joinSyncPath(folder, segments[i]);
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat status {};
    if (::lstat(encoded.constData(), &status) != 0) {
      const int error = errno;
      if (error != ENOENT || !createParents)
        throw SyncPathError(folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
      // EEXIST is accepted because something else may have made the name since the first lstat.
      // The second lstat then tells whether it is a folder.
      if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
        throw SyncPathError(folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
      if (::lstat(encoded.constData(), &status) != 0)
        throw SyncPathError(folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISLNK(status.st_mode))
      throw SyncPathError(folder + QStringLiteral(" is a link, which may lead outside the sync folder"));
    if (!S_ISDIR(status.st_mode)) throw SyncPathError(folder + QStringLiteral(" is not a folder"));
  }
  return joinSyncPath(folder, segments.last());
}

}  // namespace lk
