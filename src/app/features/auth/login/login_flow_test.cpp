/*
 * Drives LoginFlow over a real AuthController whose collaborators are replaced by hand-held ones,
 * so no browser or server takes part. The fixture first brings the controller to unauthenticated;
 * a case then builds a screen with flow(), starts a sign-in and ends it itself, through
 * HeldBrowserIdentity's attempts or through endSso(). Because those answers are held in Pending
 * objects, the state can be checked while a sign-in is still running. Queued work has to be
 * drained before an outcome is checked. The failure texts are tested apart, without the fixture.
 */
#include "features/auth/login/login_flow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/identity/firebase_token.h"
#include "core/storage/secure_storage.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/sign_in_errors.h"
#include "support/test_support.h"

namespace lk {
namespace {

QCoro::Task<void> done() { co_return; }

// Browser sign-ins that wait until a test ends them; a new one supersedes the one
// waiting, as the desktop's loopback sign-in does.
class HeldBrowserIdentity final : public FirebaseAuthService {
public:
  // Oldest first; ended attempts stay in the list, so its size counts the sign-ins started and an
  // index picks one of them.
  std::vector<std::shared_ptr<Pending<FirebaseAuthCredential>>> attempts;

  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::nullopt; }
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString, QString) override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString) override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithBrowser() override {
    // The earlier attempt fails before the new one is stored, so back() is the attempt that now
    // waits.
    if (!attempts.empty()) attempts.back()->fail(std::make_exception_ptr(BrowserSignInRestarted()));
    auto attempt = Pending<FirebaseAuthCredential>::create();
    attempts.push_back(attempt);
    const FirebaseAuthCredential credential = co_await *attempt;
    co_return credential;
  }
  QCoro::Task<void> updateProfile(QString, QString) override { co_return; }
  QCoro::Task<void> signOut() override { co_return; }
  bool signsInThroughBrowser() const override { return true; }
};

// Members are declared in the order they depend on each other; the controller is built in the
// constructor body, when the members its hooks reach through this already exist.
class LoginFlowTest : public ::testing::Test {
protected:
  LoginFlowTest() {
    // Handed to the controller as initSettled below; it is set up front so that start-up has
    // nothing to wait for.
    ready_->set();
    AuthControllerDeps d;
    d.identity = [this] { return identity_; };
    d.token = &token_;
    d.initSettled = ready_;
    // Replaces the automatic sign-in: the controller goes straight to unauthenticated, the state
    // the cases start from.
    d.runAutoLogin = [](AuthController& self, int) {
      self.update({.status = AuthStatus::unauthenticated});
      return done();
    };
    // Counts the saves instead of storing tokens, so a case can prove that none took place.
    d.account.saveActiveTokens = [this](QString, QString) {
      ++saves_;
      return done();
    };
    auth_ = std::make_unique<AuthController>(std::move(d));
    // Waits because the status may only change once queued work has run. EXPECT is used since
    // gtest's fatal assertions cannot stand in a constructor.
    EXPECT_TRUE(test::waitUntil([&] { return auth_->state().status == AuthStatus::unauthenticated; }));
  }

  std::unique_ptr<LoginFlow> flow() {
    LoginFlowDeps d;
    d.auth = auth_.get();
    // The address and the device are read at each call, not copied here, so a case can change them
    // in the middle of a sign-on.
    d.activeUrl = [this] { return activeUrl_; };
    d.activeDeviceId = [this] { return deviceId_; };
    d.ssoSignIn = [this](QUrl base, QString otp) {
      ssoCalls_.push_back(base.toString() + QLatin1Char('|') + otp);
      // Each sign-on gets its own pending answer, and endSso() ends the newest.
      sso_ = Pending<OIDCCompletionPayload>::create();
      return answer(sso_);
    };
    d.fetchSsoInfo = [](QString) {
      // The inner lambda is a temporary that is gone once it has returned its task; as it captures
      // nothing, the coroutine has nothing in it to reach for.
      return []() -> QCoro::Task<SsoLoginInfo> { co_return SsoLoginInfo{true, QStringLiteral("Acme")}; }();
    };
    return std::make_unique<LoginFlow>(std::move(d));
  }
  // Takes the pointer by value: the coroutine's own copy keeps the pending answer alive even when
  // sso_ is replaced by a later sign-on.
  static QCoro::Task<OIDCCompletionPayload> answer(std::shared_ptr<Pending<OIDCCompletionPayload>> pending) {
    const OIDCCompletionPayload payload = co_await *pending;
    co_return payload;
  }
  // Needs a sign-on already started, since sso_ is null until then. The tokens are filled in for
  // every status, so a case that saves nothing does not owe that to missing tokens.
  void endSso(OIDCCompletionStatus status, std::optional<QString> message = std::nullopt) {
    OIDCCompletionPayload payload;
    payload.status = status;
    payload.message = std::move(message);
    payload.accessToken = QStringLiteral("a1");
    payload.refreshToken = QStringLiteral("r1");
    sso_->set(payload);
    test::drainEvents();
  }

  std::shared_ptr<HeldBrowserIdentity> identity_ = std::make_shared<HeldBrowserIdentity>();
  FirebaseTokenNotifier token_{identity_};
  std::shared_ptr<Pending<void>> ready_ = Pending<void>::create();
  // Declared after token_, which it holds by plain pointer, and so destroyed before it.
  std::unique_ptr<AuthController> auth_;
  QString activeUrl_ = QStringLiteral("http://127.0.4.1:7070");
  std::optional<QString> deviceId_ = QStringLiteral("nas-1");
  std::vector<QString> ssoCalls_;
  std::shared_ptr<Pending<OIDCCompletionPayload>> sso_;
  int saves_ = 0;
};

