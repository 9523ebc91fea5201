// LarkspenApp's NAS backup administration: the controller, the screen's model and the
// restore dialog's.
#include <QQmlEngine>

#include "app/app_graph.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_follower.h"
#include "features/settings/settings_module.h"
#include "module/app_entry.h"

namespace lk {

// QML may garbage-collect a parentless QObject that a method call returns to it. Marking the
// controller as C++-owned rules that out, so the object stays valid for the graph and for the
// models below that hold its address.
BackupAdminController* AppEntry::backupAdmin() const {
  BackupAdminController* controller = &graph_->backupAdminController();
  QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
  return controller;
}

// Each call builds a new model, and the page that becomes its parent deletes it. A null page would
// leave the model without an owner, because QML is told not to collect it.
BackupAdminScreenModel* AppEntry::backupScreen(QObject* page) {
  AppGraph* graph = graph_;
  BackupAdminScreenDeps deps;
  deps.controller = &graph->backupAdminController();
  deps.notices = &graph->notices();
  // The state's changes of whichever settings controller is current (sign-in may
  // replace it).
  SettingsAccess settings =
      followSettings([graph]() -> SettingsController* { return &graph->settings().settingsController(); },
                     &graph->settings().settingsControllerEvents());
  deps.settings = settings.controller;
  deps.watchSettings = settings.watch;
  deps.now = [graph] { return graph->timers().now(); };
  auto model = std::make_unique<BackupAdminScreenModel>(std::move(deps));
  // The unique_ptr gives the model up before the parent takes it; if both kept it, it would be
  // deleted twice.
  BackupAdminScreenModel* object = model.release();
  object->setParent(page);
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  return object;
}

RestoreDialogModel* AppEntry::restoreDialog(QObject* dialog) {
  AppGraph* graph = graph_;
  RestoreDialogDeps deps;
  // A function rather than a pointer: the controller is looked up at each use, so one replaced
  // while the dialog is open is not used by mistake.
  deps.settings = [graph]() -> SettingsController* { return &graph->settings().settingsController(); };
  deps.controller = &graph->backupAdminController();
  deps.events = &graph->realtimeEvents();
  // The runs come from the controller's state as it stands at this call.
  auto model = std::make_unique<RestoreDialogModel>(std::move(deps), graph->backupAdminController().state().runs);
  RestoreDialogModel* object = model.release();
  object->setParent(dialog);
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  return object;
}

}  // namespace lk
