#include "features/auth/login/login_flow.h"

#include <QLoggingCategory>

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/sign_in_errors.h"

namespace lk {

namespace {

Q_LOGGING_CATEGORY(lcLoginScreen, "LoginScreen")

const QString kComponent = QStringLiteral("LoginScreen");

constexpr char kNoKeyringText[] =
    "Larkspen keeps your sign-in in this computer's keyring, and none is available. Install one with \"sudo apt "
    "install gnome-keyring\", then try again.";
constexpr char kLockedKeyringText[] =
    "Larkspen keeps your sign-in in this computer's keyring, and it is locked. Unlock it, then try again.";
// The dash is not ASCII, so this text has to be read with fromUtf8.
constexpr char kAccessRequestedText[] =
    "Access requested \u2014 ask your admin for a confirmation code, then try signing in again.";
constexpr char kSsoFailedText[] = "Sign-in failed. Please try again.";
// Carries no full stop, since signInFailureText adds its own after the failure's message.
constexpr char kActiveNasChanged[] = "another NAS became active while you signed in";

}  // namespace

// Rethrows the stored exception to choose a text by its type. A keyring error with any status
// other than the two tested leaves its handler and gets the general text at the end, as do all
// other failures.
QString signInFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SecureStorageError& e) {
    if (e.status() == secure_storage_status::kNoService) return QString::fromUtf8(kNoKeyringText);
    if (e.status() == secure_storage_status::kLocked) return QString::fromUtf8(kLockedKeyringText);
  } catch (const SignInPageUnreachable&) {
    return QString::fromUtf8(SignInPageUnreachable::kText);
  } catch (...) {
  }
  return QStringLiteral("Sign-in was not completed: ") + failureMessage(failure) + QStringLiteral(". Try again.");
}

LoginFlow::LoginFlow(LoginFlowDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (deps_.auth) {
    // The controller's single-sign-on message shows while the screen has none.
    connect(deps_.auth, &AuthController::stateChanged, this, &LoginFlow::stateChanged);
  }
  if (deps_.watchActiveUrl) deps_.watchActiveUrl(this, [this] { activeUrlMaybeChanged(); });
  lastActiveUrl_ = deps_.activeUrl ? deps_.activeUrl() : QString();
  scope_.start(loadSsoInfo(++ssoLoads_));
  // A start without the cloud lands here: say so before the user tries.
  if (browserForm() && deps_.signInPageReachable) scope_.start(checkSignInPage());
}

LoginFlow::~LoginFlow() = default;

// Without the function the answer is true, the browser form.
bool LoginFlow::browserForm() const { return !deps_.signsInThroughBrowser || deps_.signsInThroughBrowser(); }

