/*
 * Runs the two screens for one-time codes: setting up an authenticator and entering a code at
 * sign-in. Each flow keeps one state value; a method copies it, edits the copy and hands it to
 * setState, which signals only real changes. Set-up moves from loading to enterCode or error, then
 * to backupCodes, and on to finishLogin when the sign-in itself demanded the set-up. Requests run
 * as coroutines started on scope_, with busy blocking a second code while one is checked. Both
 * flows finish a sign-in through signInCodeError.
 */
#include "features/auth/totp/totp_flows.h"

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/auth/auth_controller.h"
#include "features/settings/settings_repository.h"
#include "features/auth/signin/form_validators.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("totp");

const char kSetupFailed[] = "Could not start setup. Check your connection.";
const char kConfirmFailed[] = "Could not confirm code. Check your connection.";
const char kVerifyFailed[] = "Could not verify code. Check your connection.";
const char kCodeAlreadyUsed[] = "That code was already used \u2014 wait for your app to show the next one.";
// Used both by the message table and by signInCodeError, which has to recognise a refused code.
const char kValidationTotpCode[] = "VALIDATION_TOTP_CODE";

// Decodes UTF-8 because one of the texts above has a dash outside ASCII. The table in
// totpErrorMessage is plain ASCII, so Latin-1 is enough there.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Thrown as an ApiException so that a missing repository or controller takes the same path to a
// message as a server's refusal.
[[noreturn]] void throwNotConnected() {
  throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                     QString::fromLatin1(api_codes::kNotConnectedMessage));
}

}  // namespace

// Looks the code up in a fixed table; a code without an entry shows the error's own message.
QString totpErrorMessage(const ApiException& error) {
  static const struct {
    const char* code;
    const char* text;
  } kTexts[] = {
      {kValidationTotpCode, "Incorrect code. Try again."},
      {"RATE_LIMIT_TOTP_LOCKED_OUT", "Too many failed attempts. Try again in a few minutes."},
      {"AUTH_INVALID_TOKEN", "Your session expired. Please sign in again."},
      {"CONFLICT_TOTP_ALREADY_ENABLED", "Two-factor authentication is already enabled."},
      {"CONFLICT_TOTP_NOT_ENROLLED", "Two-factor authentication is not enabled."},
      {"NOT_FOUND_MEMBERSHIP", "This account no longer has access to this NAS."},
  };
  for (const auto& entry : kTexts) {
    if (error.code() == QLatin1String(entry.code)) return QString::fromLatin1(entry.text);
  }
  return error.message();
}

namespace {

// Finishes the pending sign-in with code: the text to show, empty on success. The
// first code after an enrolment has its own text for a refused code (it is most
// likely the one just used to confirm).
QCoro::Task<QString> signInCodeError(AuthController* auth, QString code, bool afterEnrolment) {
  QString error;
  try {
    if (!auth) throwNotConnected();
    co_await auth->completeTotpLogin(code);
  } catch (const ApiException& e) {
    const bool used = afterEnrolment && e.code() == QLatin1String(kValidationTotpCode);
    error = used ? text(kCodeAlreadyUsed) : totpErrorMessage(e);
  } catch (...) {
    // The failures that are not rethrown, those other than an ApiException, become one general
    // text.
    rethrowIfProgrammingError(kComponent);
    error = text(kVerifyFailed);
  }
  co_return error;
}

}  // namespace

// --- Set-up ---

TotpSetupFlow::TotpSetupFlow(TotpFlowDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Taken before connecting, so that the first signal is compared with the state at construction.
  // The controller signals other changes too; forcedChanged goes out only when the answer flips.
  lastForced_ = forced();
  if (deps_.auth) {
    connect(deps_.auth, &AuthController::stateChanged, this, [this] {
      const bool now = forced();
      if (now == lastForced_) return;
      lastForced_ = now;
      emit forcedChanged();
    });
  }
}

TotpSetupFlow::~TotpSetupFlow() = default;

// True while the controller's sign-in is held up until two-factor set-up is done; false without a
// controller.
bool TotpSetupFlow::forced() const { return deps_.auth && deps_.auth->state().status == AuthStatus::totpSetupRequired; }

// The token goes with the settings calls only during a forced set-up. Otherwise they are made
// without one.
std::optional<QString> TotpSetupFlow::totpToken() const {
  if (!forced()) return std::nullopt;
  return deps_.auth->state().totpToken;
}

