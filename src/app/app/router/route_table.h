#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/router/route_location.h"

namespace lk {

// One route of the table: its path pattern (":name" is a path parameter), the page
// it shows, and for the shell's routes the branch (0 Dashboard, 1 Files, 2 Media,
// 3 Shared, 4 Trash, 5 Settings) and the parent route under it in that branch.
struct RouteDef {
  QString path;
  QString page;
  int branch = -1;  // -1: a top-level route above the shell
  QString parent;   // a child route of a branch: the branch route's path
  // A route that needs an in-memory extra of this kind; without one it redirects (no
  // redirect: the extra is optional, and the page tells its kind itself).
  QString extraKind;
  QString extraRedirect;
  // What the page takes beyond the raw parameters (labels, tab index).
  std::function<QVariantMap(const QHash<QString, QString>& params, const RouteLocation& location,
                            const QVariant& extra)>
      arguments;
};

struct RouteMatch {
  const RouteDef* route = nullptr;
  QHash<QString, QString> params;  // decoded
};

// The shell's branch routes first, then the top-level routes in the order they are
// registered; a location matches the first route whose pattern fits it.
class RouteTable {
public:
  static const RouteTable& app();

  explicit RouteTable(QList<RouteDef> routes);
  const QList<RouteDef>& routes() const { return routes_; }
  // The routes of the shell (branch >= 0) and the top-level ones, in table order.
  QList<const RouteDef*> branchRoutes() const;
  QList<const RouteDef*> topLevelRoutes() const;
  // The route at the root of a branch ("/files" for 1).
  const RouteDef* branchRoot(int branch) const;
  const RouteDef* byPath(const QString& path) const;

  std::optional<RouteMatch> match(const RouteLocation& location) const;

  // The arguments a page receives: the decoded path parameters, the query, and
  // what the route adds (arguments()).
  static QVariantMap pageArguments(const RouteMatch& match, const RouteLocation& location, const QVariant& extra);

private:
  QList<RouteDef> routes_;
};

}  // namespace lk
