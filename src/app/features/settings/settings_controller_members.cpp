/*
 * Runs each member change through the repository inside a try that catches ApiException alone and
 * keeps its message in a local; after the try, that message goes into the state, while the
 * returned code or flag tells the caller what the NAS accepted.
 */
#include "core/api/api_exception.h"
#include "features/settings/list_restore.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"

namespace lk {

QCoro::Task<std::optional<QString>> SettingsController::createInvite(DeviceRole role) {
  clearError();
  std::optional<QString> code;
  std::optional<QString> refused;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto made = co_await scope_(repo->createInvite(role));
    code = std::move(made);
  } catch (const ApiException& e) {
    refused = e.message();
  }
  if (refused) showError(refused);
  co_return code;
}

QCoro::Task<bool> SettingsController::removeMember(QString userId) {
  // Copied before update() takes the member out: a refusal needs the old list to find the entry
  // and its place, while state_.members is read afresh after the await.
  const QList<settings::NasMember> kept = state_.members;
  QList<settings::NasMember> without = kept;
  without.removeIf([&userId](const settings::NasMember& m) { return m.userId == userId; });
  SettingsChanges shown;
  shown.members = std::move(without);
  update(shown);
  std::optional<QString> refused;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->removeMember(userId));
  } catch (const ApiException& e) {
    refused = e.message();
  }
  if (!refused) co_return true;
  // Only this member comes back: a removal of another one meanwhile stays.
  SettingsChanges back;
  back.members =
      settings::withEntryBack(state_.members, kept, userId, [](const settings::NasMember& m) { return m.userId; });
  back.error = refused;
  update(back);
  co_return false;
}

QCoro::Task<bool> SettingsController::changeRole(QString userId, DeviceRole role) {
  clearError();
  bool taken = false;
  std::optional<QString> refused;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->changeRole(userId, role));
    // Set between the two calls, so a role the NAS accepted still answers true when getMembers
    // fails; then the old list stays and error holds that failure's message.
    taken = true;
    auto members = co_await scope_(repo->getMembers());
    SettingsChanges read;
    read.members = std::move(members);
    update(read);
  } catch (const ApiException& e) {
    refused = e.message();
  }
  showError(refused);
  co_return taken;
}

}  // namespace lk
