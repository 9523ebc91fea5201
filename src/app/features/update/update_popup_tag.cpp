/*
 * Derives the tag on offer from the controller's state and the NAS settings. Changes in either
 * lead back to recompute, which works the answer out afresh and signals only a difference.
 */
#include "features/update/update_popup_tag.h"

#include "features/update/update_controller.h"

namespace lk {

UpdatePopupTag::UpdatePopupTag(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (deps_.controller) connect(deps_.controller, &UpdateController::stateChanged, this, [this] { recompute(); });
  recompute();
}

void UpdatePopupTag::recompute() {
  std::optional<QString> next;
  const UpdateUiState& state = deps_.controller ? deps_.controller->state() : UpdateUiState();
  if (deps_.controller && state.showPopup()) {
    if (!watchingSettings_ && deps_.watchSettings) {
      // Set before the call, so that a callback run at once re-enters recompute without
      // registering a second watch.
      watchingSettings_ = true;
      deps_.watchSettings(this, [this] { recompute(); });
    }
    const UpdatePopupSettings settings = deps_.settings ? deps_.settings() : UpdatePopupSettings();
    // An undetermined isAdmin compares unequal to true, so it offers no tag.
    if (!settings.loading && settings.isAdmin == true) next = state.status->latestTag;
  }
  if (next == tag_) return;
  tag_ = std::move(next);
  emit tagChanged();
}

}  // namespace lk