TEST(LoginFailureText, KeyringFailuresAreNamedAndEverythingElseCarriesItsText) {
  using namespace secure_storage_status;
  // The keyring's own message, "Libsecret error", is left out here: the status alone picks the
  // text.
  EXPECT_EQ(
      signInFailureText(std::make_exception_ptr(SecureStorageError(kNoService, QStringLiteral("Libsecret error")))),
      QStringLiteral("Larkspen keeps your sign-in in this computer's keyring, and none is available. Install one "
                     "with \"sudo apt install gnome-keyring\", then try again."));
  EXPECT_EQ(signInFailureText(std::make_exception_ptr(SecureStorageError(kLocked, QStringLiteral("KeyringLocked")))),
            QStringLiteral("Larkspen keeps your sign-in in this computer's keyring, and it is locked. Unlock it, then "
                           "try again."));
  // Same exception type as above, but this status has no text of its own, so the message "disk
  // full" is carried into the general one.
  EXPECT_EQ(signInFailureText(std::make_exception_ptr(SecureStorageError(kFailed, QStringLiteral("disk full")))),
            QStringLiteral("Sign-in was not completed: disk full. Try again."));
  EXPECT_EQ(signInFailureText(std::make_exception_ptr(SignInTimeout(QStringLiteral("Browser sign-in timed out")))),
            QStringLiteral("Sign-in was not completed: Browser sign-in timed out. Try again."));
}

TEST_F(LoginFlowTest, StartingAgainSupersedesSilentlyAndOnlyTheLatestAttemptReports) {
  auto screen = flow();
  screen->signInWithBrowser();
  test::drainEvents();
  ASSERT_EQ(identity_->attempts.size(), 1u);
  EXPECT_TRUE(screen->state().waiting);
  screen->signInWithBrowser();  // "Start again": the first attempt ends restarted
  test::drainEvents();
  ASSERT_EQ(identity_->attempts.size(), 2u);
  EXPECT_TRUE(screen->state().waiting);
  // The first attempt has failed by now, yet neither its error nor an end of waiting may show, as
  // the second one is still running.
  EXPECT_TRUE(screen->state().browserError.isEmpty());

  identity_->attempts[1]->fail(std::make_exception_ptr(SignInTimeout(QStringLiteral("Browser sign-in timed out"))));
  test::drainEvents();
  EXPECT_FALSE(screen->state().waiting);
  EXPECT_EQ(screen->state().browserError,
            QStringLiteral("Sign-in was not completed: Browser sign-in timed out. Try again."));

  // An answer after the screen closed changes nothing (and reaches nobody).
  screen->signInWithBrowser();
  test::drainEvents();
  // Destroys the flow while its third attempt still waits; failing that attempt afterwards must
  // not reach the destroyed object.
  screen.reset();
  identity_->attempts.back()->fail(std::make_exception_ptr(SignInTimeout(QStringLiteral("late"))));
  test::drainEvents();
  EXPECT_EQ(auth_->state().status, AuthStatus::unauthenticated);
}

TEST_F(LoginFlowTest, AnAccessRequestAsksForACodeAndTheCodeStartsANewSignOn) {
  auto screen = flow();
  // Lets the answer of fetchSsoInfo arrive, which turns single sign-on on and names it.
  test::drainEvents();
  EXPECT_TRUE(screen->state().ssoEnabled);
  EXPECT_EQ(screen->state().ssoDisplayName, QStringLiteral("Acme"));

  screen->signInWithSso();
  EXPECT_TRUE(screen->state().ssoBusy);
  endSso(OIDCCompletionStatus::pending);
  EXPECT_FALSE(screen->state().ssoBusy);
  EXPECT_TRUE(screen->state().ssoAwaitingOtp);
  EXPECT_EQ(
      screen->state().ssoMessage,
      QStringLiteral("Access requested \u2014 ask your admin for a confirmation code, then try signing in again."));

  // Only spaces count as no code, so the number of sign-ons stays at 1.
  screen->confirmSsoCode(QStringLiteral("   "));
  EXPECT_EQ(ssoCalls_.size(), 1u);
  // The spaces around the code are trimmed before it is passed on.
  screen->confirmSsoCode(QStringLiteral(" 481516 "));
  ASSERT_EQ(ssoCalls_.size(), 2u);
  EXPECT_EQ(ssoCalls_[1], QStringLiteral("http://127.0.4.1:7070|481516"));
  EXPECT_TRUE(screen->state().ssoMessage.isEmpty());
  // This payload carries no message, so the general text is shown, and the wait for a code ends
  // with the failure.
  endSso(OIDCCompletionStatus::error);
  EXPECT_EQ(screen->state().ssoMessage, QStringLiteral("Sign-in failed. Please try again."));
  EXPECT_FALSE(screen->state().ssoAwaitingOtp);
  EXPECT_EQ(auth_->state().status, AuthStatus::unauthenticated);
}

TEST_F(LoginFlowTest, ACompletionAfterTheActiveNasChangedStoresNothing) {
  auto screen = flow();
  screen->signInWithSso();
  // Changed between the start and the answer: the sign-on began for nas-1 and completes with nas-2
  // active.
  deviceId_ = QStringLiteral("nas-2");
  endSso(OIDCCompletionStatus::ok);
  // The answer was ok and had tokens, so only the change of device can have kept them from being
  // saved.
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(auth_->state().status, AuthStatus::unauthenticated);
  EXPECT_EQ(screen->state().ssoMessage,
            QStringLiteral("Sign-in was not completed: another NAS became active while you signed in. Try again."));
  EXPECT_FALSE(screen->state().ssoBusy);
}

}  // namespace
}  // namespace lk
