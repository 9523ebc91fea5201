// dashboard screen: the home screen's model over the graph's controller, the shell's
// branch, the live connection, the drive groups and the router.

#include <QQmlEngine>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/network/client_link.h"
#include "core/network/connection_manager.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/drives/drive_groups.h"
#include "features/shell/shell_controller.h"
#include "module/app_entry.h"

namespace lk {
namespace {

// Keeps the order of groups and drives and drops no group: two groups with three drives and none
// give two entries, the second with an empty drive list.
QList<DiskDriveGroup> diskGroupsOf(const DriveGroupsState& state) {
  QList<DiskDriveGroup> out;
  for (const NasDriveGroup& group : state.groups) {
    DiskDriveGroup g{.nasId = group.id, .isActive = group.isActive, .drives = {}};
    for (const StorageDrive& drive : group.drives)
      g.drives.append(DiskDrive{.id = drive.id, .name = drive.name, .mountPath = drive.mountPath});
    out.append(std::move(g));
  }
  return out;
}

// nasDriveGroupsProvider awaited: the value there is, else the one being computed.
QCoro::Task<QList<DiskDriveGroup>> dashboardDiskGroups(QPointer<DriveGroupsController> groups) {
  // The QPointer is a by-value parameter, so it lives in the coroutine's frame and turns null if
  // the controller is destroyed while the task is suspended.
  if (!groups) co_return QList<DiskDriveGroup>();
  // A value that is present and not loading is returned without a reload. During a load the old
  // value is passed over and reload is awaited.
  if (!groups->state().hasValue || groups->state().isLoading) co_await groups->reload();
  // The controller may have gone during the await, so the check is repeated before its state is
  // read.
  if (!groups) co_return QList<DiskDriveGroup>();
  co_return diskGroupsOf(groups->state());
}

QString filesFolderOf(const QString& folderId) { return AppRoutes::filesFolderPath(folderId); }

// Mostly pairs of a getter and a watcher: the watcher only says that something changed and the
// model reads the new value through the getter. The dashboard controller and the drive groups are
// looked up at each call, but the shell, connection, link and router are resolved once here, so
// they must last as long as the model.
DashboardScreenDeps dashboardScreenDeps(AppGraph* graph) {
  DashboardScreenDeps d;
  d.controller = [graph]() -> DashboardController* { return &graph->dashboard().dashboardController(); };
  ShellController* shell = &graph->shell().shellController();
  d.activeBranch = [shell] { return shell->activeBranch(); };
  // The context object bounds the connection: Qt drops it when the context is destroyed, so fn is
  // not called for a model that is gone.
  d.watchActiveBranch = [shell](QObject* context, std::function<void()> fn) {
    QObject::connect(shell, &ShellController::activeBranchChanged, context, std::move(fn));
  };
  ConnectionManager* connection = &graph->connectionManager();
  d.connectionState = [connection] { return connection->state(); };
  d.watchConnection = [connection](QObject* context, std::function<void()> fn) {
    QObject::connect(connection, &ConnectionManager::stateChanged, context, std::move(fn));
  };
  // Without a connection profile there is no device, which is reported as nullopt and not as an
  // empty id.
  d.activeDeviceId = [connection]() -> std::optional<QString> {
    const std::optional<ConnectionProfile> profile = connection->profile();
    if (!profile) return std::nullopt;
    return profile->deviceId;
  };
  ClientLinkMonitor* link = &graph->clientLinkMonitor();
  d.clientLink = [link] { return link->link(); };
  d.watchClientLink = [link](QObject* context, std::function<void()> fn) {
    // The callback takes no argument, so the link carried by the signal is dropped here;
    // clientLink gives it.
    QObject::connect(link, &ClientLinkMonitor::linkChanged, context, [fn = std::move(fn)](ClientLink) { fn(); });
  };
  d.driveGroups = [graph] {
    return dashboardDiskGroups(QPointer<DriveGroupsController>(&graph->drives().driveGroups()));
  };
  d.routes = FilesRoutes{.filesForNas = &AppRoutes::filesForNasPath, .filesBrowse = &AppRoutes::filesBrowsePath};
  d.filesFolderPath = &filesFolderOf;
  Router* router = &graph->router();
  d.go = [router](const QString& location, const QVariant& extra) { router->go(location, extra); };
  d.push = [router](const QString& location) { router->push(location); };
  return d;
}

}  // namespace

DashboardScreenModel* AppEntry::dashboardScreen(QObject* page) {
  auto* model = new DashboardScreenModel(dashboardScreenDeps(graph_), page);  // the graph outlives every page
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  return model;
}

}  // namespace lk
