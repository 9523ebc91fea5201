#include "features/settings/cards/settings_card_base.h"

#include "features/settings/settings_controller.h"
#include "features/settings/settings_module.h"

namespace lk {

SettingsCardBase::SettingsCardBase(SettingsCardSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
  if (source_.events) {
    connect(source_.events, &SettingsControllerEvents::replaced, this, [this] {
      follow();
      emit changed();
    });
  }
  follow();
}

SettingsCardBase::~SettingsCardBase() = default;

SettingsController* SettingsCardBase::controller() {
  if (!followed_) follow();
  return followed_;
}

void SettingsCardBase::follow() {
  SettingsController* current = source_.controller ? source_.controller() : nullptr;
  if (current == followed_) return;
  disconnect(connection_);
  followed_ = current;
  if (current) connection_ = connect(current, &SettingsController::stateChanged, this, &SettingsCardBase::changed);
}

}  // namespace lk
