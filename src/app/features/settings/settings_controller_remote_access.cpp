// The remote-access changes of the settings controller: the switches, the tunnel and
// custom-domain saves, the free address and the recheck, and how every accepted
// change reaches the connection manager's profile of the NAS it was made on.
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/network/connection_manager.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

// Passed as the component both to the log lines and to rethrowIfProgrammingError.
const QString kComponent = QStringLiteral("settings");

// Shown when the change got no answer and the read after it failed too, so neither the old nor the
// new settings are known to hold.
const char* const kUnconfirmed = "Could not confirm the change. Check again once the NAS is reachable.";
const char* const kReadAgain =
    "The NAS did not answer, so its settings were read again. Check that your change is shown.";
const char* const kStillUnreachable = "Still could not reach the NAS. Check again once it is reachable.";

// Separates an unknown outcome from a refusal. With this code the NAS may have applied the change;
// with another code, such as a 409 for a taken address, it is handled as the NAS's own answer.
bool noAnswer(const QString& code) { return code == QLatin1String(api_codes::kRuntimeNetwork); }

// A connection state a rehydration may be retried on.
bool usable(const NasConnectionState& state) {
  // A verifying state still names a transport and an address, but the route is in doubt, so a
  // retry waits for a later state.
  return state.transport != ConnTransport::offline && !state.baseUrl.isEmpty() && !state.verifying;
}

void noteOtherNas(const QString& what) {
  bugReportLog(kComponent, QStringLiteral("info"), what + QStringLiteral(": the active NAS changed, not applied"));
}

}  // namespace

// Empty without a profile.
QString SettingsController::activeDeviceId() const {
  // followRemoteAccess treats an empty id as a mismatch, so a change begun without a profile stays
  // out of a profile that appears while it is being sent.
  if (!deps_.connection || !deps_.connection->profile()) return QString();
  return deps_.connection->profile()->deviceId;
}

// Shows the proposed switches at once and sends them afterwards. `previous` goes along so that the
// failure step can put it back when the NAS cannot be read again.
QCoro::Task<void> SettingsController::updateRemoteAccess(std::optional<bool> cloudflareEnabled,
                                                         std::optional<bool> p2pEnabled) {
  // Taken before the first co_await: the active NAS can change while the request is under way, and
  // the id must name the NAS the change was meant for.
  const QString deviceId = activeDeviceId();
  const RemoteAccessConfig previous = state_.remoteAccess;
  RemoteAccessChanges changes;
  changes.cloudflareEnabled = cloudflareEnabled;
  changes.p2pEnabled = p2pEnabled;
  const RemoteAccessConfig proposed = previous.copyWith(changes);
  SettingsChanges shown;
  shown.remoteAccess = proposed;
  update(shown);
  // The task in a local: a closure inside the await's expression (GCC 12).
  auto sending = sendRemoteAccessChange(previous, deviceId,
                                        [proposed](SettingsRepository& r) { return r.updateRemoteAccess(proposed); });
  co_await std::move(sending);
}

// Unlike the switches, the new hostname is not shown until the NAS replies. The current tunnel
// switch and address are sent along with it.
QCoro::Task<void> SettingsController::saveCloudflareTunnel(QString hostname, std::optional<QString> token) {
  const QString deviceId = activeDeviceId();
  const RemoteAccessConfig current = state_.remoteAccess;
  auto sending = sendRemoteAccessChange(current, deviceId, [current, hostname, token](SettingsRepository& r) {
    return r.saveCloudflareTunnel(current.cloudflareEnabled, current.cloudflareUrl, hostname, token);
  });
  co_await std::move(sending);
}

QCoro::Task<void> SettingsController::saveCustomDomain(QString domain, QString email, bool enabled) {
  const QString deviceId = activeDeviceId();
  const RemoteAccessConfig current = state_.remoteAccess;
  // The closure captures copies, so a state update during the request cannot alter what is sent.
  auto sending = sendRemoteAccessChange(current, deviceId, [current, domain, email, enabled](SettingsRepository& r) {
    return r.saveCustomDomain(current.cloudflareEnabled, current.cloudflareUrl, domain, email, enabled);
  });
  co_await std::move(sending);
}

