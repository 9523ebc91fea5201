/*
 * Keeps the current mode, announces changes and starts a background write for each one made
 * through setMode, where toggle and setModeIndex also end.
 */
#include "core/theme/theme_mode_controller.h"

#include "core/theme/theme_mode_store.h"

namespace lk {

namespace {
// Holds the store, so the write lands even when the controller goes first; write()
// swallows its failures.
QCoro::Task<void> writeMode(std::shared_ptr<ThemeModeStore> store, ThemeMode mode) { co_await store->write(mode); }
}  // namespace

ThemeModeController::ThemeModeController(ThemeMode initial, std::shared_ptr<ThemeModeStore> store, QObject* parent)
    : QObject(parent), state_{initial}, store_(std::move(store)) {}

ThemeModeController::~ThemeModeController() = default;

void ThemeModeController::setMode(ThemeMode mode) {
  if (mode == state_.mode) return;
  state_.mode = mode;
  // Stays set for good: after three toggles back to system, a late restore(dark) is still ignored.
  changed_ = true;
  // Without a store the mode still changes but is not persisted.
  if (store_) scope_.start(writeMode(store_, mode));
  emit stateChanged();
}

void ThemeModeController::toggle() { setMode(nextThemeMode(state_.mode)); }

void ThemeModeController::setModeIndex(int index) {
  // The cast itself checks nothing, so the range is tested first.
  if (index < 0 || index > 2) return;
  setMode(static_cast<ThemeMode>(index));
}

void ThemeModeController::restore(ThemeMode stored) {
  if (changed_ || stored == state_.mode) return;
  state_.mode = stored;
  emit stateChanged();
}

}  // namespace lk
