/*
 * Drives recovery of the master key by phone, from confirming the number to setting a new
 * passphrase. A confirmed code or a browser sign-in both lead into recover(), which fetches one
 * half of the recovery key from the cloud and one from the NAS and gives them to the session. The
 * phase moves from "phone" through "code" and "working" to "newPassphrase", the browser path
 * skipping "code", and errors in these steps end in fail(). Work runs in the panel's scope, but
 * the steps that change the session outlive it, so that a recovered key is not left unlocked
 * without an owner.
 */
#include "features/e2ee/e2ee_phone_recovery_panel.h"

#include <QMetaObject>

#include "core/api/cloud_api_client.h"
#include "core/api/cloud_api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "core/utils/secure_random.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_models.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/e2ee_session.h"
#include "features/e2ee/e2ee_unlock_dialog.h"

namespace lk {

namespace {

// A failure that carries the text the panel shows.
class FlowMessage : public RecoverableError {
public:
  explicit FlowMessage(const char* text) : RecoverableError(QString::fromUtf8(text)) {}
  QString text() const { return QString::fromUtf8(what()); }
};

// The session's step, not tied to the panel: it ends even when the panel went, and
// then locks the session, so a result nobody takes leaves no key behind.
QCoro::Task<bool> recoverOrLock(QPointer<E2eeSessionController> session, TaskScope::Life panel, QByteArray escrowId,
                                QByteArray rkCloud, QByteArray rkNas, QByteArray wrapped) {
  // The QPointer turns null when the session is destroyed, which is reported like a locked
  // session.
  if (!session) throw E2eeLockedException();
  auto recovering =
      session->recoverWithPhone(std::move(escrowId), std::move(rkCloud), std::move(rkNas), std::move(wrapped));
  const bool reEnabled = co_await std::move(recovering);
  // Both are looked at again after the wait, as panel and session may each have gone meanwhile.
  // With the panel alive the key stays, ready for the new passphrase.
  if (!panel && session) {
    session->lock();
    throw E2eeLockedException();
  }
  co_return reEnabled;
}

// Success needs no lock even when the panel is gone, since the passphrase was changed. After a
// failure with no panel left, nobody could try again, so the session is locked before the original
// exception goes on.
QCoro::Task<void> changeOrLock(QPointer<E2eeSessionController> session, TaskScope::Life panel, QString passphrase) {
  if (!session) throw E2eeLockedException();
  std::exception_ptr failure;
  try {
    co_await session->changePassphrase(std::move(passphrase));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (!panel && session) session->lock();
  std::rethrow_exception(failure);
}

}  // namespace

bool sameEscrowId(const QByteArray& cloud, const QByteArray& nas) {
  // Different lengths settle the answer at once; the contents are compared in constant time.
  return cloud.size() == nas.size() && constantTimeEquals(cloud, nas);
}

E2eePhoneRecoveryPanelModel::E2eePhoneRecoveryPanelModel(E2eePhoneRecoveryDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), gate_(deps_.humanCheckRequired) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  // The order matters: a handoff host wins over browser sign-in. A missing identity service falls
  // through to "code", where later steps report the failure.
  if (deps_.handoffHost)
    mode_ = QStringLiteral("handoff");
  else if (identity && identity->signsInThroughBrowser())
    mode_ = QStringLiteral("browser");
  else
    mode_ = QStringLiteral("code");
  scope_.start(loadPhone());
}

E2eePhoneRecoveryPanelModel::~E2eePhoneRecoveryPanelModel() {
  // While saving_ is set, changeOrLock is still running and decides itself whether to lock; once
  // saved_ is set the new passphrase holds. Either way the destructor must keep out.
  if (phase_ != QLatin1String("newPassphrase") || saved_ || saving_) return;
  // Left with the recovered key and no new passphrase: locked once this turn ends.
  QPointer<E2eeSessionController> session = deps_.session ? deps_.session() : nullptr;
  // The session is the context object, so Qt drops the queued call if the session is destroyed
  // first.
  if (session)
    QMetaObject::invokeMethod(
        session.data(),
        [session] {
          if (session) session->lock();
        },
        Qt::QueuedConnection);
}

QString E2eePhoneRecoveryPanelModel::shownPhone() const {
  // The ellipsis stands both for a number still loading and for an account without one. Otherwise
  // only the last two characters are passed on for masking.
  if (!phoneKnown_ || !phone_) return QStringLiteral("\u2026");
  if (phone_->size() < 2) return *phone_;
  return maskedPhone(phone_->right(2));
}

QString E2eePhoneRecoveryPanelModel::handoffMessage() const {
  if (!deps_.handoffHost) return QString();
  return phoneStepHandoffTexts(*deps_.handoffHost, HandoffStep::e2eeRecovery, false).message;
}

QString E2eePhoneRecoveryPanelModel::handoffButtonLabel() const {
  if (!deps_.handoffHost) return QString();
  return phoneStepHandoffTexts(*deps_.handoffHost, HandoffStep::e2eeRecovery, false).buttonLabel;
}

QCoro::Task<void> E2eePhoneRecoveryPanelModel::loadPhone() {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  std::optional<QString> phone;
  if (identity) {
    try {
      const std::optional<FirebaseAuthUser> user = co_await scope_(identity->getCurrentUser());
      if (user) phone = user->phoneNumber;
    } catch (const std::exception&) {
      rethrowIfProgrammingError(QStringLiteral("e2ee"));
    }
  }
  // Reached after a failed lookup too: the number then counts as known but absent, and sendCode
  // answers with kNoPhone.
  phone_ = phone;
  phoneKnown_ = true;
  emit changed();
}

void E2eePhoneRecoveryPanelModel::humanCheckPassed(const QString& token) {
  gate_.complete(token);
  hasToken_ = true;
  emit changed();
}

void E2eePhoneRecoveryPanelModel::humanCheckExpired() {
  gate_.consume();
  hasToken_ = false;
  emit changed();
}

void E2eePhoneRecoveryPanelModel::continueInBrowser() {
  if (attempting_ || busy_) return;
  // attempting_ stays set after a successful recovery, so neither this nor submitCode can start
  // another one; fail() clears it for a retry.
  attempting_ = true;
  busy_ = true;
  error_.clear();
  emit changed();
  scope_.start(browserAttempt());
}

QCoro::Task<void> E2eePhoneRecoveryPanelModel::browserAttempt() {
  try {
    std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
    if (!identity) throw FlowMessage(kCouldNotConfirm);
    const std::optional<FirebaseAuthUser> user = co_await scope_(identity->getCurrentUser());
    const QString uid = user && user->uid ? *user->uid : QString();
    // Signing in again has to come before recover(), which fetches the ID token that the NAS is
    // asked with. Without a known user the uid passed is empty.
    co_await scope_(identity->reauthenticateWithBrowserPhone(uid));
    co_await scope_(recover());
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    fail(std::current_exception());
  }
}

void E2eePhoneRecoveryPanelModel::sendCode() {
  if (!sendEnabled() || phase_ != QLatin1String("phone")) return;
  if (!phone_ || phone_->isEmpty()) {
    error_ = QString::fromUtf8(kNoPhone);
    emit changed();
    return;
  }
  busy_ = true;
  error_.clear();
  // The human check is used up by this attempt, whether or not the request then succeeds.
  gate_.consume();
  hasToken_ = false;
  emit changed();
  scope_.start(requestCode());
}

QCoro::Task<void> E2eePhoneRecoveryPanelModel::requestCode() {
  try {
    PhoneOtpClient* otp = deps_.phoneOtp ? deps_.phoneOtp() : nullptr;
    if (!otp) throw FlowMessage(kCouldNotConfirm);
    OtpRequest request = co_await scope_(otp->requestCode(OtpPurpose::reauth));
    // Stored before the phase changes, because setPhase emits changed() and submitCode does
    // nothing without a request.
    request_ = std::move(request);
    busy_ = false;
    setPhase("code");
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    fail(std::current_exception());
  }
}

void E2eePhoneRecoveryPanelModel::submitCode(const QString& code) {
  if (!request_ || attempting_ || busy_) return;
  attempting_ = true;
  busy_ = true;
  error_.clear();
  emit changed();
  scope_.start(confirmAttempt(code.trimmed()));
}

QCoro::Task<void> E2eePhoneRecoveryPanelModel::confirmAttempt(QString code) {
  try {
    PhoneOtpClient* otp = deps_.phoneOtp ? deps_.phoneOtp() : nullptr;
    if (!otp) throw FlowMessage(kCouldNotConfirm);
    // A copy is sent and request_ stays, so after a mistyped code another can be entered for the
    // same request.
    OtpRequest request = *request_;
    co_await scope_(otp->confirmCode(std::move(request), std::move(code)));
    co_await scope_(recover());
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    fail(std::current_exception());
  }
}

// Both halves: the cloud's with the account's credentials, the NAS's for the fresh
// ID token. Neither, nor the token, is ever logged.
QCoro::Task<void> E2eePhoneRecoveryPanelModel::recover() {
  busy_ = true;
  // fail() recognises this phase and leads back from it, so it is set before the first step that
  // can throw.
  setPhase("working");
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  std::optional<QString> token;
  if (identity) {
    std::optional<QString> fresh = co_await scope_(identity->getIdToken());
    token = std::move(fresh);
  }
  if (!token || token->isEmpty()) throw FlowMessage(kCouldNotConfirm);
  std::optional<QString> deviceId;
  if (deps_.nasDeviceId) {
    std::optional<QString> id = co_await scope_(deps_.nasDeviceId());
    deviceId = std::move(id);
  }
  if (!deviceId) throw FlowMessage(kCouldNotConfirm);
  std::shared_ptr<CloudApiClient> cloud = deps_.cloud ? deps_.cloud() : nullptr;
  if (!cloud) throw FlowMessage(kNoInternet);
  std::optional<RecoveryHalf> half;
  try {
    std::optional<RecoveryHalf> read = co_await scope_(cloud->getRecoveryHalf(*deviceId));
    half = std::move(read);
  } catch (const PhoneReauthRequired&) {
    throw FlowMessage(kReauthExpired);
  } catch (const CloudApiException& e) {
    // No status is taken as no answer from the cloud and shown as a connection problem. An error
    // with a status goes on to fail(), which picks its text.
    if (!e.status()) throw FlowMessage(kNoInternet);
    throw;
  }
  // No stored half, or below one that is not strict base64, cannot be mended by trying again,
  // hence the text kTurnOnAgain.
  if (!half) throw FlowMessage(kTurnOnAgain);
  const std::optional<QByteArray> cloudEscrowId = e2ee_base64::decode(half->escrowId);
  const std::optional<QByteArray> rkCloud = e2ee_base64::decode(half->rkCloud);
  if (!cloudEscrowId || !rkCloud) throw FlowMessage(kTurnOnAgain);
  std::shared_ptr<E2eeRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository) throw FlowMessage(kCouldNotConfirm);
  RecoveryRelease released = co_await scope_(repository->release(*token));
  // Both halves must come from the same escrow. Comparing the ids first keeps mismatched halves
  // away from the session.
  if (!sameEscrowId(*cloudEscrowId, released.escrowId)) throw FlowMessage(kTurnOnAgain);
  QPointer<E2eeSessionController> session = deps_.session ? deps_.session() : nullptr;
  bool reEnabled = false;
  try {
    auto recovering =
        recoverOrLock(session, scope_.life(), released.escrowId, *rkCloud, released.rkNas, released.wrappedMasterKey);
    // If the panel goes during this wait, the rest of recover() no longer runs, while
    // recoverOrLock still finishes and locks the session.
    const bool answer = co_await scope_(std::move(recovering));
    reEnabled = answer;
  } catch (const AesGcmAuthenticationError&) {
    throw FlowMessage(kTurnOnAgain);
  } catch (const E2eeArgumentError&) {
    // A half of the wrong length does not unwrap either.
    throw FlowMessage(kTurnOnAgain);
  }
  busy_ = false;
  // A false answer is no failure: the key is recovered and the flow moves on, with the flag
  // keeping the fact for display. busy_ is cleared first because setPhase emits changed().
  reEnableFailed_ = !reEnabled;
  setPhase("newPassphrase");
}

