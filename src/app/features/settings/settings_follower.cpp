/*
 * Keeps a watch on the current settings controller by holding one connection handle per watch and
 * moving it to whatever the getter returns.
 */
#include "features/settings/settings_follower.h"

#include <QPointer>

#include <memory>

#include "features/settings/settings_controller.h"
#include "features/settings/settings_module.h"

namespace lk {

SettingsAccess followSettings(std::function<SettingsController*()> controller, SettingsControllerEvents* events) {
  SettingsAccess access;
  access.controller = controller;
  QPointer<SettingsControllerEvents> replacements = events;
  access.watch = [controller, replacements](QObject* context, std::function<void()> changed) {
    // Shared by the copies of attach, so a replacement drops the connection the first call made.
    auto current = std::make_shared<QMetaObject::Connection>();
    auto attach = [controller, context, current, changed] {
      QObject::disconnect(*current);
      SettingsController* now = controller ? controller() : nullptr;
      if (now) *current = QObject::connect(now, &SettingsController::stateChanged, context, changed);
    };
    attach();
    if (replacements)
      QObject::connect(replacements, &SettingsControllerEvents::replaced, context, [attach, changed] {
        // Attached before the callback, so changes that changed() sets off on the new controller
        // are reported too.
        attach();
        changed();
      });
  };
  return access;
}

}  // namespace lk
