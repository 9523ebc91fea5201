#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "core/bugreport/breadcrumb_trail.h"

namespace lk {

// The router's navigation events as crumbs (area "nav"). The route name is the
// route's settings name; a route without one is written "<unnamed>".
class BugReportNavigatorObserver {
public:
  explicit BugReportNavigatorObserver(std::shared_ptr<BreadcrumbTrail> trail) : trail_(std::move(trail)) {}

  void didPush(const std::optional<QString>& routeName);
  void didPop(const std::optional<QString>& routeName);
  void didReplace(const std::optional<QString>& newRouteName);

private:
  void add(const QString& verb, const std::optional<QString>& routeName);

  std::shared_ptr<BreadcrumbTrail> trail_;
};

}  // namespace lk