void E2eePhoneRecoveryPanelModel::saveNewPassphrase(const QString& passphrase) {
  if (busy_ || phase_ != QLatin1String("newPassphrase")) return;
  // QString::size counts UTF-16 units, so one emoji outside the basic plane counts as two towards
  // the minimum.
  if (passphrase.size() < E2eeUnlockDialogModel::kMinPassphraseLength) {
    error_ = QString::fromUtf8(E2eeUnlockDialogModel::kTooShort);
    emit changed();
    return;
  }
  busy_ = true;
  // Set before the task starts, so a panel destroyed from here on leaves the locking to
  // changeOrLock.
  saving_ = true;
  error_.clear();
  emit changed();
  scope_.start(save(passphrase));
}

QCoro::Task<void> E2eePhoneRecoveryPanelModel::save(QString passphrase) {
  try {
    QPointer<E2eeSessionController> session = deps_.session ? deps_.session() : nullptr;
    auto changing = changeOrLock(session, scope_.life(), std::move(passphrase));
    co_await scope_(std::move(changing));
    saving_ = false;
    // Set before either signal goes out, so if a listener closes the panel the destructor sees the
    // saved passphrase and does not lock.
    saved_ = true;
    busy_ = false;
    emit changed();
    emit completed();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    // Cleared on failure so that closing the panel now locks the session again; the phase is still
    // "newPassphrase" and the user may retry.
    saving_ = false;
    fail(std::current_exception());
  }
}

void E2eePhoneRecoveryPanelModel::fail(std::exception_ptr failure) {
  attempting_ = false;
  QString text;
  // Rethrowing lets the type choose the text. The specific types come first, since the
  // std::exception handler would take them all.
  try {
    std::rethrow_exception(failure);
  } catch (const FlowMessage& e) {
    text = e.text();
  } catch (const PhoneOtpException& e) {
    text = e.text();
  } catch (const PhoneReauthException&) {
    text = QString::fromUtf8(PhoneReauthException::kText);
  } catch (const std::exception&) {
    text = e2eeFriendlyError(failure);
  }
  error_ = text;
  busy_ = false;
  if (phase_ == QLatin1String("working")) {
    // With a request at hand the user can enter a code again; without one, as on the browser path,
    // the flow restarts at "phone". In other phases the error shows where the user is.
    setPhase(request_ ? "code" : "phone");
  } else {
    emit changed();
  }
}

void E2eePhoneRecoveryPanelModel::setPhase(const char* phase) {
  phase_ = QString::fromLatin1(phase);
  emit changed();
}

}  // namespace lk
