#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace lk {

// A location as the router reads it: the path (segments kept percent-encoded, so an
// encoded "/" stays inside its segment) and the query, decoded pair by pair. A
// fragment is dropped.
struct RouteLocation {
  QString path;                              // "/" or "/a/b", no trailing slash
  QList<std::pair<QString, QString>> query;  // decoded keys and values, in order

  // The first value of key, none when absent.
  std::optional<QString> queryValue(const QString& key) const;
  // The path's segments, still encoded ("/" gives none).
  QStringList segments() const;

  static RouteLocation parse(const QString& location);
};

// One path segment or query value as AppRoutes inserts it: everything but the
// unreserved characters and ":" is percent-encoded (a local-file id keeps its "local:").
QString encodeRouteComponent(const QString& value);
// The inverse, for path parameters and query parts.
QString decodeRouteComponent(const QString& encoded);

}  // namespace lk
