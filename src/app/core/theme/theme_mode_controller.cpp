#include "core/theme/theme_mode_controller.h"

#include "core/theme/theme_mode_store.h"

namespace lk {

namespace {
// Runs detached: the caller does not wait, and write() swallows its failures.
QCoro::Task<void> writeDetached(std::shared_ptr<ThemeModeStore> store, ThemeMode mode) { co_await store->write(mode); }
}  // namespace

ThemeModeController::ThemeModeController(ThemeMode initial, std::shared_ptr<ThemeModeStore> store, QObject* parent)
    : QObject(parent), mode_(initial), store_(std::move(store)) {}

ThemeModeController::~ThemeModeController() = default;

void ThemeModeController::setMode(ThemeMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  if (store_) writeDetached(store_, mode);
  emit modeChanged();
}

void ThemeModeController::toggle() { setMode(nextThemeMode(mode_)); }

void ThemeModeController::setModeIndex(int index) {
  if (index < 0 || index > 2) return;
  setMode(static_cast<ThemeMode>(index));
}

}  // namespace lk
