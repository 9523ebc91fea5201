/*
 * Carries out the profile page's actions through the current settings controller and reports their
 * outcome as notices. Each change of the settings state first passes the current error to errors_
 * and then tells the page to read the avatar again. Saving and changing the photo run as tasks in
 * scope_, which is declared last and so destroyed before the members those tasks use.
 */
#include "features/settings/profile/profile_screen_model.h"

#include <optional>
#include <utility>

#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {

QString currentError(const SettingsAccess& settings) {
  SettingsController* controller = settings.controller ? settings.controller() : nullptr;
  return controller ? controller->state().errorForQml() : QString();
}

}  // namespace

// errors_ starts from the error already present, and reads it from the member settings_ because
// the parameter has been moved from by then. This relies on settings_ being declared before
// errors_.
ProfileScreenModel::ProfileScreenModel(SettingsAccess settings, NoticeQueue& notices, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), notices_(notices), errors_(notices, currentError(settings_)) {
  if (settings_.watch)
    settings_.watch(this, [this] {
      errors_.update(currentError(settings_));
      emit changed();
    });
}

ProfileScreenModel::~ProfileScreenModel() = default;

QString ProfileScreenModel::avatarSource() const {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  // hasAvatar() has to be checked before avatarBytes is dereferenced below.
  if (!controller || !controller->state().hasAvatar()) return {};
  return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(controller->state().avatarBytes->toBase64());
}

void ProfileScreenModel::save(const QString& displayName, const QString& email) {
  scope_.start(runSave(displayName.trimmed(), email.trimmed()));
}

QCoro::Task<void> ProfileScreenModel::runSave(QString displayName, QString email) {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  if (!controller) co_return;
  auto task = controller->updateProfile(std::move(displayName), std::move(email));
  const bool stored = co_await scope_(std::move(task));
  // A false result adds no notice here; the error reaches the page through the watch.
  if (stored) notices_.showText(QString::fromUtf8(kProfileUpdated));
}

void ProfileScreenModel::changePhoto() { scope_.start(runChangePhoto()); }

QCoro::Task<void> ProfileScreenModel::runChangePhoto() {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  if (!controller) co_return;
  auto task = controller->updateAvatar();
  const std::optional<QString> shown = co_await scope_(std::move(task));
  // An empty result, with nothing to tell the user, shows no notice.
  if (shown) notices_.showText(*shown);
}

void ProfileScreenModel::passwordChangeRequested() { notices_.showText(QString::fromUtf8(kPasswordChangeUnavailable)); }

}  // namespace lk
