/*
 * Writes the router's events to the breadcrumb trail as a verb and a route name, so pushing
 * "/files" gives "push /files". The three events share add, which fills in a missing name.
 */
#include "core/bugreport/bug_report_navigator_observer.h"

namespace lk {

void BugReportNavigatorObserver::add(const QString& verb, const std::optional<QString>& routeName) {
  // A name that is present but empty is kept as it is.
  const QString name = routeName ? *routeName : QStringLiteral("<unnamed>");
  trail_->add(Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("nav"), verb + u' ' + name));
}

void BugReportNavigatorObserver::didPush(const std::optional<QString>& routeName) {
  add(QStringLiteral("push"), routeName);
}

void BugReportNavigatorObserver::didPop(const std::optional<QString>& routeName) {
  add(QStringLiteral("pop"), routeName);
}

void BugReportNavigatorObserver::didReplace(const std::optional<QString>& newRouteName) {
  add(QStringLiteral("replace"), newRouteName);
}

}  // namespace lk
