// The push opener and the panel requests: what the opener reads of the connection,
// the dashboard, the settings and the router.
#include "app/app_graph.h"
#include "app/app_graph_detail.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/network/connection_manager.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {

// Builds the push opener and the panel request object on first use and hands out the same ones
// afterwards. The opener reaches the connection, dashboard, settings and router through callbacks
// that look each service up when called. Those test the life token first, so once the graph's
// scope has ended they give an empty answer, false or a finished task, or do nothing.
QCoro::Task<void> nothingToDo() { co_return; }

}  // namespace

NotificationsPanelRequests& AppGraph::notificationsPanelRequests() {
  if (!notificationsPanel_) notificationsPanel_ = std::make_unique<NotificationsPanelRequests>();
  return *notificationsPanel_;
}

PushOpener& AppGraph::pushOpener() {
  if (pushOpener_) return *pushOpener_;
  TaskScope::Life life = scope_.life();
  PushOpenerDeps d;
  d.timers = c_->timers_.get();
  d.currentNasId = [this, life]() -> std::optional<QString> {
    if (!life || !connectionManager().profile()) return std::nullopt;
    return connectionManager().profile()->deviceId;
  };
  // Looks only at the list the dashboard holds now and loads nothing; an empty list answers false.
  d.dashboardLists = [this, life](const QString& nasId) {
    if (!life) return false;
    for (const NasSummary& nas : dashboard().dashboardController().state().nasList) {
      if (nas.id == nasId) return true;
    }
    return false;
  };
  // A plain function that returns a task, not a coroutine, so no suspended frame relies on its
  // captures. With a co_await in the body, the lambda object would have to outlive the task.
  d.selectNas = [this, life](QString nasId) -> QCoro::Task<void> {
    if (!life) return nothingToDo();
    return dashboard().dashboardController().selectNas(std::move(nasId));
  };
  // Empty, not false, after the scope has ended, which keeps "unknown" apart from "not an admin".
  d.isAdminRole = [this, life]() -> std::optional<bool> {
    if (!life) return std::nullopt;
    return settings().settingsController().state().isAdminRole();
  };
  d.reloadSettings = [this, life]() -> QCoro::Task<void> {
    if (!life) return nothingToDo();
    return settings().settingsController().reload();
  };
  d.desktop = true;  // this build runs on a desktop
  d.go = [this, life](const QString& location) {
    if (life) router().go(location);
  };
  d.push = [this, life](const QString& location) {
    if (life) router().push(location);
  };
  d.afterFrame = [this, life](std::function<void()> step) {
    if (life) router().runAfterFrame(std::move(step));
  };
  d.openNotificationsPanel = [this, life] {
    if (!life) return false;
    // Opening the panel starts the list's first load.
    return notificationsPanelRequests().requestPanel();
  };
  // Works from the id alone, so it captures nothing and needs no life test.
  d.filesForNasPath = [](const QString& nasId) { return AppRoutes::filesForNasPath(nasId); };
  pushOpener_ = std::make_unique<PushOpener>(std::move(d));
  return *pushOpener_;
}

}  // namespace lk
