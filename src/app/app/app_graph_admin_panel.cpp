// The admin panel: its page models over the settings controller and the access-request
// prompt, which the shell's seam opens for each "access:request" event.
#include "app/app_graph.h"
#include "app/app_graph_detail.h"
#include "core/utils/shell/notice_queue.h"
#include "features/admin/panel/access_request_prompt.h"
#include "features/settings/settings_controller.h"

namespace lk {

AdminPanelModule& AppGraph::adminPanel() {
  if (!adminPanel_) {
    TaskScope::Life life = scope_.life();
    adminPanel_ = std::make_unique<AdminPanelModule>(AdminPanelModuleDeps{
        .timers = c_->timers_.get(),
        .notices = &notices(),
        .settingsController = [this, life]() -> SettingsController* {
          return life ? &settings().settingsController() : nullptr;
        },
        .watchSettingsReplaced =
            [this, life](QObject* context, std::function<void()> replaced) {
              if (life)
                connect(&settings().settingsControllerEvents(), &SettingsControllerEvents::replaced, context,
                        std::move(replaced));
            },
        .settingsRepository = [this, life]() -> std::shared_ptr<SettingsRepository> {
          return life ? settings().settingsRepository() : nullptr;
        },
    });
  }
  return *adminPanel_;
}

}  // namespace lk