// Equal states emit nothing, so callers may hand over a state without checking whether it differs.
void LoginFlow::setState(LoginScreenState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

void LoginFlow::activeUrlMaybeChanged() {
  const QString url = deps_.activeUrl ? deps_.activeUrl() : QString();
  if (url == lastActiveUrl_) return;
  lastActiveUrl_ = url;
  // Nothing is known of the new address until it answers.
  LoginScreenState next = state_;
  next.ssoEnabled = false;
  next.ssoDisplayName.clear();
  setState(std::move(next));
  // Raising the counter makes loads still under way stale: if load 1 is waiting when the address
  // changes, this starts load 2, and load 1 then finds 1 != 2 and writes nothing.
  scope_.start(loadSsoInfo(++ssoLoads_));
}

QCoro::Task<void> LoginFlow::loadSsoInfo(int load) {
  const QString url = deps_.activeUrl ? deps_.activeUrl() : QString();
  SsoLoginInfo info;
  // With no address or no fetcher, info stays as constructed and is still written to the state
  // below.
  if (!url.isEmpty() && deps_.fetchSsoInfo) info = co_await scope_(deps_.fetchSsoInfo(url));
  if (load != ssoLoads_) co_return;
  LoginScreenState next = state_;
  next.ssoEnabled = info.enabled;
  next.ssoDisplayName = info.displayName;
  setState(std::move(next));
}

QCoro::Task<void> LoginFlow::checkSignInPage() {
  // Remembers the count before the wait. If it is 0 here and the user starts signing in meanwhile,
  // it becomes 1 and this result is dropped, so it cannot put an error over the running attempt.
  const int attempt = attempts_;
  const bool reachable = co_await scope_(deps_.signInPageReachable());
  // An attempt started meanwhile says what it finds itself.
  if (reachable || attempt != attempts_) co_return;
  LoginScreenState next = state_;
  next.browserError = QString::fromUtf8(SignInPageUnreachable::kText);
  setState(std::move(next));
}

void LoginFlow::signInWithBrowser() {
  // Each attempt takes its own number. Starting again while attempt 1 waits makes the count 2, so
  // attempt 1 can no longer end the waiting state or show an error.
  const int attempt = ++attempts_;
  LoginScreenState next = state_;
  next.waiting = true;
  next.browserError.clear();
  setState(std::move(next));
  scope_.start(browserAttempt(attempt));
}

QCoro::Task<void> LoginFlow::browserAttempt(int attempt) {
  std::exception_ptr failure;
  try {
    co_await scope_(deps_.auth->signInWithBrowser());
  } catch (const BrowserSignInRestarted&) {
    // A newer attempt took over: it owns the waiting flag and the error.
    if (attempt == attempts_) {
      // No later attempt of this flow exists to end the waiting state, so it ends here, without an
      // error text.
      LoginScreenState next = state_;
      next.waiting = false;
      setState(std::move(next));
    }
    co_return;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // Kept for use after the handler, where success and failure share the check for a newer
    // attempt.
    failure = std::current_exception();
  }
  if (attempt != attempts_) co_return;
  LoginScreenState next = state_;
  if (failure) {
    qCDebug(lcLoginScreen).noquote() << "browser sign-in failed:" << failureMessage(failure);
    next.browserError = signInFailureText(failure);
  }
  next.waiting = false;
  setState(std::move(next));
}

void LoginFlow::signInWithSso() {
  // Just one single sign-on runs at a time; unlike the browser attempt, a second request is
  // ignored instead of replacing the first.
  if (state_.ssoBusy) return;
  scope_.start(ssoAttempt(QString()));
}

void LoginFlow::confirmSsoCode(const QString& code) {
  const QString trimmed = code.trimmed();
  if (trimmed.isEmpty() || state_.ssoBusy) return;
  scope_.start(ssoAttempt(trimmed));
}

// Takes the code by value because the coroutine outlives the caller's string. An empty code means
// signing in without one.
QCoro::Task<void> LoginFlow::ssoAttempt(QString otp) {
  const QUrl base(deps_.activeUrl ? deps_.activeUrl() : QString());
  // Read before the wait, to be compared with the device active when the answer arrives.
  const std::optional<QString> deviceId = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  // The controller's message shows whenever the screen's own is empty, so both are cleared or an
  // old one would reappear during this attempt.
  deps_.auth->clearSsoBootstrapMessage();
  LoginScreenState busy = state_;
  busy.ssoBusy = true;
  busy.ssoMessage.clear();
  busy.ssoAwaitingOtp = false;
  setState(std::move(busy));
  std::optional<QString> message;
  bool awaitingOtp = false;
  try {
    const OIDCCompletionPayload payload = co_await scope_(deps_.ssoSignIn(base, otp));
    // The answer may come minutes later: its tokens belong to the NAS it started on.
    const std::optional<QString> deviceNow = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
    // Has to come before applySSOCompletion, so that tokens from one NAS are not applied while
    // another is active. The throw ends in the handler below, which turns it into the screen's
    // message. Two absent ids count as equal.
    if (deviceNow != deviceId) throw SignInError(QString::fromLatin1(kActiveNasChanged));
    const bool signedIn = co_await scope_(deps_.auth->applySSOCompletion(payload));
    if (!signedIn) {
      // A pending answer is not a failure: the screen goes on to await the administrator's code,
      // which comes back through confirmSsoCode as a new attempt.
      if (payload.status == OIDCCompletionStatus::pending) {
        message = QString::fromUtf8(kAccessRequestedText);
        awaitingOtp = true;
      } else {
        // The server's own message is preferred; an absent or empty one gives the fixed text.
        message = payload.message && !payload.message->isEmpty() ? *payload.message : QString::fromUtf8(kSsoFailedText);
      }
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    const std::exception_ptr failure = std::current_exception();
    qCDebug(lcLoginScreen).noquote() << "sso sign-in failed:" << failureMessage(failure);
    message = signInFailureText(failure);
  }
  // Copied afresh after the waits: reusing the earlier copy would undo changes made meanwhile,
  // such as a new NAS's single-sign-on name.
  LoginScreenState next = state_;
  // Success leaves no message, so the texts cleared at the start stay empty and only the busy flag
  // changes.
  if (message) {
    next.ssoMessage = *message;
    next.ssoAwaitingOtp = awaitingOtp;
  }
  next.ssoBusy = false;
  setState(std::move(next));
}

void LoginFlow::openPrivacyPolicy() {
  if (deps_.openPrivacyPolicy) deps_.openPrivacyPolicy();
}

}  // namespace lk
