#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/e2ee/e2ee_models.h"

namespace lk {

class E2eeRecoveryService;
class E2eeRepository;
class FilesRepository;

// Whether the master key is in memory.
struct E2eeSessionState {
  Q_GADGET
  Q_PROPERTY(bool unlocked MEMBER unlocked)
public:
  bool unlocked = false;
  bool operator==(const E2eeSessionState&) const = default;
};

// A set-up made and not stored yet: the phrase to show, the new master key and the
// record that commitSetup stores.
struct E2eePendingSetup {
  QString recoveryPhrase;
  QByteArray masterKey;
  WrappedKeys keys;
};

// Derives a key-encryption key (passphrase, salt, params); off the UI thread.
using E2eeKekDeriver = std::function<QCoro::Task<QByteArray>(QString passphrase, QByteArray salt, KdfParams params)>;

// The default deriver: Argon2id on a worker thread (e2eeKekDeriverProvider).
E2eeKekDeriver defaultKekDeriver();

// The encryption session of the active NAS: holds the master key while unlocked, and
// is the one place that turns a passphrase, a recovery phrase or a phone escrow into
// it. Locks by itself 1800 s after the latest unlock (use never extends it). The key
// is never logged or stored, and is wiped when the session locks.
//
// A lock (sign-out, a change of NAS, the auto-lock) wins over whatever was under way:
// an unlock, set-up, recovery or passphrase change that was waiting when the session
// locked drops its key, stores nothing more and fails with E2eeLockedException.
class E2eeSessionController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::E2eeSessionState state READ state NOTIFY stateChanged)

public:
  static constexpr qint64 kAutoLockMs = 1800 * 1000;
  // The plausibility check pages through at most this many pages of the root.
  static constexpr int kMaxRootPages = 2000;

  struct Deps {
    std::shared_ptr<E2eeRepository> repository;
    // Phone recovery's service; none: turning it on fails (E2eeRecoveryEnableException).
    std::function<std::shared_ptr<E2eeRecoveryService>()> recovery;
    // The active NAS's file API, for the plausibility check; none: not connected.
    std::function<std::shared_ptr<FilesRepository>()> files;
    // None: defaultKekDeriver().
    E2eeKekDeriver deriveKek;
    TimerSource* timers = nullptr;
  };

  explicit E2eeSessionController(Deps deps, QObject* parent = nullptr);
  ~E2eeSessionController() override;

  const E2eeSessionState& state() const { return state_; }
  bool unlocked() const { return state_.unlocked; }

  // E2eeNotSetUpException without a record, E2eeWrongPassphraseException for a
  // verifier that differs; the state is unchanged by a failure.
  QCoro::Task<void> unlock(QString passphrase);
  // Any well-formed phrase unlocks; the key is checked before a passphrase change.
  QCoro::Task<void> unlockWithMnemonic(QString phrase);
  // A new master key, salt and phrase; stores nothing.
  QCoro::Task<E2eePendingSetup> prepareSetup(QString passphrase);
  // Stores the record and unlocks; the warning text when phone recovery was wanted
  // and could not be turned on. A record that appeared on the NAS meanwhile is never
  // overwritten: ApiException CONFLICT_E2EE_ALREADY_SET_UP.
  QCoro::Task<std::optional<QString>> commitSetup(E2eePendingSetup pending, bool turnOnPhoneRecovery);
  // After a phrase unlock the key is checked against the NAS first (locks and raises
  // E2eeRecoveryMismatchException when it opens no folder key).
  QCoro::Task<void> changePassphrase(QString newPassphrase);
  // True when phone recovery was turned on again.
  QCoro::Task<bool> recoverWithPhone(QByteArray escrowId, QByteArray rkCloud, QByteArray rkNas,
                                     QByteArray wrappedMasterKey);
  void lock();
  // A copy of the master key; E2eeLockedException while locked.
  QByteArray requireMasterKey() const;

  // Whether the current unlock came from the recovery phrase.
  bool unlockedWithPhrase() const { return fromPhrase_; }

signals:
  void stateChanged();

private:
  QCoro::Task<QByteArray> deriveKek(QString passphrase, QByteArray salt, KdfParams params);
  QCoro::Task<WrappedKeys> wrapUnderPassphrase(QString passphrase, QByteArray masterKey);
  QCoro::Task<void> assertRecoveredKeyIsPlausible(QByteArray key, quint64 generation);
  QCoro::Task<void> enablePhoneRecovery(QByteArray masterKey);
  // Throws E2eeLockedException (after wiping `key`) when the session locked since
  // `generation` was taken.
  void requireGeneration(quint64 generation, QByteArray& key) const;
  void setUnlocked(QByteArray key, bool fromPhrase);
  void cancelAutoLock();
  void publish(bool unlocked);

  Deps deps_;
  E2eeSessionState state_;
  QByteArray masterKey_;
  TimerSource::TimerId autoLock_ = 0;
  bool fromPhrase_ = false;
  quint64 generation_ = 0;
  TaskScope scope_;
};

// Overwrites the bytes in place (a key held in a detached copy).
void wipeBytes(QByteArray& bytes);

}  // namespace lk
