/*
 * Drives the studio branding card from a provider it does not own. A changed signal from the
 * provider runs follow(), which fills the name once and passes the signal on, so the view reads
 * its properties again. Edits stay local, as name_ and pendingRemove_, until save() merges them
 * into the loaded profile and hands the result to the provider.
 */
#include "features/settings/cards/studio_profile_card.h"

#include "core/bugreport/programming_error.h"
#include "features/settings/studio_profile.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("settings-studio");
}  // namespace

StudioProfileCardModel::StudioProfileCardModel(StudioProfileProvider* provider, QObject* parent)
    : QObject(parent), provider_(provider) {
  if (provider_) connect(provider_, &StudioProfileProvider::changed, this, &StudioProfileCardModel::follow);
  // The provider may have loaded before the connection existed, so the first fill cannot wait for
  // a signal.
  follow();
}

StudioProfileCardModel::~StudioProfileCardModel() = default;

// filled_ latches on the first loaded profile, so a reload does not overwrite what the user has
// typed since.
void StudioProfileCardModel::follow() {
  if (!filled_ && provider_ && provider_->hasProfile()) {
    filled_ = true;
    name_ = provider_->profile()->studioName;
  }
  emit changed();
}

QString StudioProfileCardModel::face() const {
  if (!provider_) return QStringLiteral("failed");
  // A loaded profile keeps the form up while the provider reads again.
  if (provider_->hasProfile() && !provider_->failed()) return QStringLiteral("form");
  // The order matters: after a 404 both studioBrandingUnsupported() and failed() hold, so the more
  // specific one is asked first, and an earlier failure is hidden while a new read runs.
  if (provider_->loading()) return QStringLiteral("loading");
  if (provider_->studioBrandingUnsupported()) return QStringLiteral("unsupported");
  if (provider_->failed()) return QStringLiteral("failed");
  return QStringLiteral("loading");
}

bool StudioProfileCardModel::nameTooLong() const { return studioNameTooLong(name_); }

bool StudioProfileCardModel::logoShown() const {
  if (pendingRemove_ || !provider_) return false;
  const std::optional<StudioProfile> profile = provider_->profile();
  return profile && !profile->logoFileId.isEmpty();
}

QString StudioProfileCardModel::logoName() const {
  const std::optional<StudioProfile> profile = provider_ ? provider_->profile() : std::nullopt;
  if (!profile || profile->logoFileName.isEmpty()) return QStringLiteral("Logo");
  return profile->logoFileName;
}

void StudioProfileCardModel::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  emit changed();
}

void StudioProfileCardModel::removeLogo() {
  pendingRemove_ = true;
  emit changed();
}

void StudioProfileCardModel::save() {
  if (saving_ || nameTooLong() || !provider_ || !provider_->hasProfile()) return;
  scope_.start(runSave());
}

void StudioProfileCardModel::retry() {
  if (provider_) provider_->invalidate();
}

QCoro::Task<void> StudioProfileCardModel::runSave() {
  saving_ = true;
  saveError_.clear();
  emit changed();
  const StudioProfile loaded = provider_->profile().value_or(StudioProfile());
  // The two nullopt values keep the loaded logo, while a set pendingRemove_ clears it; "  Lumen &
  // Co  " is sent as "Lumen & Co".
  const StudioProfile next = loaded.copyWith(name_.trimmed(), std::nullopt, std::nullopt, pendingRemove_);
  bool saved = false;
  try {
    auto task = provider_->save(next);
    co_await scope_(std::move(task));
    saved = true;
  } catch (const OwnerGone&) {
    // Rethrown before anything below can write members or emit changed().
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // The pending removal stays for the next Save.
    saveError_ = StudioProfileProvider::failureText(std::current_exception());
  }
  if (saved) pendingRemove_ = false;
  saving_ = false;
  emit changed();
}

}  // namespace lk