// Sends one change; its reply goes into the state and is followed, a refusal runs the
// failure step with `previous`.
template <typename Call>
QCoro::Task<void> SettingsController::sendRemoteAccessChange(RemoteAccessConfig previous, QString deviceId, Call call) {
  // co_await is not allowed inside a catch handler, so the handler just copies the code and
  // message, and the empty reply selects the failure step after the try block.
  std::optional<RemoteAccessConfig> reply;
  QString code;
  QString message;
  try {
    // The local shared_ptr keeps the repository alive while the call on it is suspended.
    std::shared_ptr<SettingsRepository> repo = repository();
    auto sent = co_await scope_(call(*repo));
    reply = std::move(sent);
  } catch (const ApiException& e) {
    code = e.code();
    message = e.message();
  }
  if (!reply) {
    co_await remoteAccessChangeFailed(std::move(previous), code, message, deviceId);
    co_return;
  }
  // The state takes the NAS's reply, not the proposed values, and an answered change also settles
  // an earlier unconfirmed one.
  SettingsChanges stored;
  stored.remoteAccess = *reply;
  stored.remoteAccessUnconfirmed = false;
  update(stored);
  co_await followRemoteAccess(*reply, deviceId);
}

// Reads the settings again, then picks one of four outcomes. No answer and a good read: show the
// read, say so, follow it. No answer and no read: restore `previous` and set the flag. Refused and
// a good read: show the read with the NAS's message. Refused and no read: restore `previous` with
// that message.
QCoro::Task<void> SettingsController::remoteAccessChangeFailed(RemoteAccessConfig previous, QString code,
                                                               QString message, QString deviceId) {
  const bool unanswered = noAnswer(code);
  std::optional<RemoteAccessConfig> reread;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto read = co_await scope_(repo->getRemoteAccess());
    reread = std::move(read);
  } catch (const OwnerGone&) {
    // Rethrown ahead of the catch-all, which would otherwise swallow it and let the code below go
    // on to touch the state.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  const bool unconfirmed = !reread && unanswered;
  SettingsChanges c;
  // Replaces the values updateRemoteAccess showed early, with `previous` as the fallback.
  c.remoteAccess = reread.value_or(previous);
  if (unconfirmed) {
    c.remoteAccessUnconfirmed = true;
    c.error = QString::fromLatin1(kUnconfirmed);
  } else {
    // When a refusal is followed by a failed read, the flag stays as it was: nothing new was
    // learned about an earlier unconfirmed change.
    if (reread) c.remoteAccessUnconfirmed = false;
    c.error = unanswered ? QString::fromLatin1(kReadAgain) : message;
  }
  update(c);
  // The NAS may have applied the change before its answer was lost.
  if (unanswered && reread) co_await followRemoteAccess(*reread, deviceId);
}

// Only while the manager's profile is still the NAS the change was made on: another
// NAS's profile would take this one's tunnel, domain and P2P key.
QCoro::Task<void> SettingsController::followRemoteAccess(RemoteAccessConfig config, QString deviceId) {
  // Works in two steps: the blocks from `config` go into the manager first, then the NAS's own
  // profile is read over them. If that read fails, the manager already has the change and just the
  // rest waits for a retry.
  ConnectionManager* manager = deps_.connection;
  if (!manager || !manager->profile()) co_return;
  if (deviceId.isEmpty() || manager->profile()->deviceId != deviceId) {
    noteOtherNas(QStringLiteral("remote-access change"));
    co_return;
  }
  const ProfileBlocks blocks = config.toProfileBlocks(*manager->profile());
  auto applying = manager->applyRemoteAccess(blocks.cloudflare, blocks.customDomain, blocks.p2p);
  co_await scope_(std::move(applying));
  const bool done = co_await rehydrateRemoteAccess(deviceId);
  if (!done) waitToRehydrate(deviceId);
}

// The NAS's own profile over the active one; true when it was applied or can never
// be (another NAS): only a failed read (or no profile now) is worth another try.
QCoro::Task<bool> SettingsController::rehydrateRemoteAccess(QString deviceId) {
  ConnectionManager* manager = deps_.connection;
  if (!manager || !manager->profile()) co_return false;
  if (manager->profile()->deviceId != deviceId) co_return true;
  std::optional<ConnectionProfile> answer;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto read = co_await scope_(repo->getConnectionProfile());
    answer = std::move(read);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // False makes followRemoteAccess subscribe for a retry, or leaves an existing subscription in
  // place.
  if (!answer) co_return false;
  // Checked again because the profile may have been cleared or replaced while the read was
  // suspended.
  if (!manager->profile()) co_return false;
  // An answer without a device id is accepted; one that names another device is not.
  const bool sameNas =
      manager->profile()->deviceId == deviceId && (answer->deviceId.isEmpty() || answer->deviceId == deviceId);
  if (!sameNas) {
    noteOtherNas(QStringLiteral("NAS connection profile"));
    // A wait that belongs to a different NAS is kept.
    if (rehydrateWaitDevice_ == deviceId) rehydrateWait_.reset();
    co_return true;
  }
  // Dropped before the profile is applied: with the subscription still in place, a stateChanged
  // raised by applyProfile could start another read.
  rehydrateWait_.reset();
  const ConnectionProfile merged = manager->profile()->withRemoteAccessFrom(*answer);
  auto applying = manager->applyProfile(merged);
  co_await scope_(std::move(applying));
  co_return true;
}

