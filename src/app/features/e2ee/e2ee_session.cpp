#include "features/e2ee/e2ee_session.h"

#include <openssl/crypto.h>

#include <utility>

#include "core/api/api_exception.h"
#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_recovery_service.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/recovery_escrow.h"
#include "features/e2ee/recovery_phrase.h"
#include "features/files/files_repository.h"

namespace lk {

namespace {

ApiException notConnected() {
  return ApiException(QString::fromLatin1(api_codes::kNotConnected),
                      QString::fromLatin1(api_codes::kNotConnectedMessage));
}

// Wipes a key however the call that holds it ends.
struct WipeOnExit {
  QByteArray& bytes;
  ~WipeOnExit() { wipeBytes(bytes); }
};

// A root that never stops reporting more pages cannot keep the check going.
E2eeFormatException rootTooLarge() {
  return E2eeFormatException(QStringLiteral("the NAS's top folder lists too many entries to check the key"));
}

}  // namespace

void wipeBytes(QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // data() detaches first, so only this copy's bytes are touched.
  OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  bytes.clear();
}

E2eeKekDeriver defaultKekDeriver() {
  return [](QString passphrase, QByteArray salt, KdfParams params) {
    return deriveKekOffThread(std::move(passphrase), std::move(salt), std::move(params));
  };
}

E2eeSessionController::E2eeSessionController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (!deps_.deriveKek) deps_.deriveKek = defaultKekDeriver();
}

E2eeSessionController::~E2eeSessionController() {
  cancelAutoLock();
  wipeBytes(masterKey_);
}

QCoro::Task<QByteArray> E2eeSessionController::deriveKek(QString passphrase, QByteArray salt, KdfParams params) {
  auto derive = deps_.deriveKek(std::move(passphrase), std::move(salt), std::move(params));
  QByteArray kek = co_await scope_(std::move(derive));
  co_return kek;
}

void E2eeSessionController::requireGeneration(quint64 generation, QByteArray& key) const {
  if (generation == generation_) return;
  wipeBytes(key);
  throw E2eeLockedException();
}

QCoro::Task<void> E2eeSessionController::unlock(QString passphrase) {
  const quint64 generation = generation_;
  std::optional<WrappedKeys> record = co_await scope_(deps_.repository->getKeys());
  if (!record) throw E2eeNotSetUpException();
  QByteArray kek = co_await deriveKek(std::move(passphrase), record->kdfSalt, record->kdfParams);
  WipeOnExit wipeKek{kek};
  if (!verifierMatches(makeVerifier(kek), record->verifier)) throw E2eeWrongPassphraseException();
  QByteArray key = unwrapKey(record->wrappedMasterKey, kek);
  requireGeneration(generation, key);
  setUnlocked(std::move(key), false);
}

QCoro::Task<void> E2eeSessionController::unlockWithMnemonic(QString phrase) {
  const quint64 generation = generation_;
  std::optional<WrappedKeys> record = co_await scope_(deps_.repository->getKeys());
  if (!record) throw E2eeNotSetUpException();
  QByteArray key = keyFromMnemonic(phrase);
  requireGeneration(generation, key);
  setUnlocked(std::move(key), true);
}

QCoro::Task<WrappedKeys> E2eeSessionController::wrapUnderPassphrase(QString passphrase, QByteArray masterKey) {
  WrappedKeys keys;
  keys.kdfSalt = generateSalt();
  keys.kdfParams = KdfParams::defaults();
  QByteArray kek = co_await deriveKek(std::move(passphrase), keys.kdfSalt, keys.kdfParams);
  WipeOnExit wipeKek{kek};
  keys.wrappedMasterKey = wrapKey(masterKey, kek);
  keys.verifier = makeVerifier(kek);
  co_return keys;
}

QCoro::Task<E2eePendingSetup> E2eeSessionController::prepareSetup(QString passphrase) {
  E2eePendingSetup pending;
  pending.masterKey = generateRandomKey();
  WrappedKeys keys = co_await wrapUnderPassphrase(std::move(passphrase), pending.masterKey);
  pending.keys = std::move(keys);
  pending.recoveryPhrase = mnemonicFromKey(pending.masterKey);
  co_return pending;
}

QCoro::Task<std::optional<QString>> E2eeSessionController::commitSetup(E2eePendingSetup pending,
                                                                       bool turnOnPhoneRecovery) {
  const quint64 generation = generation_;
  QByteArray key = pending.masterKey;
  WipeOnExit wipePending{pending.masterKey};
  // Runs before wipePending, however the call ends (a refused getKeys included): with
  // this copy gone, the shared buffer is overwritten in place, not merely detached.
  WipeOnExit wipeKey{key};
  // Another device may have finished a set-up since this one was prepared: its master
  // key must not be replaced.
  std::optional<WrappedKeys> existing = co_await scope_(deps_.repository->getKeys());
  if (existing) {
    throw ApiException(QStringLiteral("CONFLICT_E2EE_ALREADY_SET_UP"),
                       QStringLiteral("Encryption was set up on this account from another device meanwhile."));
  }
  requireGeneration(generation, key);
  co_await scope_(deps_.repository->putKeys(pending.keys));
  requireGeneration(generation, key);
  setUnlocked(key, false);
  if (!turnOnPhoneRecovery) co_return std::nullopt;
  std::optional<QString> warning;
  try {
    co_await enablePhoneRecovery(key);
  } catch (const E2eeRecoveryEnableException& e) {
    warning = QString::fromUtf8(e.what());
  }
  co_return warning;
}

