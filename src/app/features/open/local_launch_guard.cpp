#include "features/open/local_launch_guard.h"

#include <QSet>
#include <QStringList>
#include <QUrl>

namespace lk {

namespace {

const QSet<QString>& launchableExtensions() {
  static const QSet<QString> extensions = [] {
    const QStringList list = QString::fromLatin1(
                                 "txt md csv log pdf docx xlsx pptx odt ods odp epub jpg jpeg png gif webp bmp tif "
                                 "tiff heic heif avif mp3 flac wav m4a aac ogg opus wma mp4 mkv mov avi webm m4v "
                                 "mpg mpeg wmv")
                                 .split(QLatin1Char(' '));
    return QSet<QString>(list.cbegin(), list.cend());
  }();
  return extensions;
}

// Control characters, zero-width and direction marks, bidi embeddings, overrides and
// isolates, the byte-order mark, and ":" (a stream or drive separator elsewhere).
bool isUnsafeUnit(char16_t c) {
  return c <= 0x001F || c == 0x007F || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || c == u':';
}

}  // namespace

bool isLaunchBlocked(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  if (!parsed.isValid()) return false;
  if (parsed.scheme() != QLatin1String("file")) return false;
  // By hand on the encoded form: QUrl::toLocalFile takes "//host/..." as a share and
  // decodes "%2F" into a separator, both of which change which file is meant.
  if (parsed.hasQuery() || parsed.hasFragment() || !parsed.authority(QUrl::FullyEncoded).isEmpty()) return true;
  QStringList segments;
  for (const QString& segment : parsed.path(QUrl::FullyEncoded).split(QLatin1Char('/'))) {
    if (segment.contains(QLatin1String("%2F"), Qt::CaseInsensitive)) return true;
    segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
  }
  return !isLaunchableFileName(segments.join(QLatin1Char('/')));
}

bool isLaunchableFileName(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  QString name = path.mid(cut + 1);
  for (const QChar c : name)
    if (isUnsafeUnit(c.unicode())) return false;
  while (!name.isEmpty() && (name.back() == QLatin1Char(' ') || name.back() == QLatin1Char('.'))) name.chop(1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return launchableExtensions().contains(name.mid(dot + 1).toLower());
}

}  // namespace lk
