/*
 * Makes new update states from old ones and derives from the stored status what the screens show.
 */
#include "features/update/update_ui_state.h"

namespace lk {

UpdateUiState UpdateUiState::copyWith(const UpdateUiChanges& changes) const {
  UpdateUiState next = *this;
  // None means "keep", so a copy can replace the status or the dismissed tag but cannot take
  // either back to none.
  if (changes.status) next.status = changes.status;
  if (changes.appVersion) next.appVersion = *changes.appVersion;
  if (changes.busy) next.busy = *changes.busy;
  if (changes.dismissedTag) next.dismissedTag = changes.dismissedTag;
  next.error = changes.error;
  return next;
}

bool UpdateUiState::showPopup() const {
  if (!status || status->state != QLatin1String(UpdateStatus::kAvailable)) return false;
  return !dismissedTag || *dismissedTag != status->latestTag;
}

bool UpdateUiState::appUpdateAvailable() const {
  if (!status || status->latestTag.isEmpty() || appVersion.isEmpty()) return false;
  QString tag = status->latestTag;
  // "v1.0.7" becomes "1.0.7" and is compared as text, so an older release also counts as
  // different.
  if (tag.startsWith(QLatin1Char('v'))) tag.remove(0, 1);
  return tag != appVersion;
}

QVariant UpdateUiState::statusForQml() const {
  // A nullptr variant reaches QML as null, where an invalid one would be undefined.
  return status ? QVariant(status->toVariantMap()) : QVariant::fromValue(nullptr);
}

QVariant UpdateUiState::dismissedTagForQml() const {
  return dismissedTag ? QVariant(*dismissedTag) : QVariant::fromValue(nullptr);
}

}  // namespace lk
