#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/auth/signin/phone_otp_service.h"
#include "features/auth/signin_hints.h"

namespace lk {

class FirebaseAuthService;

struct PhoneReauthDeps {
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  std::function<PhoneOtpClient*()> phoneOtp;
  // The NAS host serving a web build; never set on the desktop.
  std::optional<QString> handoffHost;
  bool humanCheckRequired = lk::humanCheckRequired();
};

// The phone re-confirmation before an account deletion, one per panel shown: in the
// browser with the desktop's identity, with a texted code otherwise. confirmed()
// asks the panel to close its modal with true; a failure only sets `error`.
class PhoneReauthPanelModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mode READ mode CONSTANT)  // "browser", "code", "handoff"
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
  Q_PROPERTY(QString handoffMessage READ handoffMessage CONSTANT)
  Q_PROPERTY(QString handoffButtonLabel READ handoffButtonLabel CONSTANT)

public:
  static constexpr char kGenericError[] = "We couldn't confirm your phone. Try again.";

  explicit PhoneReauthPanelModel(PhoneReauthDeps deps, QObject* parent = nullptr);

  QString mode() const { return mode_; }
  bool busy() const { return busy_; }
  QString error() const { return error_; }
  bool codeSent() const { return request_.has_value(); }
  bool sendEnabled() const { return !busy_ && (!gate_.required() || hasToken_); }
  QString handoffMessage() const;
  QString handoffButtonLabel() const;

  Q_INVOKABLE void continueInBrowser();
  Q_INVOKABLE void sendCode();
  Q_INVOKABLE void confirmCode(const QString& code);
  // The human check's callbacks.
  Q_INVOKABLE void humanCheckPassed(const QString& token);
  Q_INVOKABLE void humanCheckExpired();

signals:
  void changed();
  void confirmed();

private:
  enum class Action { browser, send, confirm };
  QCoro::Task<void> run(Action action, QString code = QString());
  QCoro::Task<void> act(Action action, QString code);
  QCoro::Task<void> confirmInBrowser();
  QCoro::Task<void> requestCode();
  QCoro::Task<void> checkCode(QString code);

  PhoneReauthDeps deps_;
  QString mode_;
  HumanCheckGate gate_;
  bool hasToken_ = false;
  std::optional<OtpRequest> request_;
  bool busy_ = false;
  QString error_;
  TaskScope scope_;
};

}  // namespace lk
