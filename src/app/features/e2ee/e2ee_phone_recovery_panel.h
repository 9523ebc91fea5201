#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/auth/signin/phone_otp_service.h"
#include "features/auth/signin_hints.h"
#include "features/e2ee/e2ee_recovery_service.h"

namespace lk {

class CloudApiClient;
class E2eeRepository;
class E2eeSessionController;
class FirebaseAuthService;

struct E2eePhoneRecoveryDeps {
  std::function<E2eeSessionController*()> session;
  std::function<std::shared_ptr<E2eeRepository>()> repository;
  std::function<std::shared_ptr<CloudApiClient>()> cloud;
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  std::function<PhoneOtpClient*()> phoneOtp;
  RecoveryNasDeviceId nasDeviceId;
  // The NAS host serving a web build; never set on the desktop.
  std::optional<QString> handoffHost;
  bool humanCheckRequired = lk::humanCheckRequired();
};

// Phone-based recovery, one per panel shown: confirms the account's phone (in the
// browser with the desktop's identity, with a texted code otherwise), joins the
// cloud's and the NAS's halves into the master key and sets a new passphrase.
// completed() asks the host to run its completion action. A panel that goes before
// the new passphrase is saved leaves the session locked.
class E2eePhoneRecoveryPanelModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mode READ mode CONSTANT)          // "browser", "code", "handoff"
  Q_PROPERTY(QString phase READ phase NOTIFY changed)  // "phone", "code", "working", "newPassphrase"
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString shownPhone READ shownPhone NOTIFY changed)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
  Q_PROPERTY(bool humanCheckRequired READ humanCheckRequired CONSTANT)
  Q_PROPERTY(bool recoveryReEnabled READ recoveryReEnabled NOTIFY changed)
  Q_PROPERTY(QString handoffMessage READ handoffMessage CONSTANT)
  Q_PROPERTY(QString handoffButtonLabel READ handoffButtonLabel CONSTANT)

public:
  static constexpr char kTurnOnAgain[] = "Phone recovery needs to be turned on again in Settings.";
  static constexpr char kCouldNotConfirm[] = "Could not confirm your phone. Try again.";
  static constexpr char kReauthExpired[] = "Your phone sign-in has expired \u2014 sign in with your phone again.";
  static constexpr char kNoInternet[] = "No internet connection \u2014 check your connection and try again.";
  static constexpr char kNoPhone[] = "Your account has no verified phone number.";

  explicit E2eePhoneRecoveryPanelModel(E2eePhoneRecoveryDeps deps, QObject* parent = nullptr);
  ~E2eePhoneRecoveryPanelModel() override;

  QString mode() const { return mode_; }
  QString phase() const { return phase_; }
  bool busy() const { return busy_; }
  QString error() const { return error_; }
  QString shownPhone() const;
  bool sendEnabled() const { return !busy_ && (!gate_.required() || hasToken_); }
  bool humanCheckRequired() const { return gate_.required(); }
  bool recoveryReEnabled() const { return !reEnableFailed_; }
  QString handoffMessage() const;
  QString handoffButtonLabel() const;

  Q_INVOKABLE void continueInBrowser();
  Q_INVOKABLE void sendCode();
  Q_INVOKABLE void submitCode(const QString& code);
  Q_INVOKABLE void saveNewPassphrase(const QString& passphrase);
  Q_INVOKABLE void humanCheckPassed(const QString& token);
  Q_INVOKABLE void humanCheckExpired();

signals:
  void changed();
  void completed();

private:
  QCoro::Task<void> loadPhone();
  QCoro::Task<void> browserAttempt();
  QCoro::Task<void> requestCode();
  QCoro::Task<void> confirmAttempt(QString code);
  QCoro::Task<void> recover();
  QCoro::Task<void> save(QString passphrase);
  void fail(std::exception_ptr failure);
  void setPhase(const char* phase);

  E2eePhoneRecoveryDeps deps_;
  QString mode_;
  QString phase_ = QStringLiteral("phone");
  HumanCheckGate gate_;
  bool hasToken_ = false;
  std::optional<OtpRequest> request_;
  bool attempting_ = false;
  bool busy_ = false;
  QString error_;
  bool saved_ = false;
  bool saving_ = false;
  bool reEnableFailed_ = false;
  std::optional<QString> phone_;
  bool phoneKnown_ = false;
  TaskScope scope_;
};

// Whether the cloud's escrow id is the NAS's: equal lengths, then every byte compared
// in constant time.
bool sameEscrowId(const QByteArray& cloud, const QByteArray& nas);

}  // namespace lk
