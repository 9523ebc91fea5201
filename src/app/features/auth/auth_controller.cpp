/*
 * Keeps the sign-in state and runs the automatic sign-in check. A check starts after construction,
 * on a token change or when the active address moves; it waits for initSettled, takes a new
 * generation number, then runs the injected steps or the built-in ones. A step that has waited
 * compares its number with the current one, so an overtaken run leaves the state alone. Changes
 * pass through setState, which emits stateChanged and starts the work tied to entering full
 * authentication.
 */
#include "features/auth/auth_controller.h"

#include <QMetaObject>

#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "core/identity/firebase_token.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("auth");

QCoro::Task<void> settled(std::shared_ptr<Pending<void>> signal) {
  if (signal) co_await *signal;
}

bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

}  // namespace

AuthController::AuthController(AuthControllerDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (deps_.activeUrl) lastActiveUrl_ = deps_.activeUrl();
  if (deps_.token) connect(deps_.token, &FirebaseTokenNotifier::tokenChanged, this, &AuthController::startCheck);
  // After the current event-loop step, so that whoever built it finishes first.
  QMetaObject::invokeMethod(
      this, [this] { scope_.start(bootstrap()); }, Qt::QueuedConnection);
}

AuthController::~AuthController() = default;

void AuthController::setState(AuthState next) {
  if (next == state_) return;
  // Has to be worked out before the move below overwrites state_. A change of email while
  // fullyAuthenticated still emits the signal but does not register for push again.
  const bool enteredFullAuth =
      next.status == AuthStatus::fullyAuthenticated && state_.status != AuthStatus::fullyAuthenticated;
  state_ = std::move(next);
  emit stateChanged();
  if (enteredFullAuth) {
    if (deps_.registerPushOnLogin) deps_.registerPushOnLogin();
    if (deps_.refreshUnreadCount) deps_.refreshUnreadCount();
  }
}

void AuthController::activeUrlMaybeChanged() {
  if (!deps_.activeUrl) return;
  const QString url = deps_.activeUrl();
  if (url == lastActiveUrl_) return;
  lastActiveUrl_ = url;
  startCheck();
}

void AuthController::startCheck() { scope_.start(checkAutoLogin()); }

QCoro::Task<void> AuthController::bootstrap() {
  // The single-sign-on payload of a web start does not exist on the desktop.
  co_await scope_(checkAutoLogin());
}

QCoro::Task<void> AuthController::checkAutoLogin() {
  co_await scope_(settled(deps_.initSettled));
  // Numbered only after the wait, so checks held up by initSettled count in the order they resume.
  // If generation_ was 3, this run gets 4 and isCurrentAutoLogin(3) turns false at once.
  const int g = ++generation_;
  bool failed = false;
  try {
    co_await scope_(dispatchAutoLogin(g));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failed = true;
  }
  // The fallback runs outside the handler because co_await is not allowed in a catch block. A
  // status the run had already set before it failed is kept; only one still loading is replaced.
  if (!failed || !isCurrentAutoLogin(g) || state_.status != AuthStatus::loading) co_return;
  bool fallbackFailed = false;
  try {
    co_await scope_(fallback(g));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    fallbackFailed = true;
  }
  if (fallbackFailed && isCurrentAutoLogin(g) && state_.status == AuthStatus::loading)
    update({.status = AuthStatus::firebaseOnly});
}

QCoro::Task<void> AuthController::dispatchAutoLogin(int generation) {
  if (deps_.runAutoLogin) {
    co_await scope_(deps_.runAutoLogin(*this, generation));
    co_return;
  }
  co_await scope_(builtInAutoLogin(generation));
}

QCoro::Task<void> AuthController::fallback(int generation) {
  if (deps_.fallbackToCachedSessionOrFirebaseOnly) {
    co_await scope_(deps_.fallbackToCachedSessionOrFirebaseOnly(*this, generation));
    co_return;
  }
  if (isCurrentAutoLogin(generation)) update({.status = AuthStatus::firebaseOnly});
}

QCoro::Task<void> AuthController::builtInAutoLogin(int generation) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  std::optional<FirebaseAuthUser> user;
  if (identity) {
    user = co_await scope_(identity->getCurrentUser());
  }
  if (!isCurrentAutoLogin(generation)) co_return;
  if (!user) {
    update({.status = AuthStatus::unauthenticated});
    co_return;
  }
  // No NAS recognition yet: the cloud user alone.
  AuthState::Changes changes;
  changes.phoneVerified = state_.phoneVerified || !blank(user->phoneNumber);
  if (!state_.phone && user->phoneNumber) changes.phone = user->phoneNumber;
  changes.status = blank(user->displayName) ? AuthStatus::needsProfile : AuthStatus::firebaseOnly;
  update(changes);
}

void AuthController::enterTotpGate(bool setupRequired, const QString& totpToken) {
  update({.status = setupRequired ? AuthStatus::totpSetupRequired : AuthStatus::totpRequired, .totpToken = totpToken});
}

void AuthController::clearSsoBootstrapMessage() {
  if (!state_.ssoMessage) return;
  update({.clearSsoMessage = true});
}

int AuthController::beginClaim() { return claimsInFlight_++; }

void AuthController::endClaim() {
  // The count stops at zero, but the epoch moves on regardless. A recognition that began before
  // the claim can thus tell that one ended meanwhile, even when the count is back at 0.
  if (claimsInFlight_ > 0) --claimsInFlight_;
  ++claimEpoch_;
}

}  // namespace lk
