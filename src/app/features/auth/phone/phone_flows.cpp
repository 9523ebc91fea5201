/*
 * Runs the phone entry form and the code screen on top of AuthController. In both flows a guarded
 * call starts a coroutine in scope_, which marks the state busy, awaits the controller and then
 * clears the mark, so a second call in between is turned away. Changes go through setState, which
 * works out blocked afresh and signals only when something differs. Sending and resending share
 * sendCodeFailure, and each uses up the human check, so where the check is required the next send
 * needs a new pass.
 */
#include "features/auth/phone/phone_flows.h"

#include "core/bugreport/programming_error.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/form_validators.h"
#include "features/auth/signin/phone_otp_service.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("phone");

// Texts a code to phone: the failure's text (the phone-code service's, else the
// fallback), none on success.
QCoro::Task<std::optional<QString>> sendCodeFailure(AuthController* auth, QString phone, QString fallback) {
  // The arguments came in by value, as the coroutine can outlast the caller's own strings while it
  // waits.
  std::optional<QString> failure;
  try {
    co_await auth->sendOtp(phone);
  } catch (const PhoneOtpException& e) {
    failure = e.text();
  } catch (...) {
    // Comes before the fallback: whatever it rethrows goes up to the caller instead of turning
    // into a message for the user.
    rethrowIfProgrammingError(kComponent);
    failure = fallback;
  }
  co_return failure;
}

}  // namespace

// --- Phone entry form ---

PhoneEntryFlow::PhoneEntryFlow(PhoneFlowDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), formatter_([this] { return countryCode_; }) {
  // Set directly, without a signal. The body runs after all members are initialised, so blocked()
  // can already read gate_ and checkPassed_, although they are declared after state_.
  state_.blocked = blocked();
}

PhoneEntryFlow::~PhoneEntryFlow() = default;

