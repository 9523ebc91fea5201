#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/e2ee/e2ee_api_models.h"

namespace lk {

class E2eeRepository;
class E2eeSessionController;

// What the user reads about a failed unlock, recovery or passphrase change.
QString e2eeFriendlyError(std::exception_ptr error);

// The "Forgot your passphrase?" choice sheet's options: the phrase always, the phone
// only when recovery is on (status none: it could not be read).
QVariantList e2eeForgotOptions(const std::optional<RecoveryStatus>& status);

struct E2eeUnlockDeps {
  std::function<E2eeSessionController*()> session;
  std::function<std::shared_ptr<E2eeRepository>()> repository;
};

// The unlock dialog's state and actions, one per dialog shown. finished(result)
// asks the dialog to close with "unlocked" or "setUp"; anything that arrives after
// the dialog went is dropped with it.
class E2eeUnlockDialogModel : public QObject {
  Q_OBJECT
  // "passphrase", "recoveryPhrase", "offerNewPassphrase", "phoneRecovery"
  Q_PROPERTY(QString mode READ mode NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool notSetUp READ notSetUp NOTIFY changed)

public:
  static constexpr char kNotSetUp[] = "Encryption isn't set up on this account yet";
  static constexpr char kTooShort[] = "Use a passphrase of at least 8 characters.";
  static constexpr int kMinPassphraseLength = 8;

  explicit E2eeUnlockDialogModel(E2eeUnlockDeps deps, QObject* parent = nullptr);

  QString mode() const { return mode_; }
  bool busy() const { return busy_; }
  QString error() const { return error_; }
  bool notSetUp() const { return notSetUp_; }

  Q_INVOKABLE void unlockWithPassphrase(const QString& passphrase);
  Q_INVOKABLE void unlockWithRecoveryPhrase(const QString& phrase);
  // Reads the recovery status, then asks for the choice sheet (forgotOptionsReady).
  Q_INVOKABLE void forgotPassphrase();
  // "recoveryPhrase" or "phone", from the choice sheet.
  Q_INVOKABLE void chooseForgot(const QString& choice);
  Q_INVOKABLE void usePassphraseInstead();
  Q_INVOKABLE void saveNewPassphrase(const QString& passphrase);
  Q_INVOKABLE void skipNewPassphrase();
  // Typing in a field clears a shown error.
  Q_INVOKABLE void edited();
  // The phone recovery panel completed.
  Q_INVOKABLE void phoneRecovered();

signals:
  void changed();
  void finished(const QString& result);
  void forgotOptionsReady(const QVariantList& options);

private:
  QCoro::Task<void> unlock(QString passphrase, bool withPhrase);
  QCoro::Task<void> readRecovery();
  QCoro::Task<void> save(QString passphrase);
  void finish(const char* result);
  void setMode(const char* mode);
  E2eeSessionController* session() const;

  E2eeUnlockDeps deps_;
  QString mode_ = QStringLiteral("passphrase");
  bool busy_ = false;
  QString error_;
  bool notSetUp_ = false;
  bool closed_ = false;
  TaskScope scope_;
};

}  // namespace lk
