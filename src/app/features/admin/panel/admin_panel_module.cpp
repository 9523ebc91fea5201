/*
 * Builds the admin panel's objects from one stored set of dependencies: the prompt is created on
 * first request and then shared, while each page or dialog model is a new object that belongs to
 * the caller.
 */
#include "features/admin/panel/admin_panel_module.h"

#include <utility>

#include "features/admin/panel/access_request_dialog_model.h"
#include "features/admin/panel/access_request_prompt.h"
#include "features/admin/panel/admin_panel_model.h"

namespace lk {

AdminPanelModule::AdminPanelModule(AdminPanelModuleDeps deps) : deps_(std::move(deps)) {}

// Defined here because the header only forward-declares AccessRequestPrompt, and destroying the
// unique_ptr needs the complete type.
AdminPanelModule::~AdminPanelModule() = default;

AccessRequestPrompt& AdminPanelModule::accessRequestPrompt() {
  if (!prompt_) prompt_ = std::make_unique<AccessRequestPrompt>();
  return *prompt_;
}

std::unique_ptr<AdminPanelModel> AdminPanelModule::makeAdminPanelModel() {
  return std::make_unique<AdminPanelModel>(AdminPanelDeps{
      .controller = deps_.settingsController,
      .watchReplaced = deps_.watchSettingsReplaced,
      .notices = deps_.notices,
  });
}

std::unique_ptr<AccessRequestDialogModel> AdminPanelModule::makeAccessRequestDialogModel(const QVariantMap& data) {
  // The timer source is passed by reference, so deps_.timers must be set before a dialog is made;
  // the repository goes in as a function and is not resolved here.
  return std::make_unique<AccessRequestDialogModel>(data, *deps_.timers, deps_.settingsRepository);
}

}  // namespace lk
