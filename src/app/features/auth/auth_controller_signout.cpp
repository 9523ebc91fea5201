// Sign-out and the reactions to a NAS being reset or left.

#include <QUrl>

#include "core/api/token_store.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/identity/firebase_auth_service.h"
#include "core/utils/json/ordered_json.h"
#include "features/auth/auth_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("auth");

// A failure of a step that ignores its own failures: only a programming error is logged.
void ignoreFailure(const std::exception_ptr& failure) {
  // A null pointer means the step succeeded. Nothing is thrown on, so the caller carries on in
  // either case.
  if (failure) logIfProgrammingError(failure, kComponent);
}

}  // namespace

// The store is taken by value, so the coroutine keeps it alive across its reads. Without a device
// id the pair comes from the store's unassigned slot.
QCoro::Task<NasLogoutTokens> readNasLogoutTokens(std::shared_ptr<NasTokenStore> store,
                                                 std::optional<QString> deviceId) {
  NasLogoutTokens tokens;
  if (deviceId) {
    tokens.access = co_await store->access(*deviceId);
    tokens.refresh = co_await store->refresh(*deviceId);
  } else {
    tokens.access = co_await store->unassignedAccess();
    tokens.refresh = co_await store->unassignedRefresh();
  }
  co_return tokens;
}

// The refresh token is the one thing required, as the body names the session by it. A missing
// access token only drops the bearer header. Failures of the request go to the caller.
QCoro::Task<void> postNasLogout(std::shared_ptr<HttpClient> client, NasLogoutTokens tokens,
                                std::optional<QString> pushToken) {
  if (!client || !tokens.refresh) co_return;
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("refresh_token"), *tokens.refresh);
  // An empty push token is left out just like a missing one.
  if (pushToken && !pushToken->isEmpty()) body.insert(QStringLiteral("push_token"), *pushToken);
  HttpRequest request =
      HttpRequest::post(QStringLiteral("/api/v1/auth/logout"), HttpBody::fromBytes(body.toText(), "application/json"));
  request.responseType = ResponseType::bytes;
  if (tokens.access) setBearerToken(request, client->baseUrl(), *tokens.access);
  co_await client->fetch(std::move(request));
}

// What the NAS logout needs of the session being signed out, taken before the
// connection reset and the token deletion run.
struct AuthController::LogoutCapture {
  // Empty when no profile was active; the unassigned tokens are then the ones read.
  std::optional<QString> deviceId;
  // Empty means offline: no tokens are read and no logout is posted.
  QString baseUrl;
  // Settled once the token reads returned (empty tokens when nothing was read).
  std::shared_ptr<Pending<NasLogoutTokens>> tokens = Pending<NasLogoutTokens>::create();
};

// Runs without awaiting: when it returns the state is signed out, while the cloud, NAS, drive and
// storage work may still be going on. That work shares one capture, because the live address and
// device id are no longer dependable once the connection is reset.
void AuthController::signOut() {
  const AuthAccountDeps& a = deps_.account;
  auto capture = std::make_shared<LogoutCapture>();
  capture->deviceId = a.activeDeviceId ? a.activeDeviceId() : std::nullopt;
  capture->baseUrl = deps_.activeUrl ? deps_.activeUrl() : QString();
  // Started ahead of every step that drops something, since the logout needs the tokens that
  // clearNasTokensAfter deletes.
  scope_.start(readLogoutTokens(capture));

  // 1. Every run in flight becomes stale.
  ++generation_;
  recognized_ = false;
  lastOtpError_.reset();
  // Without a pending request verifyOtp answers false and otpMaskedPhone gives nothing, until
  // sendOtp succeeds again.
  pendingOtp_.reset();
  // 2.
  if (a.lockEncryption) a.lockEncryption();
  // 3. The signed-out user's open cache.
  const std::optional<QString> uid = a.takeOpenCacheUser ? a.takeOpenCacheUser() : std::nullopt;
  if (uid) scope_.start(clearOpenCacheOf(*uid));
  // 4, 5.
  if (a.purgeAllSessions) a.purgeAllSessions();
  if (a.resetConnection) a.resetConnection();
  // 6. The router leaves the signed-in pages now.
  setState(AuthState::signedOut());
  // 7 to 12, none awaited; 10 and 11 report their failures.
  scope_.start(signOutOfCloud());
  scope_.start(logoutAtNas(capture));
  scope_.start(unmountDrives(capture));
  // Its place after logoutAtNas guarantees nothing by itself; the wait on the captured tokens
  // keeps the deletion behind the reads.
  scope_.start(clearNasTokensAfter(capture));
  if (a.clearConnectionCache) scope_.start(a.clearConnectionCache());
  scope_.start(tearDownAccountCard());
  // Called while the started tasks may still be running, so the receiver must not take the stored
  // tokens for deleted.
  if (deps_.onSignOut) deps_.onSignOut();
}