QCoro::Task<void> E2eeSessionController::enablePhoneRecovery(QByteArray masterKey) {
  WipeOnExit wipe{masterKey};
  std::shared_ptr<E2eeRecoveryService> service = deps_.recovery ? deps_.recovery() : nullptr;
  if (!service) throw E2eeRecoveryEnableException();
  co_await scope_(service->enablePhoneRecovery(masterKey));
}

QCoro::Task<void> E2eeSessionController::changePassphrase(QString newPassphrase) {
  const quint64 generation = generation_;
  QByteArray key = requireMasterKey();
  WipeOnExit wipeKey{key};
  if (fromPhrase_) co_await assertRecoveredKeyIsPlausible(key, generation);
  WrappedKeys keys = co_await wrapUnderPassphrase(std::move(newPassphrase), key);
  // A key of the NAS that was active before a lock never goes to the one after it.
  requireGeneration(generation, key);
  co_await scope_(deps_.repository->putKeys(std::move(keys)));
}

QCoro::Task<bool> E2eeSessionController::recoverWithPhone(QByteArray escrowId, QByteArray rkCloud, QByteArray rkNas,
                                                          QByteArray wrappedMasterKey) {
  const quint64 generation = generation_;
  QByteArray key = unwrapEscrow(rkCloud, rkNas, escrowId, wrappedMasterKey);
  WipeOnExit wipeKey{key};
  co_await assertRecoveredKeyIsPlausible(key, generation);
  requireGeneration(generation, key);
  setUnlocked(key, false);
  bool enabled = true;
  try {
    co_await enablePhoneRecovery(key);
  } catch (const E2eeRecoveryEnableException&) {
    enabled = false;
  }
  co_return enabled;
}

QCoro::Task<void> E2eeSessionController::assertRecoveredKeyIsPlausible(QByteArray key, quint64 generation) {
  WipeOnExit wipeKey{key};
  std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
  if (!files) throw notConnected();
  // Failures pass on: a key is accepted only when the NAS could be asked. Sealed
  // names sort anywhere, so every page of the root is read until a folder key shows.
  auto rooting = files->root();
  FileEntry root = co_await scope_(std::move(rooting));
  std::optional<FileEntry> sample;
  for (int page = 0; !sample; ++page) {
    if (page >= kMaxRootPages) throw rootTooLarge();
    auto listing = files->list(root.id, page);
    FileListPage listed = co_await scope_(std::move(listing));
    for (const FileEntry& entry : listed.files) {
      if (entry.isFolder() && entry.encrypted() && entry.e2eeMeta) {
        sample = entry;
        break;
      }
    }
    if (!listed.hasMore) break;
  }
  if (!sample) co_return;
  bool opens = false;
  try {
    const E2eeMeta meta = decodeE2eeMeta(*sample->e2eeMeta);
    QByteArray folderKey = unwrapKey(meta.wrappedKey, key);
    wipeBytes(folderKey);
    opens = true;
  } catch (const RecoverableError&) {
    // A metadata or tag failure: the key is not this NAS's master key.
  } catch (const JsonFormatError&) {
  }
  if (opens) co_return;
  // Only the session that asked is locked: one the user unlocked again meanwhile stays.
  if (generation == generation_) lock();
  throw E2eeRecoveryMismatchException();
}

void E2eeSessionController::setUnlocked(QByteArray key, bool fromPhrase) {
  wipeBytes(masterKey_);
  // A buffer of its own: one shared with a caller's copy (a pending set-up) would
  // only be detached by lock's wipe, never overwritten.
  masterKey_ = QByteArray(key.constData(), key.size());
  wipeBytes(key);
  fromPhrase_ = fromPhrase;
  cancelAutoLock();
  const TaskScope::Life life = scope_.life();
  autoLock_ = deps_.timers->schedule(kAutoLockMs, [this, life] {
    if (!life) return;
    autoLock_ = 0;
    lock();
  });
  publish(true);
}

void E2eeSessionController::lock() {
  ++generation_;
  cancelAutoLock();
  wipeBytes(masterKey_);
  fromPhrase_ = false;
  publish(false);
}

QByteArray E2eeSessionController::requireMasterKey() const {
  if (!state_.unlocked || masterKey_.isEmpty()) throw E2eeLockedException();
  return QByteArray(masterKey_.constData(), masterKey_.size());
}

void E2eeSessionController::cancelAutoLock() {
  if (autoLock_ == 0) return;
  deps_.timers->cancel(std::exchange(autoLock_, 0));
}

void E2eeSessionController::publish(bool unlocked) {
  if (state_.unlocked == unlocked) return;
  state_.unlocked = unlocked;
  emit stateChanged();
}

}  // namespace lk