void PhoneEntryFlow::setState(PhoneEntryState next) {
  // Whatever the caller put in blocked is overwritten, so the field cannot drift from the gate.
  next.blocked = blocked();
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

bool PhoneEntryFlow::blocked() const { return gate_.required() && !checkPassed_; }

QString PhoneEntryFlow::setCountryCode(const QString& code, const QString& national) {
  // Stored before the formatter is reset, because the formatter gets the code through its callback
  // to this member.
  countryCode_ = code;
  const QString cut = clampPhoneNational(code, national);
  formatter_.reset(TextEditingValue::caretAtEnd(cut));
  return cut;
}

QVariantMap PhoneEntryFlow::formatNumber(const QString& text, int cursor) {
  // The cursor comes from outside and may not fit the text: for five characters, 9 becomes 5 and
  // -1 becomes 0. It is passed on as an empty selection, with both ends at the same place.
  const int at = std::clamp(cursor, 0, static_cast<int>(text.size()));
  const TextEditingValue shown = formatter_.apply({text, at, at});
  return {{QStringLiteral("text"), shown.text}, {QStringLiteral("cursor"), shown.selectionEnd}};
}

QString PhoneEntryFlow::numberError(const QString& code, const QString& national) const {
  // The same composition decides in send(), so a number that shows no error here is also one that
  // send() accepts.
  if (!composePhoneE164(code, national)) return QStringLiteral("Enter a valid phone number");
  return {};
}

void PhoneEntryFlow::send(const QString& code, const QString& national) {
  // Asks blocked() rather than state_.blocked, so the gate's present condition counts.
  if (state_.sending || blocked()) return;
  const std::optional<QString> phone = composePhoneE164(code, national);
  if (!phone) return;
  scope_.start(runSend(*phone));
}

QCoro::Task<void> PhoneEntryFlow::runSend(QString phone) {
  PhoneEntryState sending = state_;
  sending.sending = true;
  setState(sending);
  // The pass is spent whether or not the send succeeds. The state's blocked follows with the next
  // setState.
  gate_.consume();
  checkPassed_ = false;
  const std::optional<QString> failure =
      co_await scope_(sendCodeFailure(deps_.auth, phone, QStringLiteral("Failed to send verification code.")));
  if (!failure && deps_.push) deps_.push(QStringLiteral("/otp"));
  if (failure && deps_.notify) deps_.notify(*failure);
  // Copied afresh after the wait, not taken from sending, as state_ may have changed in the
  // meantime.
  PhoneEntryState done = state_;
  done.sending = false;
  setState(std::move(done));
}

void PhoneEntryFlow::humanCheckPassed(const QString& token) {
  gate_.complete(token);
  checkPassed_ = true;
  // Not an empty step: setState recomputes blocked, and the signal goes out if that changed.
  setState(state_);
}

void PhoneEntryFlow::humanCheckCleared() {
  gate_.consume();
  checkPassed_ = false;
  setState(state_);
}

// --- Code screen ---

OtpFlow::OtpFlow(PhoneFlowDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  state_.blocked = blocked();
  if (deps_.auth) {
    // Remembered at the start so that the first state change with the same phone gives no signal.
    lastPhone_ = deps_.auth->state().phoneText();
    // The controller's signal covers its whole state; the comparison lets through only changes of
    // the phone. With this as the context object, Qt drops the connection when the flow is
    // destroyed.
    connect(deps_.auth, &AuthController::stateChanged, this, [this] {
      const QString phone = deps_.auth->state().phoneText();
      if (phone == lastPhone_) return;
      lastPhone_ = phone;
      emit maskedPhoneChanged();
    });
  }
}

OtpFlow::~OtpFlow() = default;

QString OtpFlow::maskedPhone() const {
  if (!deps_.auth) return {};
  return deps_.auth->otpMaskedPhone().value_or(QString());
}

void OtpFlow::setState(OtpScreenState next) {
  next.blocked = blocked();
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

bool OtpFlow::blocked() const { return gate_.required() && !checkPassed_; }

void OtpFlow::verify(const QString& code) {
  // Verifying and resending exclude each other. Unlike resend(), this does not ask for the human
  // check.
  if (state_.verifying || state_.resending) return;
  const QString trimmed = trimForm(code);
  // A refused code shows its message at once and never reaches the controller.
  if (const std::optional<QString> refused = validateOtp(trimmed)) {
    OtpScreenState next = state_;
    next.error = *refused;
    setState(std::move(next));
    return;
  }
  scope_.start(runVerify(trimmed));
}

QCoro::Task<void> OtpFlow::runVerify(QString code) {
  OtpScreenState verifying = state_;
  verifying.verifying = true;
  verifying.error.clear();
  setState(verifying);
  bool verified = false;
  try {
    verified = co_await scope_(deps_.auth->verifyOtp(code));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Never expected (the controller answers false); clears verifying and goes on up.
    OtpScreenState cleared = state_;
    cleared.verifying = false;
    setState(std::move(cleared));
    throw;
  }
  OtpScreenState next = state_;
  // The controller's own reason comes first, the fixed text only when it has none. The error and
  // the end of verifying go out in one change.
  if (!verified) next.error = deps_.auth->lastOtpError().value_or(QStringLiteral("Invalid code. Try again."));
  next.verifying = false;
  setState(std::move(next));
}

void OtpFlow::resend() {
  if (state_.verifying || state_.resending || blocked() || !deps_.auth) return;
  const std::optional<QString> phone = deps_.auth->state().phone;
  // Without a phone in the sign-in state there is nowhere to send to, so the call does nothing.
  if (!phone || phone->isEmpty()) return;
  scope_.start(runResend(*phone));
}

QCoro::Task<void> OtpFlow::runResend(QString phone) {
  OtpScreenState resending = state_;
  resending.resending = true;
  setState(resending);
  // As in the entry form, a resend uses up the pass even if it fails.
  gate_.consume();
  checkPassed_ = false;
  const std::optional<QString> failure =
      co_await scope_(sendCodeFailure(deps_.auth, phone, QStringLiteral("Failed to resend code.")));
  // One message either way: the failure's text, or the confirmation when there is none.
  if (deps_.notify) deps_.notify(failure.value_or(QStringLiteral("Verification code resent")));
  OtpScreenState done = state_;
  done.resending = false;
  setState(std::move(done));
}

void OtpFlow::clearError() {
  if (state_.error.isEmpty()) return;
  OtpScreenState next = state_;
  next.error.clear();
  setState(std::move(next));
}

void OtpFlow::humanCheckPassed(const QString& token) {
  gate_.complete(token);
  checkPassed_ = true;
  setState(state_);
}

void OtpFlow::humanCheckCleared() {
  gate_.consume();
  checkPassed_ = false;
  setState(state_);
}

}  // namespace lk