// An equal state is dropped without a signal, so callers need not check whether their edit changed
// anything.
void TotpSetupFlow::setState(TotpSetupState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

// Each load gets its own number, by which runLoad can tell whether a later one has replaced it.
void TotpSetupFlow::load() { scope_.start(runLoad(++loads_)); }

QCoro::Task<void> TotpSetupFlow::runLoad(int run) {
  TotpSetupState loading = state_;
  loading.phase = QStringLiteral("loading");
  loading.error.clear();
  setState(loading);
  // Asked for anew on each run and held here, so the repository stays alive while the request is
  // awaited.
  std::shared_ptr<SettingsRepository> settings = deps_.settings ? deps_.settings() : nullptr;
  std::optional<TotpSetupResult> result;
  QString error;
  try {
    if (!settings) throwNotConnected();
    const std::optional<QString> token = totpToken();
    result = co_await scope_(settings->setupTotp(token));
  } catch (const ApiException& e) {
    error = totpErrorMessage(e);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    error = text(kSetupFailed);
  }
  // Two quick loads number 1 and 2. When run 1 ends, loads_ is already 2, so its result is dropped
  // and cannot put an older secret over the one from run 2.
  if (run != loads_) co_return;
  // Copied again after the wait, since state_ may have changed while the request was running.
  TotpSetupState next = state_;
  if (result) {
    next.secret = result->secret;
    next.otpauthUrl = result->otpauthUrl;
    next.phase = QStringLiteral("enterCode");
  } else {
    next.error = error;
    next.phase = QStringLiteral("error");
  }
  setState(std::move(next));
}

// Accepts a code only in the enterCode phase and while no other is being checked. A code that
// fails the form check shows its error at once and sends nothing.
void TotpSetupFlow::confirm(const QString& code) {
  if (state_.busy || state_.phase != QLatin1String("enterCode")) return;
  const QString trimmed = trimForm(code);
  if (const std::optional<QString> refused = validateOtp(trimmed)) {
    TotpSetupState next = state_;
    next.error = *refused;
    setState(std::move(next));
    return;
  }
  scope_.start(runConfirm(trimmed));
}

QCoro::Task<void> TotpSetupFlow::runConfirm(QString code) {
  TotpSetupState busy = state_;
  busy.busy = true;
  busy.error.clear();
  setState(busy);
  // Noted before the request, because the controller's state may have changed by the time the
  // answer arrives.
  const bool wasForced = forced();
  std::shared_ptr<SettingsRepository> settings = deps_.settings ? deps_.settings() : nullptr;
  std::optional<QStringList> codes;
  QString error;
  try {
    if (!settings) throwNotConnected();
    const std::optional<QString> token = totpToken();
    codes = co_await scope_(settings->confirmTotp(code, token));
  } catch (const ApiException& e) {
    error = totpErrorMessage(e);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    error = text(kConfirmFailed);
  }
  TotpSetupState next = state_;
  if (codes) {
    // Only a set-up that was not forced by the sign-in refreshes the two-factor status.
    if (!wasForced && deps_.refreshTotpStatus) deps_.refreshTotpStatus();
    next.backupCodes = *codes;
    // New backup codes start as not saved, which holds the user on them until setSaved(true).
    next.saved = false;
    next.phase = QStringLiteral("backupCodes");
  } else {
    // The phase stays enterCode, so another code can be tried against the same secret.
    next.error = error;
  }
  next.busy = false;
  setState(std::move(next));
}

void TotpSetupFlow::setSaved(bool saved) {
  if (state_.phase != QLatin1String("backupCodes")) return;
  TotpSetupState next = state_;
  next.saved = saved;
  setState(std::move(next));
}

// True means that the caller may close the screen. False means either that the codes are not yet
// marked as saved, or that the set-up was forced and the flow has moved to finishLogin by itself.
// In the second case the user still has to complete the sign-in with a code.
bool TotpSetupFlow::leaveBackupCodes() {
  if (state_.phase != QLatin1String("backupCodes") || !state_.saved) return false;
  if (!forced()) return true;
  TotpSetupState next = state_;
  next.phase = QStringLiteral("finishLogin");
  next.error.clear();
  setState(std::move(next));
  return false;
}

// Only unsaved backup codes hold the user back; the other phases can be left.
bool TotpSetupFlow::canLeave() const { return state_.phase != QLatin1String("backupCodes") || state_.saved; }

// Follows leaveBackupCodes in a forced set-up and has the same guards and form check as confirm().
void TotpSetupFlow::finishLogin(const QString& code) {
  if (state_.busy || state_.phase != QLatin1String("finishLogin")) return;
  const QString trimmed = trimForm(code);
  if (const std::optional<QString> refused = validateOtp(trimmed)) {
    TotpSetupState next = state_;
    next.error = *refused;
    setState(std::move(next));
    return;
  }
  scope_.start(runFinish(trimmed));
}

QCoro::Task<void> TotpSetupFlow::runFinish(QString code) {
  TotpSetupState busy = state_;
  busy.busy = true;
  busy.error.clear();
  setState(busy);
  // The true marks this as the first code after enrolment: a refusal then tells the user to wait
  // for the next code, as the app may still show the one just used to confirm.
  const QString error = co_await scope_(signInCodeError(deps_.auth, code, true));
  TotpSetupState next = state_;
  next.error = error;
  next.busy = false;
  setState(std::move(next));
}

void TotpSetupFlow::copyManualKey() {
  if (deps_.copyText) deps_.copyText(state_.secret);
  if (deps_.notify) deps_.notify(QStringLiteral("Key copied"));
}

void TotpSetupFlow::copyAllBackupCodes() {
  // One code per line, so that the pasted list stays readable.
  if (deps_.copyText) deps_.copyText(state_.backupCodes.join(QLatin1Char('\n')));
  if (deps_.notify) deps_.notify(QStringLiteral("Backup codes copied"));
}

void TotpSetupFlow::clearError() {
  if (state_.error.isEmpty()) return;
  TotpSetupState next = state_;
  next.error.clear();
  setState(std::move(next));
}

void TotpSetupFlow::signOut() {
  // Refused while a code is being checked. Loading does not set busy, so signing out works during
  // it.
  if (state_.busy) return;
  if (deps_.signOut) deps_.signOut();
}

// --- Verification ---

TotpVerifyFlow::TotpVerifyFlow(TotpFlowDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

TotpVerifyFlow::~TotpVerifyFlow() = default;

void TotpVerifyFlow::setState(TotpVerifyState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

// Takes the field that matches the current mode and ignores the other. An empty entry is refused
// in both modes, each with its own text. The 6-digit form check applies only to app codes, so any
// backup code that is not empty goes on to the controller.
void TotpVerifyFlow::verify(const QString& code, const QString& backupCode) {
  if (state_.busy) return;
  const QString trimmed = trimForm(state_.backupMode ? backupCode : code);
  std::optional<QString> refused;
  if (trimmed.isEmpty())
    refused = state_.backupMode ? QStringLiteral("Enter a backup code") : QStringLiteral("Enter the 6-digit code");
  else if (!state_.backupMode)
    refused = validateOtp(trimmed);
  if (refused) {
    TotpVerifyState next = state_;
    next.error = *refused;
    setState(std::move(next));
    return;
  }
  scope_.start(runVerify(trimmed));
}

QCoro::Task<void> TotpVerifyFlow::runVerify(QString code) {
  TotpVerifyState busy = state_;
  busy.busy = true;
  busy.error.clear();
  setState(busy);
  // False selects the ordinary text for a refused code, as no enrolment came just before.
  const QString error = co_await scope_(signInCodeError(deps_.auth, code, false));
  TotpVerifyState next = state_;
  next.error = error;
  next.busy = false;
  setState(std::move(next));
}

// Blocked while busy, so the mode cannot change under a running check. The error is cleared
// because it belonged to the field being left.
void TotpVerifyFlow::toggleBackupCode() {
  if (state_.busy) return;
  TotpVerifyState next = state_;
  next.backupMode = !next.backupMode;
  next.error.clear();
  setState(std::move(next));
}

void TotpVerifyFlow::clearError() {
  if (state_.error.isEmpty()) return;
  TotpVerifyState next = state_;
  next.error.clear();
  setState(std::move(next));
}

void TotpVerifyFlow::signOut() {
  if (state_.busy) return;
  if (deps_.signOut) deps_.signOut();
}

}  // namespace lk