// At most one subscription; one for another NAS gives way.
void SettingsController::waitToRehydrate(const QString& deviceId) {
  // Called after a failed rehydration; each later state change then runs retryRehydration until
  // the wait is reset.
  if (!deps_.connection) return;
  if (rehydrateWait_ && rehydrateWaitDevice_ == deviceId) return;
  // The QObject is the connection's context, so resetting the pointer disconnects the lambda.
  // Replacing it here ends a wait for another NAS in the same way.
  rehydrateWait_ = std::make_unique<QObject>();
  rehydrateWaitDevice_ = deviceId;
  connect(deps_.connection, &ConnectionManager::stateChanged, rehydrateWait_.get(), [this] { retryRehydration(); });
}

void SettingsController::retryRehydration() {
  ConnectionManager* manager = deps_.connection;
  if (!rehydrateWait_ || !manager || !usable(manager->state())) return;
  // Without a profile the retry does nothing and the subscription stays.
  if (!manager->profile()) return;
  if (manager->profile()->deviceId != rehydrateWaitDevice_) {
    noteOtherNas(QStringLiteral("NAS connection profile"));
    rehydrateWait_.reset();
    return;
  }
  // Started in the scope because a signal handler cannot await. The subscription stays until the
  // read succeeds, so a failed retry gets another chance at the next usable state.
  scope_.start(runRehydrationRetry(rehydrateWaitDevice_));
}

// Takes the id by value, since waitToRehydrate may assign the member while this is suspended. The
// result can be dropped because rehydrateRemoteAccess ends the wait itself.
QCoro::Task<void> SettingsController::runRehydrationRetry(QString deviceId) {
  co_await rehydrateRemoteAccess(deviceId);
}

// On failure it returns false and leaves the settings, the flag and the error alone, so that each
// caller decides what to show.
QCoro::Task<bool> SettingsController::refreshRemoteAccess() {
  std::optional<RemoteAccessConfig> read;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto got = co_await scope_(repo->getRemoteAccess());
    read = std::move(got);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (!read) co_return false;
  SettingsChanges c;
  c.remoteAccess = *read;
  c.remoteAccessUnconfirmed = false;
  update(c);
  co_return true;
}

// Updates the shown settings without passing them on to the connection manager.
QCoro::Task<void> SettingsController::recheckRemoteAccess() {
  clearError();
  const bool refreshed = co_await refreshRemoteAccess();
  if (refreshed) co_return;
  SettingsChanges c;
  c.error = QString::fromLatin1(kStillUnreachable);
  update(c);
}

QCoro::Task<std::optional<QString>> SettingsController::provisionLarkspenAddress() {
  auto changing = changeLarkspenAddress([](SettingsRepository& r) { return r.provisionLarkspenAddress(); }, true);
  std::optional<QString> code = co_await std::move(changing);
  co_return code;
}

QCoro::Task<std::optional<QString>> SettingsController::releaseLarkspenAddress() {
  auto changing = changeLarkspenAddress([](SettingsRepository& r) { return r.releaseLarkspenAddress(); }, false);
  std::optional<QString> code = co_await std::move(changing);
  co_return code;
}

// Answers nullopt on success and the error code otherwise; state.error is not set here. `wanted`
// is the value a later read must show for a change without an answer to count as done.
template <typename Change>
QCoro::Task<std::optional<QString>> SettingsController::changeLarkspenAddress(Change change, bool wanted) {
  const QString deviceId = activeDeviceId();
  std::optional<QString> failed;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(change(*repo));
  } catch (const ApiException& e) {
    failed = e.code();
  }
  if (!failed) {
    co_await refreshRemoteAccess();
    co_await followRemoteAccess(state_.remoteAccess, deviceId);
    co_return std::nullopt;
  }
  // Read again after a refusal too, so the state shows what the NAS holds before the code is
  // returned.
  const bool refreshed = co_await refreshRemoteAccess();
  if (!noAnswer(*failed)) co_return failed;
  if (refreshed) {
    // For example, provisioning wants true: if the read shows false, the request had no effect and
    // the network code goes back to the caller.
    if (state_.remoteAccess.larkspenAddress != wanted) co_return failed;
    co_await followRemoteAccess(state_.remoteAccess, deviceId);
    co_return std::nullopt;
  }
  // No answer and no read: the outcome stays open, so the flag is set and the code returned.
  SettingsChanges c;
  c.remoteAccessUnconfirmed = true;
  update(c);
  co_return failed;
}

}  // namespace lk
