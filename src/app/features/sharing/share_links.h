#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "core/network/connection_profile.h"

namespace lk {

// A pasted share link: the NAS origin it names and the share's token.
struct ParsedShareLink {
  QString origin;
  QString token;
  bool operator==(const ParsedShareLink&) const = default;
};

// Trimmed; http or https with a host; the path exactly "/s/" + [A-Za-z0-9_-]+ (query
// and fragment ignored). The origin keeps a port that is not the scheme's default.
std::optional<ParsedShareLink> parseShareLink(const QString& text);

// Where a NAS can be reached from anywhere: its custom domain when that route is
// usable, else its tunnel, else none (none without a profile too).
std::optional<QString> publicBaseOf(const std::optional<ConnectionProfile>& profile);

// "image", "video", "audio", "pdf", "text" or "none" by the name's extension.
QString shareKindForName(const QString& name);
// Whether the NAS keeps a web-size copy of such a picture.
bool shareHasWebCopy(const QString& name);

// base + "/s/" + token; none without a base or for a token that cannot be one path
// segment.
std::optional<QString> shareLinkUrl(const std::optional<QString>& base, const QString& token);

// The base of URLs that leave the application: the link's own origin; else the public
// share base, except that a P2P loopback session base means nothing outside the
// application, so the NAS's public base (read now) stands in, none when it has none.
std::optional<QString> shareLaunchBase(const std::optional<QString>& origin, const QString& publicShareBase,
                                       const std::function<std::optional<QString>()>& nasPublicBase);

// base + "/api/v1/shares/" + token + suffix ("/content", "/web"), then the query: the
// given pairs in order and "st" last when a non-empty pass is given, each value encoded
// as a query component; none without a base or for a token that cannot be one path
// segment.
std::optional<QString> shareApiUrl(const std::optional<QString>& base, const QString& token, const QString& suffix,
                                   const std::optional<QString>& shareToken,
                                   const QList<QPair<QString, QString>>& query = {});

// The desktop's share sheet is the mail composer: "mailto:" with the subject and the
// text as the body, each percent-encoded.
QUrl shareMailtoUrl(const QString& text, const QString& subject);

}  // namespace lk
