/*
 * Reads, classifies and builds the addresses of share links, without any state. parseShareLink()
 * takes apart the "/s/" form that shareLinkUrl() puts together, and publicBaseOf() and
 * shareLaunchBase() choose the base such an address starts with. The builders return no value
 * rather than a broken address when the base or a usable token is missing. The kind and web copy
 * answers rest on the file name alone, not on the content.
 */
#include "features/sharing/share_links.h"

#include <QRegularExpression>

#include <array>

#include "core/http/http_request.h"
#include "core/network/endpoint_race.h"
#include "features/open/handoff_url.h"

namespace lk {

namespace {

// Takes what follows the last dot, in lower case: "a.b.mkv" gives "mkv", "x." and "noext" give
// nothing, and ".hidden" gives "hidden".
QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// Compares exactly, so the extension must already be in lower case, as extensionOf() returns it.
bool oneOf(const QString& ext, std::initializer_list<const char*> list) {
  for (const char* item : list)
    if (ext == QLatin1String(item)) return true;
  return false;
}

QString trimmedBase(QString base) {
  while (base.endsWith(u'/')) base.chop(1);
  return base;
}

}  // namespace

std::optional<ParsedShareLink> parseShareLink(const QString& text) {
  // Strict mode rejects a malformed address where the tolerant one would try to repair it.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  static const QRegularExpression pattern(QStringLiteral("^/s/([A-Za-z0-9_-]+)$"));
  // Matched in encoded form, so an escaped slash stays "%2F" and fails on the percent sign instead
  // of turning into a path separator.
  const QRegularExpressionMatch match = pattern.match(url.path(QUrl::FullyEncoded));
  if (!match.hasMatch()) return std::nullopt;
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl gives an IPv6 host without its brackets; they must return, or "::1" and port 8080 would
  // run together.
  if (host.contains(u':')) host = u'[' + host + u']';
  QString origin = scheme + QLatin1String("://") + host;
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  if (url.port() != -1 && url.port() != defaultPort) origin += u':' + QString::number(url.port());
  return ParsedShareLink{origin, match.captured(1)};
}

std::optional<QString> publicBaseOf(const std::optional<ConnectionProfile>& profile) {
  if (!profile) return std::nullopt;
  if (auto domain = customDomainUrl(*profile)) return domain;
  return cloudflareUrl(*profile);
}

QString shareKindForName(const QString& name) {
  const QString ext = extensionOf(name);
  if (ext.isEmpty()) return QStringLiteral("none");
  if (oneOf(ext, {"jpg",  "jpeg", "jpe", "jfif", "png", "gif", "tif", "tiff", "webp", "heic",
                  "heif", "avif", "bmp", "jxl",  "jp2", "psd", "psb", "dng",  "raw",  "cr2",
                  "cr3",  "nef",  "arw", "raf",  "rw2", "orf", "pef", "srw",  "hif"}))
    return QStringLiteral("image");
  if (oneOf(ext, {"mp4", "m4v", "mov", "mkv", "webm", "avi", "3gp"})) return QStringLiteral("video");
  if (oneOf(ext, {"mp3", "wav", "ogg", "m4a", "flac", "aac"})) return QStringLiteral("audio");
  if (ext == QLatin1String("pdf")) return QStringLiteral("pdf");
  if (oneOf(ext, {"txt", "log"})) return QStringLiteral("text");
  return QStringLiteral("none");
}

// A subset of the image list above: "bmp" and "cr3" are images without a web copy. An extension
// added here belongs in that list too, or asksPhotoSize() will not see it as an image.
bool shareHasWebCopy(const QString& name) {
  return oneOf(extensionOf(name), {"jpg", "jpeg", "png", "gif", "tif", "tiff", "webp", "heic", "heif", "avif", "dng",
                                   "cr2", "nef", "arw", "pef"});
}

std::optional<QString> shareLinkUrl(const std::optional<QString>& base, const QString& token) {
  // A token such as ".." is refused because it would change the path; one such as "a/b?" is
  // encoded into a single segment.
  if (!base || !isPathSegment(token)) return std::nullopt;
  return trimmedBase(*base) + QStringLiteral("/s/") + pathSegment(token);
}

std::optional<QString> shareLaunchBase(const std::optional<QString>& origin, const QString& publicShareBase,
                                       const std::function<std::optional<QString>()>& nasPublicBase) {
  if (origin) return origin;
  // The NAS is asked for its public base only in this case, at the moment of the call.
  if (isP2pSessionBase(publicShareBase)) return nasPublicBase ? nasPublicBase() : std::nullopt;
  return publicShareBase;
}

std::optional<QString> shareApiUrl(const std::optional<QString>& base, const QString& token, const QString& suffix,
                                   const std::optional<QString>& shareToken,
                                   const QList<QPair<QString, QString>>& query) {
  if (!base || !isPathSegment(token)) return std::nullopt;
  QString url = trimmedBase(*base) + QStringLiteral("/api/v1/shares/") + pathSegment(token) + suffix;
  QStringList pairs;
  // Only the value is encoded, so keys must be plain query text already. The suffix above is
  // likewise added as given, with its own leading slash.
  for (const auto& [key, value] : query) pairs.append(key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
  if (shareToken && !shareToken->isEmpty())
    pairs.append(QStringLiteral("st=") + QString::fromLatin1(QUrl::toPercentEncoding(*shareToken)));
  if (!pairs.isEmpty()) url += u'?' + pairs.join(u'&');
  return url;
}

QUrl shareMailtoUrl(const QString& text, const QString& subject) {
  // Without the encoding an "&" in the file name would end the subject and start another mail
  // field.
  const QString address = QStringLiteral("mailto:?subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject)) +
                          QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(text));
  return QUrl(address, QUrl::StrictMode);
}

}  // namespace lk
