/*
 * Builds the names and paths under which offline copies are kept, and converts and probes such
 * paths for the file system. Ids and file names come from outside, so offlineCachePath takes them
 * through offlineCacheIdName and offlineCacheExtension, then checks the finished path again. Text
 * that is unfit as a name is replaced by a hash, which gives the same name for the same input.
 */
#include "features/offline/offline_paths.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <system_error>

#include "core/utils/sha256.h"

namespace lk {

namespace {

bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isPlainId(const QString& id) {
  if (id.isEmpty() || id.size() > 128) return false;
  for (const QChar c : id)
    if (!isAsciiAlnum(c) && c != u'_' && c != u'-') return false;
  return true;
}

QString hashedName(const QString& text) {
  return QStringLiteral("h-") + QString::fromLatin1(Sha256::hashHex(text.toUtf8()).left(32));
}

int defaultPortOf(const QString& scheme) {
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return 80;
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return 443;
  return -1;
}

}  // namespace

QString offlineIndexPath(const QString& root) { return root + QLatin1Char('/') + QLatin1String(kOfflineIndexFileName); }

QString offlineNasDeviceIdFromUrl(const QString& baseUrl) {
  const QUrl url(baseUrl, QUrl::StrictMode);
  const QString fallback = QStringLiteral("default");
  if (!url.isValid() || url.host().isEmpty()) return fallback;
  QString key = url.host();
  const int port = url.port(-1);
  if (port != -1 && port != defaultPortOf(url.scheme().toLower())) key += QLatin1Char('_') + QString::number(port);
  if (key == QLatin1String(".") || key == QLatin1String("..") || key.contains(QLatin1Char('/')) ||
      key.contains(QLatin1Char('\\')) || key.contains(QChar(0)))
    return hashedName(key);
  return key;
}

QString offlineCacheExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Covers both no dot (-1) and a leading dot (0): ".profile" has no extension, while "a.tar.gz"
  // goes on with ".gz".
  if (dot <= 0) return QString();
  const QString extension = name.mid(dot);
  // The length includes the dot, so 2 to 17 means 1 to 16 characters after it; "a." is dropped
  // here.
  if (extension.size() < 2 || extension.size() > 17) return QString();
  for (qsizetype i = 1; i < extension.size(); ++i)
    if (!isAsciiAlnum(extension[i])) return QString();
  return extension;
}

QString offlineCacheIdName(const QString& fileId) { return isPlainId(fileId) ? fileId : hashedName(fileId); }

std::optional<QString> offlineCachePath(const QString& root, const QString& nasKey, const QString& fileId,
                                        const QString& name) {
  const QString folder = QDir::cleanPath(root + QStringLiteral("/offline/") + nasKey);
  const QString path =
      QDir::cleanPath(folder + QLatin1Char('/') + offlineCacheIdName(fileId) + offlineCacheExtension(name));
  // Both sides are cleaned, so ".." parts are already resolved. The added slash matters: without
  // it, "/r/offline/nas2/f1" would pass as inside "/r/offline/nas".
  if (!path.startsWith(folder + QLatin1Char('/'))) return std::nullopt;
  // One step below the folder, never deeper.
  if (path.mid(folder.size() + 1).contains(QLatin1Char('/'))) return std::nullopt;
  return path;
}

std::filesystem::path offlineFsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString offlineFsText(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// With the error code, a failed lookup does not throw but reads as nothing there. A link counts as
// present even when its target is gone.
bool existsNoFollow(const QString& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(offlineFsPath(path), error));
}

// A link to a folder is not a folder here, since the link's own type is tested.
bool isFolderNoFollow(const QString& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(offlineFsPath(path), error));
}

}  // namespace lk
