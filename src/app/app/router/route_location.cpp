/*
 * Splits a location into a path and decoded query pairs, and converts single components to and
 * from percent-encoding. The path is kept encoded, so a caller of segments() still has to decode
 * each part.
 */
#include "app/router/route_location.h"

#include <QUrl>

namespace lk {

namespace {
// In a query "+" stands for a space; AppRoutes writes a "+" as "%2B".
QString decodeQueryPart(QString part) { return decodeRouteComponent(part.replace(QLatin1Char('+'), QLatin1Char(' '))); }
}  // namespace

std::optional<QString> RouteLocation::queryValue(const QString& key) const {
  // With a repeated key the first value wins.
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

QStringList RouteLocation::segments() const {
  QStringList parts = path.split(QLatin1Char('/'));
  parts.removeFirst();  // before the leading "/"
  // "/" splits into two empty parts and has no segments, while "/files/a" gives "files" and "a".
  if (parts.size() == 1 && parts.first().isEmpty()) return {};
  return parts;
}

RouteLocation RouteLocation::parse(const QString& location) {
  QString rest = location;
  // The fragment is cut first, so a "?" behind "#" starts no query.
  const qsizetype hash = rest.indexOf(QLatin1Char('#'));
  if (hash >= 0) rest.truncate(hash);
  RouteLocation parsed;
  const qsizetype mark = rest.indexOf(QLatin1Char('?'));
  QString path = mark >= 0 ? rest.left(mark) : rest;
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  parsed.path = path;
  if (mark >= 0) {
    const QStringList pairs = rest.mid(mark + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      const QString key = eq >= 0 ? pair.left(eq) : pair;
      const QString value = eq >= 0 ? pair.mid(eq + 1) : QString();
      // Decoded only after splitting, so an encoded "&" or "=" stays part of its value.
      parsed.query.append({decodeQueryPart(key), decodeQueryPart(value)});
    }
  }
  return parsed;
}

QString encodeRouteComponent(const QString& value) {
  // The colon is exempt from encoding, which keeps "local:ab12" readable in a path.
  return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral(":")));
}

QString decodeRouteComponent(const QString& encoded) { return QUrl::fromPercentEncoding(encoded.toUtf8()); }

}  // namespace lk
