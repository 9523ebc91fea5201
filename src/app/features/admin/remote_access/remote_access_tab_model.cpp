/*
 * Assesses a proposed remote-access change against the current state and forwards the tab's
 * switches to the settings controller as coroutines. The suppliers in deps_ are called afresh at
 * each use, and an unset supplier or a null result means a default value or a quiet end of the
 * task. The public switch methods start a task on scope_ and hand no result back to the caller.
 * Waits inside those tasks go through scope_ too, which ties them to the life of this object.
 */
#include "features/admin/remote_access/remote_access_tab_model.h"

#include "core/bugreport/programming_error.h"
#include "core/network/connection_manager.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings");

// Nullopt means the key is absent or holds no value. A stored false is still a value:
// {"p2pEnabled": false} gives optional(false), which proposes switching off, while {} proposes
// nothing.
template <typename T>
std::optional<T> valueOf(const QVariantMap& map, const char* key) {
  const auto found = map.constFind(QLatin1String(key));
  if (found == map.cend() || !found->isValid() || found->isNull()) return std::nullopt;
  return found->value<T>();
}

RemoteAccessChanges changesOf(const QVariantMap& map) {
  RemoteAccessChanges c;
  c.cloudflareEnabled = valueOf<bool>(map, "cloudflareEnabled");
  c.cloudflareHostname = valueOf<QString>(map, "cloudflareHostname");
  c.cloudflareUrl = valueOf<QString>(map, "cloudflareUrl");
  c.customDomainEnabled = valueOf<bool>(map, "customDomainEnabled");
  c.larkspenAddress = valueOf<bool>(map, "larkspenAddress");
  c.p2pEnabled = valueOf<bool>(map, "p2pEnabled");
  return c;
}

}  // namespace

// QCoro tasks run eagerly, so readPortNote executes up to its first suspension inside this
// constructor. It must read deps_, since the parameter has been moved from.
RemoteAccessTabModel::RemoteAccessTabModel(RemoteAccessTabDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  scope_.start(readPortNote());
}

RemoteAccessTabModel::~RemoteAccessTabModel() = default;

RemoteAccessImpact RemoteAccessTabModel::assess(const QVariantMap& changes) const {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  const RemoteAccessConfig current = settings ? settings->state().remoteAccess : RemoteAccessConfig();
  const RemoteAccessConfig proposed = current.copyWith(changesOf(changes));
  const NasConnectionState state = deps_.connection ? deps_.connection->state() : NasConnectionState::offline();
  const std::optional<ConnectionProfile> profile =
      deps_.connection ? deps_.connection->profile() : std::optional<ConnectionProfile>();
  const bool p2p = deps_.p2pClientPresent && deps_.p2pClientPresent();
  const std::optional<QString> origin = deps_.servingOrigin ? deps_.servingOrigin() : std::nullopt;
  return assessRemoteAccessFor(proposed, state, profile, p2p, origin);
}

// Once per creation; a failure leaves the note empty.
QCoro::Task<void> RemoteAccessTabModel::readPortNote() {
  // Held by shared_ptr in the coroutine frame, so the repository outlives the wait below.
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo) co_return;
  std::optional<QString> note;
  try {
    auto profile = co_await scope_(repo->getConnectionProfile());
    note = profile.cloudflare.portNote;
  } catch (const OwnerGone&) {
    // Must come before the catch-all: swallowed there, the coroutine would go on to touch
    // portNote_ of an object that is gone.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // portNote_ starts empty, so reading an empty note emits no signal either.
  if (!note || *note == portNote_) co_return;
  portNote_ = *note;
  emit portNoteChanged();
}

void RemoteAccessTabModel::setCloudflareEnabled(bool enabled) { scope_.start(switchCloudflare(enabled)); }
void RemoteAccessTabModel::turnOnP2p() { scope_.start(switchP2pOn()); }
void RemoteAccessTabModel::turnOffP2p() { scope_.start(turnOffP2pAndTell()); }
void RemoteAccessTabModel::recheck() { scope_.start(recheckNow()); }

QCoro::Task<void> RemoteAccessTabModel::switchCloudflare(bool enabled) {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  co_await scope_(settings->updateRemoteAccess(enabled, std::nullopt));
}

QCoro::Task<void> RemoteAccessTabModel::switchP2pOn() {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  co_await scope_(settings->updateRemoteAccess(std::nullopt, true));
}

QCoro::Task<void> RemoteAccessTabModel::recheckNow() {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  co_await scope_(settings->recheckRemoteAccess());
}

QCoro::Task<void> RemoteAccessTabModel::turnOffP2pAndTell() {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  co_await scope_(settings->updateRemoteAccess(std::nullopt, false));
  // The controller may have been replaced meanwhile: read the one there is now.
  settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  // This reference points into the controller and is used until the notice is shown. Keep the
  // stretch free of co_await, or the controller could be replaced underneath it.
  const SettingsState& state = settings->state();
  if (state.remoteAccessUnconfirmed || state.remoteAccess.p2pEnabled) co_return;
  // With no changes given, assess judges the configuration as it stands after the switch.
  const QVariantMap none;
  const RemoteAccessImpact impact = assess(none);
  NoticeQueue* notices = deps_.notices ? deps_.notices() : nullptr;
  if (notices) notices->showText(p2pOffMessage(impact, state.remoteAccess.customDomain));
}

}  // namespace lk
