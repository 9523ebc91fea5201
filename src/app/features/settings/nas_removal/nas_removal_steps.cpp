/*
 * Carries out leaving and forgetting a NAS as ordered steps over the NAS itself, the account card,
 * the revocation store and local data. leaveDevice asks the NAS first and passes its errors on,
 * while forgetDevice can also work without the NAS by writing a revocation, and reports through
 * its outcome. Absent callbacks mostly mean a skipped step. The catch-all handlers rethrow
 * programming errors before they treat anything as an ordinary failure.
 */
#include "features/settings/nas_removal/nas_removal_steps.h"

#include "core/account/account_card_store.h"
#include "core/account/revocation_store.h"
#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/settings/settings_repository.h"

namespace lk::nas_removal {

namespace {

constexpr const char* kComponent = "nas-removal";

QString component() { return QString::fromLatin1(kComponent); }

// Never returns null: a missing repository becomes the not-connected error, which nasErrorText
// shows as the unreachable text.
std::shared_ptr<SettingsRepository> repositoryOf(const NasRemovalDeps& deps) {
  std::shared_ptr<SettingsRepository> repository = deps.repository ? deps.repository() : nullptr;
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

// Drops what the app holds for the active NAS, ending with a configure call that gets no profile.
QCoro::Task<void> forgetActiveLocally(std::shared_ptr<const NasRemovalDeps> deps) {
  if (deps->clearActiveTokens) co_await deps->clearActiveTokens();
  if (deps->clearConnectionCache) co_await deps->clearConnectionCache();
  QPointer<ConnectionManager> connection = deps->connection;
  if (connection) {
    std::optional<ConnectionProfile> none;
    co_await connection->configure(std::move(none));
  }
}

// At most one of the two flags is set, and message is filled just when the write did not succeed.
struct RevocationWrite {
  bool written = false;
  bool queued = false;
  std::optional<QString> message;
};

QCoro::Task<RevocationWrite> writeRevocation(std::shared_ptr<const NasRemovalDeps> deps, QString deviceId,
                                             std::optional<QString> registryKey) {
  RevocationWrite out;
  std::shared_ptr<RevocationStore> store = deps->revocations ? deps->revocations() : nullptr;
  try {
    // A missing store takes the same path as a failed write, so the caller still gets a message
    // for the user.
    if (!store) throw RevocationWriteException(QStringLiteral("no revocation store"), true);
    co_await store->request(deviceId, registryKey);
    out.written = true;
    co_return out;
  } catch (const RevocationWriteException& e) {
    // A failure that is not permanent counts as queued and selects the queued text; other
    // exceptions leave the flag false and select the failed text.
    out.queued = !e.permanent();
  } catch (...) {
    rethrowIfProgrammingError(component());
  }
  out.message = QString::fromUtf8(out.queued ? kRevocationQueuedText : kRevocationFailedText);
  co_return out;
}

}  // namespace

QString nasErrorText(const ApiException& error) {
  if (error.code() == QString::fromLatin1(api_codes::kRuntimeNetwork) ||
      error.code() == QString::fromLatin1(api_codes::kNotConnected))
    return QString::fromUtf8(kUnreachableText);
  return error.message();
}

std::optional<QString> activeDeviceId(const ConnectionManager* connection) {
  if (!connection || !connection->profile()) return std::nullopt;
  return connection->profile()->deviceId;
}

// The profile must belong to this device and its transport must not be offline. An active NAS that
// is offline therefore counts as not connected, and the forget dialog accepts it.
bool isConnected(const ConnectionManager* connection, const QString& deviceId) {
  const std::optional<QString> active = activeDeviceId(connection);
  return active && *active == deviceId && connection->state().transport != ConnTransport::offline;
}

QCoro::Task<void> leaveDevice(std::shared_ptr<const NasRemovalDeps> deps, QString deviceId) {
  std::shared_ptr<SettingsRepository> repository = repositoryOf(*deps);
  // Comes first, so that an error from the NAS ends the leave before tokens, card or local data
  // are touched.
  co_await repository->leaveDevice();
  co_await forgetActiveLocally(deps);
  if (deps->beginForget) deps->beginForget(deviceId);
  std::shared_ptr<AccountCardStore> store = deps->cardStore ? deps->cardStore() : nullptr;
  // Only the local copy may have changed: the NAS dropped the membership either way.
  if (store) co_await store->removeNas(deviceId);
  // The membership has already ended, so a failed purge does not turn the leave into an error.
  try {
    if (deps->purgeNas) co_await deps->purgeNas(deviceId);
  } catch (...) {
    rethrowIfProgrammingError(component());
  }
}

// Has two routes. Without leaveAtNas the revocation is written before the card; with it the card
// comes first, then the NAS is asked, and a revocation is the fallback. The snapshot is taken by
// value, which keeps the id reference valid across the waits.
QCoro::Task<ForgetOutcome> forgetDevice(std::shared_ptr<const NasRemovalDeps> deps, ForgetSnapshot snapshot) {
  const QString& id = snapshot.deviceId;
  ForgetOutcome outcome;
  RevocationWrite revocation;
  if (!snapshot.leaveAtNas()) {
    RevocationWrite written = co_await writeRevocation(deps, id, snapshot.registryKey);
    revocation = std::move(written);
    outcome.pendingMessage = revocation.message;
  }
  if (deps->beginForget) deps->beginForget(id);

  // Becomes true just when removeNas reports success; a missing store, a false result and an
  // exception all lead to the undo below.
  bool cardWritten = false;
  try {
    std::shared_ptr<AccountCardStore> store = deps->cardStore ? deps->cardStore() : nullptr;
    if (store) {
      const bool written = co_await store->removeNas(id);
      cardWritten = written;
    }
  } catch (...) {
    rethrowIfProgrammingError(component());
  }
  if (!cardWritten) {
    // The user is told nothing changed: no revocation of this forget may stay behind,
    // neither a written one nor one queued for the next start.
    std::shared_ptr<RevocationStore> store = deps->revocations ? deps->revocations() : nullptr;
    if (revocation.written && store) co_await withdrawRevocationBestEffort(store, id, snapshot.registryKey);
    std::shared_ptr<RevocationPendingStore> pending = deps->pendingRevocations ? deps->pendingRevocations() : nullptr;
    if (revocation.queued && pending) co_await pending->remove(id);
    // The message spoke of a revocation that has just been undone, so it must not reach the user.
    outcome.pendingMessage.reset();
    co_return outcome;
  }

  // With the card written the forget counts as done, and ordinary errors in purging or in leaving
  // at the NAS no longer undo it.
  try {
    if (deps->purgeNas) co_await deps->purgeNas(id);
  } catch (...) {
    rethrowIfProgrammingError(component());
  }
  if (snapshot.leaveAtNas()) {
    bool left = false;
    try {
      std::shared_ptr<SettingsRepository> repository = repositoryOf(*deps);
      co_await repository->leaveDevice();
      left = true;
    } catch (...) {
      rethrowIfProgrammingError(component());
    }
    // The fallback runs outside the handler because C++ does not allow co_await inside a catch
    // block; the flag carries the result out.
    if (!left) {
      RevocationWrite instead = co_await writeRevocation(deps, id, snapshot.registryKey);
      outcome.pendingMessage = instead.message;
    }
  }
  // Comes after the leave call above, which still needs the active connection that this step takes
  // down.
  if (snapshot.wasActive) co_await forgetActiveLocally(deps);
  if (deps->invalidateCardAndDashboard) deps->invalidateCardAndDashboard();
  outcome.removed = true;
  co_return outcome;
}

}  // namespace lk::nas_removal