QCoro::Task<void> AuthController::readLogoutTokens(std::shared_ptr<LogoutCapture> capture) {
  const AuthAccountDeps& a = deps_.account;
  NasLogoutTokens tokens;
  std::exception_ptr failure;
  // Offline (no base address) nothing is posted, so nothing is read.
  if (!capture->baseUrl.isEmpty() && a.readLogoutTokens) {
    try {
      tokens = co_await a.readLogoutTokens(capture->deviceId);
    } catch (...) {
      // Kept aside rather than handled at once: the waiting tasks must get their tokens first.
      // These are still empty, so the NAS logout then posts nothing.
      failure = std::current_exception();
    }
  }
  // Settled in every case: the token deletion waits for it.
  capture->tokens->set(tokens);
  ignoreFailure(failure);
}

QCoro::Task<void> AuthController::clearOpenCacheOf(QString uid) {
  if (!deps_.account.clearOpenCacheOf) co_return;
  try {
    co_await scope_(deps_.account.clearOpenCacheOf(uid));
  } catch (...) {
    // An ordinary failure ends here, because the user is already signed out and the other steps do
    // not depend on this one.
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AuthController::signOutOfCloud() {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) co_return;
  try {
    co_await scope_(identity->signOut());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AuthController::logoutAtNas(std::shared_ptr<LogoutCapture> capture) {
  // Suspends until readLogoutTokens has settled the capture, with real tokens or empty ones.
  const NasLogoutTokens tokens = co_await scope_(*capture->tokens);
  const AuthAccountDeps& a = deps_.account;
  if (capture->baseUrl.isEmpty() || !tokens.refresh || !a.nasLogout) co_return;
  std::optional<QString> pushToken;
  if (a.pushTokenForLogout) {
    try {
      pushToken = co_await scope_(a.pushTokenForLogout());
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      // The logout matters more than the push token, so it goes ahead without one.
      pushToken.reset();
    }
  }
  try {
    // Taken from the capture, as signOut has already reset the connection.
    const QUrl base(capture->baseUrl);
    co_await scope_(a.nasLogout(base, tokens, pushToken));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AuthController::unmountDrives(std::shared_ptr<LogoutCapture> capture) {
  if (!deps_.account.unmountAll) co_return;
  // Hands over the shared pending tokens, not their values: they may not be settled yet, and the
  // receiver can wait for them itself.
  SignedOutNasSession session{capture->deviceId, capture->baseUrl, capture->tokens};
  try {
    co_await scope_(deps_.account.unmountAll(std::move(session)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AuthController::clearNasTokensAfter(std::shared_ptr<LogoutCapture> capture) {
  // The logout's reads come first: it revokes the session these tokens belong to.
  co_await scope_(*capture->tokens);
  // Not caught here, unlike the neighbouring steps, so a failed deletion is reported.
  if (deps_.account.clearAllNasTokens) co_await scope_(deps_.account.clearAllNasTokens());
}

QCoro::Task<void> AuthController::tearDownAccountCard() {
  if (deps_.account.clearAccountCard) {
    try {
      co_await scope_(deps_.account.clearAccountCard());
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  // Also runs when clearing failed in the ordinary way, so that the card on display is dropped
  // regardless.
  if (deps_.account.invalidateAccountCard) deps_.account.invalidateAccountCard();
}

// Unlike signOut, this awaits its storage steps one after another and keeps the cloud user. An
// exception in one skips those after it, including the status change.
QCoro::Task<void> AuthController::handleDeviceReset(QString deviceId) {
  const AuthAccountDeps& a = deps_.account;
  // Makes a running auto-login stale, so that it cannot bring back the session of the NAS that was
  // reset.
  ++generation_;
  recognized_ = false;
  if (a.lockEncryption) a.lockEncryption();
  if (a.clearActiveTokens) co_await scope_(a.clearActiveTokens());
  if (a.clearConnectionCache) co_await scope_(a.clearConnectionCache());
  if (a.forgetRegisteredDevice) co_await scope_(a.forgetRegisteredDevice(deviceId));
  if (a.configureWithoutProfile) co_await scope_(a.configureWithoutProfile());
  if (a.invalidateSettings) a.invalidateSettings();
  update({.status = AuthStatus::firebaseOnly});
}

// Lighter than a reset: tokens, connection and generation_ stay as they are. Leaving full
// authentication also means that the next change into it registers push again.
void AuthController::handleNasLeave() {
  if (deps_.account.invalidateSettings) deps_.account.invalidateSettings();
  if (deps_.account.lockEncryption) deps_.account.lockEncryption();
  update({.status = AuthStatus::firebaseOnly});
}

}  // namespace lk
