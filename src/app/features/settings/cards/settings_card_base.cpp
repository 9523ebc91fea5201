/*
 * Passes on changes reported by the settings source as the card's own `changed` signal, and hands
 * subclasses the current controller.
 */
#include "features/settings/cards/settings_card_base.h"

namespace lk {

SettingsCardBase::SettingsCardBase(SettingsAccess source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
  if (source_.watch) source_.watch(this, [this] { emit changed(); });
}

SettingsCardBase::~SettingsCardBase() = default;

SettingsController* SettingsCardBase::controller() { return source_.controller ? source_.controller() : nullptr; }

}  // namespace lk
