#include "features/shell/shell_module.h"

#include <utility>

#include "features/shell/shell_controller.h"

namespace lk {

ShellModule::ShellModule(ShellModuleDeps deps) : deps_(std::move(deps)) {}

ShellModule::~ShellModule() = default;

ShellController& ShellModule::shellController() {
  if (shell_) return *shell_;
  shell_ = std::make_unique<ShellController>(ShellDeps{
      .connection = deps_.connection,
      .auth = deps_.auth,
      .themeMode = deps_.themeMode,
      .accountCard = deps_.accountCard,
      .hasP2pClient = [p2p = deps_.p2pClient] { return p2p && p2p() != nullptr; },
      .events = deps_.events,
      .logOut = deps_.requestSignOut,
      .showAccessRequestDialog = deps_.showAccessRequestDialog,
  });
  return *shell_;
}

}  // namespace lk
