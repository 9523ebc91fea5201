// The admin panel's Logs tab: its lists over the settings repository, and downloads
// through "Save a copy…" under the reporter's safe-name rule.
#include "app/app_graph.h"
#include "app/app_graph_detail.h"
#include "core/network/connection_manager.h"
#include "features/settings/settings_module.h"
#include "packages/larkspen_bugreport/file_share_sink.h"
#include "platform/share/quick_save_copy_dialog.h"

namespace lk {

AdminLogsModule& AppGraph::adminLogs() {
  if (!adminLogs_) {
    TaskScope::Life life = scope_.life();
    ConnectionManager* manager = &connectionManager();
    shareDelegate();  // makes the save dialog
    adminLogs_ = std::make_unique<AdminLogsModule>(AdminLogsDeps{
        .timers = c_->timers_.get(),
        .notices = &notices(),
        .repository = [this, life]() -> std::shared_ptr<SettingsRepository> {
          return life ? settings().settingsRepository() : nullptr;
        },
        .activeNasId = [manager] { return manager->profile() ? manager->profile()->deviceId : QString(); },
        .saveCopy = [dialog = c_->saveCopyDialog_.get()](QString name) { return dialog->ask(std::move(name)); },
        .safeName = [](const QString& id) { return sanitizeFilenameComponent(id); },
        .log = {},
    });
  }
  return *adminLogs_;
}

}  // namespace lk
