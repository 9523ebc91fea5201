/*
 * Runs the phone re-confirmation one action at a time. An entry method checks its guard and starts
 * run(), which marks the panel busy, clears the error and passes the action to act(). In the code
 * flow requestCode() has to store a request before confirmCode() does anything; the browser flow
 * is a single step. Success ends in confirmed(), while failures travel back to run() as exceptions
 * and become the error text.
 */
#include "features/account_deletion/phone_reauth_panel.h"

#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "features/auth/signin/sign_in_errors.h"

namespace lk {

PhoneReauthPanelModel::PhoneReauthPanelModel(PhoneReauthDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), gate_(deps_.humanCheckRequired) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  // Settled once, as the property is CONSTANT. A handoffHost wins even over an identity that signs
  // in through the browser.
  if (deps_.handoffHost)
    mode_ = QStringLiteral("handoff");
  else if (identity && identity->signsInThroughBrowser())
    mode_ = QStringLiteral("browser");
  else
    mode_ = QStringLiteral("code");
}

QString PhoneReauthPanelModel::handoffMessage() const {
  if (!deps_.handoffHost) return QString();
  return phoneStepHandoffTexts(*deps_.handoffHost, HandoffStep::deleteAccount, false).message;
}

QString PhoneReauthPanelModel::handoffButtonLabel() const {
  if (!deps_.handoffHost) return QString();
  return phoneStepHandoffTexts(*deps_.handoffHost, HandoffStep::deleteAccount, false).buttonLabel;
}

void PhoneReauthPanelModel::continueInBrowser() {
  if (!busy_) scope_.start(run(Action::browser));
}

void PhoneReauthPanelModel::sendCode() {
  if (sendEnabled()) scope_.start(run(Action::send));
}

void PhoneReauthPanelModel::confirmCode(const QString& code) {
  if (!busy_ && request_) scope_.start(run(Action::confirm, code));
}

void PhoneReauthPanelModel::humanCheckPassed(const QString& token) {
  gate_.complete(token);
  // Mirrors the gate for sendEnabled(), so the flag and the gate have to change together.
  hasToken_ = true;
  emit changed();
}

void PhoneReauthPanelModel::humanCheckExpired() {
  gate_.consume();
  hasToken_ = false;
  emit changed();
}

// Every action: busy with no error while it runs; a failure shows its text.
QCoro::Task<void> PhoneReauthPanelModel::run(Action action, QString code) {
  busy_ = true;
  error_.clear();
  emit changed();
  QString failure;
  try {
    co_await scope_(act(action, std::move(code)));
    // busy_ is left alone: after a confirmation it stays set while the modal closes, and
    // requestCode() has already reset it.
    co_return;
  } catch (const PhoneOtpException& e) {
    failure = e.text();
  } catch (const PhoneReauthException&) {
    failure = QString::fromUtf8(PhoneReauthException::kText);
  } catch (const std::exception&) {
    // Lets a programming error pass on, so that it does not turn into the generic text.
    rethrowIfProgrammingError(QStringLiteral("account deletion"));
    failure = QString::fromUtf8(kGenericError);
  }
  busy_ = false;
  error_ = failure;
  emit changed();
}

QCoro::Task<void> PhoneReauthPanelModel::act(Action action, QString code) {
  if (action == Action::browser) {
    co_await scope_(confirmInBrowser());
  } else if (action == Action::send) {
    co_await scope_(requestCode());
  } else {
    co_await scope_(checkCode(std::move(code)));
  }
}

QCoro::Task<void> PhoneReauthPanelModel::confirmInBrowser() {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) throw std::runtime_error("no cloud identity");
  const std::optional<FirebaseAuthUser> user = co_await scope_(identity->getCurrentUser());
  // Without a signed-in user the uid is empty, and the hand-off still goes ahead with it.
  const QString uid = user && user->uid ? *user->uid : QString();
  co_await scope_(identity->reauthenticateWithBrowserPhone(uid));
  emit confirmed();
}

QCoro::Task<void> PhoneReauthPanelModel::requestCode() {
  PhoneOtpClient* otp = deps_.phoneOtp ? deps_.phoneOtp() : nullptr;
  if (!otp) throw std::runtime_error("no phone-code service");
  // The token is used up whatever the request brings.
  gate_.consume();
  hasToken_ = false;
  OtpRequest request = co_await scope_(otp->requestCode(OtpPurpose::reauth));
  // Replaced only after the request succeeded, so a failed resend leaves an earlier request usable
  // by confirmCode().
  request_ = std::move(request);
  // Sending a code does not end the panel's work, so it must be free again for confirmCode().
  busy_ = false;
  emit changed();
}

QCoro::Task<void> PhoneReauthPanelModel::checkCode(QString code) {
  PhoneOtpClient* otp = deps_.phoneOtp ? deps_.phoneOtp() : nullptr;
  if (!otp || !request_) throw std::runtime_error("no code was sent");
  co_await scope_(otp->confirmCode(*request_, code.trimmed()));
  emit confirmed();
}

}  // namespace lk
