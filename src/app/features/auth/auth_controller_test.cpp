/*
 * Checks how the controller's status, run counter and claim counters react to new tokens, a moved
 * address, sign-out and failing runs. The fixture joins it to a scripted identity and counts the
 * callbacks and state changes. No run starts until ready_ is set. With holdUser on, each user
 * lookup waits in heldUsers, and releaseUser answers them in whatever order a test wants. The
 * tests use waitUntil for things that must happen, and drain the event queue before asserting that
 * nothing more did.
 */
#include "features/auth/auth_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/identity/firebase_token.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::cloudUser;
using test::ScriptedAuthService;

QCoro::Task<void> failWith(std::string what) {
  throw std::runtime_error(what);
  // Never reached, but it makes the function a coroutine: the exception is stored in the task and
  // thrown where it is awaited, not at the call.
  co_return;
}
QCoro::Task<void> done() { co_return; }

// A controller over a scripted cloud identity; the token notifier and the active
// address are the triggers a test pulls.
class AuthControllerTest : public ::testing::Test {
protected:
  // The callbacks capture the fixture, which outlives the controllers the tests hold as locals.
  // The account callbacks stay empty, so the controller skips those steps.
  AuthControllerDeps deps() {
    AuthControllerDeps d;
    d.identity = [this] { return service_; };
    d.token = &token_;
    d.activeUrl = [this] { return activeUrl_; };
    d.initSettled = ready_;
    d.registerPushOnLogin = [this] { ++pushRegistrations_; };
    d.refreshUnreadCount = [this] { ++unreadRefreshes_; };
    d.onSignOut = [this] { ++signOuts_; };
    return d;
  }
  // Builds the controller directly, not through makeAuthController, so the full auto-login is not
  // put in. The signal is connected after construction, and changes made in the constructor are
  // not counted.
  std::unique_ptr<AuthController> build(AuthControllerDeps d) {
    auto controller = std::make_unique<AuthController>(std::move(d));
    QObject::connect(controller.get(), &AuthController::stateChanged, [this] { ++stateChanges_; });
    return controller;
  }
  // A new token from the cloud identity (a sign-in, a refresh).
  void newToken(const char* token) {
    service_->token = QString::fromLatin1(token);
    // The token is set before the user change is announced, so a listener that reads it at once
    // gets the new one. Without a scripted user this signs in u1.
    service_->changeUser(service_->user ? service_->user : cloudUser("u1"));
  }
  // The index is zero-based, in the order the lookups were made. A failed ASSERT_LT leaves only
  // this helper, not the test. Draining lets the resumed run finish before the caller checks the
  // state.
  void releaseUser(size_t call) {
    ASSERT_LT(call, service_->heldUsers.size());
    service_->heldUsers[call]->set();
    test::drainEvents();
  }

  std::shared_ptr<ScriptedAuthService> service_ = std::make_shared<ScriptedAuthService>();
  // Built from service_, so it has to be declared after it: members are initialised in declaration
  // order.
  FirebaseTokenNotifier token_{service_};
  QString activeUrl_;
  std::shared_ptr<Pending<void>> ready_ = Pending<void>::create();
  int pushRegistrations_ = 0;
  int unreadRefreshes_ = 0;
  int signOuts_ = 0;
  int stateChanges_ = 0;
};

TEST_F(AuthControllerTest, BuiltBeforeTheIdentityIsReadyStaysLoadingThenRunsOnce) {
  auto controller = build(deps());
  test::drainEvents();
  EXPECT_EQ(controller->state().status, AuthStatus::loading);
  // Not even a lookup may happen before the identity is ready; a status of loading alone would not
  // show that.
  EXPECT_EQ(service_->userCalls, 0);
  EXPECT_EQ(controller->autoLoginGeneration(), 0);
  ready_->set();
  ASSERT_TRUE(test::waitUntil([&] { return controller->state().status != AuthStatus::loading; }));
  EXPECT_EQ(controller->state().status, AuthStatus::unauthenticated);
  EXPECT_EQ(service_->userCalls, 1);
  EXPECT_EQ(controller->autoLoginGeneration(), 1);
}

TEST_F(AuthControllerTest, CloudUserGivesTheCloudOnlyStateOrProfileCompletion) {
  ready_->set();
  service_->user = cloudUser("u1", "Ada Lovelace", "+15550001");
  auto controller = build(deps());
  ASSERT_TRUE(test::waitUntil([&] { return controller->state().status == AuthStatus::firebaseOnly; }));
  // The scripted phone number is enough to count as verified.
  EXPECT_TRUE(controller->state().phoneVerified);
  EXPECT_EQ(controller->state().phone, QStringLiteral("+15550001"));

  // Two spaces are a blank name, so this user has to complete the profile. The missing number
  // leaves the phone unverified.
  service_->user = cloudUser("u2", "  ");
  auto nameless = build(deps());
  ASSERT_TRUE(test::waitUntil([&] { return nameless->state().status == AuthStatus::needsProfile; }));
  EXPECT_FALSE(nameless->state().phoneVerified);
}

TEST_F(AuthControllerTest, TwoQuickTokenChangesStartTwoRunsAndOnlyTheSecondSetsTheState) {
  ready_->set();
  service_->holdUser = true;
  auto controller = build(deps());
  test::drainEvents();
  ASSERT_EQ(service_->heldUsers.size(), 1u);  // the start's run
  // Answered with no user, which ends the start's run as number 1. The token changes below then
  // start runs 2 and 3.
  releaseUser(0);
  EXPECT_EQ(controller->state().status, AuthStatus::unauthenticated);

  newToken("t2");
  ASSERT_TRUE(test::waitUntil([&] { return service_->heldUsers.size() == 2; }));
  newToken("t3");
  ASSERT_TRUE(test::waitUntil([&] { return service_->heldUsers.size() == 3; }));
  EXPECT_EQ(controller->autoLoginGeneration(), 3);
  // The second run answers first with a user; the first answers late with none.
  service_->user = cloudUser("u1");
  // Index 2 is the lookup of the t3 run, the newest, so its answer may set the state.
  releaseUser(2);
  EXPECT_EQ(controller->state().status, AuthStatus::firebaseOnly);
  const int changes = stateChanges_;
  service_->user.reset();
  // Index 1 belongs to the t2 run, stale since t3. Its answer without a user would mean
  // unauthenticated if it were applied.
  releaseUser(1);
  EXPECT_EQ(controller->state().status, AuthStatus::firebaseOnly);
  // An unchanged count shows that the stale run did not even announce a state.
  EXPECT_EQ(stateChanges_, changes);
}

TEST_F(AuthControllerTest, ASignOutDuringARunWinsOverItsLateAnswer) {
  ready_->set();
  service_->holdUser = true;
  service_->user = cloudUser("u1");
  auto controller = build(deps());
  test::drainEvents();
  ASSERT_EQ(service_->heldUsers.size(), 1u);
  // The lookup is still held here, and sign-out moves the generation past the run that waits for
  // it.
  controller->signOut();
  EXPECT_EQ(controller->state(), AuthState::signedOut());
  EXPECT_EQ(signOuts_, 1);
  releaseUser(0);
  // The whole state is compared, so a late answer may not leave a phone or an email behind either.
  EXPECT_EQ(controller->state(), AuthState::signedOut());
}

TEST_F(AuthControllerTest, OnlyAMovedActiveAddressStartsARun) {
  ready_->set();
  activeUrl_ = QStringLiteral("https://127.0.0.1:7070");
  auto controller = build(deps());
  ASSERT_TRUE(test::waitUntil([&] { return controller->autoLoginGeneration() == 1; }));
  // The address is the one the controller already knows, so the counter has to stay at 1.
  controller->activeUrlMaybeChanged();
  test::drainEvents();
  EXPECT_EQ(controller->autoLoginGeneration(), 1);
  activeUrl_ = QStringLiteral("https://127.0.0.2:7070");
  controller->activeUrlMaybeChanged();
  ASSERT_TRUE(test::waitUntil([&] { return controller->autoLoginGeneration() == 2; }));
}

TEST_F(AuthControllerTest, AFailedRunFallsBackOnlyWhileCurrentAndLoading) {
  ready_->set();
  // One row per way a failed run can end: what the fallback does, whether a sign-out came first,
  // and the status and number of fallbacks that must result.
  struct Case {
    const char* name;
    bool fallbackFails;
    bool signOutFirst;
    AuthStatus expected;
    int fallbacks;
  };
  const std::vector<Case> cases = {
      {"fallback decides", false, false, AuthStatus::totpRequired, 1},
      {"failing fallback: cloud only", true, false, AuthStatus::firebaseOnly, 1},
      {"signed out meanwhile: dropped", false, true, AuthStatus::unauthenticated, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fallbacks = 0;
    AuthControllerDeps d = deps();
    // Filled in after build returns, so the test relies on the run not starting inside the
    // constructor.
    AuthController* target = nullptr;
    d.runAutoLogin = [&](AuthController&, int) -> QCoro::Task<void> {
      if (c.signOutFirst) target->signOut();
      return failWith("recognise failed");
    };
    d.fallbackToCachedSessionOrFirebaseOnly = [&](AuthController& self, int) -> QCoro::Task<void> {
      ++fallbacks;
      // Nothing else in this test sets totpRequired, so seeing it proves that the fallback
      // decided.
      if (!c.fallbackFails) self.enterTotpGate(false, QStringLiteral("t"));
      return done();
    };
    if (c.fallbackFails) {
      d.fallbackToCachedSessionOrFirebaseOnly = [&](AuthController&, int) -> QCoro::Task<void> {
        ++fallbacks;
        return failWith("no cached session");
      };
    }
    // Declared after the locals its callbacks capture by reference, so it is destroyed before
    // them.
    auto controller = build(std::move(d));
    target = controller.get();
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().status != AuthStatus::loading; }));
    test::drainEvents();
    EXPECT_EQ(controller->state().status, c.expected);
    // The sign-out row expects 0: a stale run's failure may not even start the fallback.
    EXPECT_EQ(fallbacks, c.fallbacks);
  }
}

TEST_F(AuthControllerTest, PushRegistersOnlyOnAChangeIntoFullAuthentication) {
  ready_->set();
  auto controller = build(deps());
  ASSERT_TRUE(test::waitUntil([&] { return controller->state().status == AuthStatus::unauthenticated; }));
  controller->update({.status = AuthStatus::fullyAuthenticated});
  // The status is the same as before, only the email is new, so both counters must stay at 1.
  controller->update({.status = AuthStatus::fullyAuthenticated, .email = QString("again@x.y")});
  EXPECT_EQ(pushRegistrations_, 1);
  EXPECT_EQ(unreadRefreshes_, 1);
  controller->handleNasLeave();
  EXPECT_EQ(controller->state().status, AuthStatus::firebaseOnly);
  // Leaving the NAS took the status to firebaseOnly, so this is a change into full authentication
  // again and the count reaches 2.
  controller->update({.status = AuthStatus::fullyAuthenticated});
  EXPECT_EQ(pushRegistrations_, 2);
}

TEST_F(AuthControllerTest, GatesClaimsAndTheSsoMessage) {
  ready_->set();
  auto controller = build(deps());
  ASSERT_TRUE(test::waitUntil([&] { return controller->state().status == AuthStatus::unauthenticated; }));

  // No message: the state is not replaced, nobody hears of it.
  const int changes = stateChanges_;
  controller->clearSsoBootstrapMessage();
  EXPECT_EQ(stateChanges_, changes);
  controller->update({.ssoMessage = QString("Sign-in failed. Please try again."), .ssoAwaitingOtp = true});
  // Has to clear the OTP flag along with the message.
  controller->clearSsoBootstrapMessage();
  EXPECT_FALSE(controller->state().ssoMessage);
  EXPECT_FALSE(controller->state().ssoAwaitingOtp);

  controller->enterTotpGate(true, QStringLiteral("setup-token"));
  EXPECT_EQ(controller->state().status, AuthStatus::totpSetupRequired);
  EXPECT_EQ(controller->state().totpToken, QStringLiteral("setup-token"));
  controller->enterTotpGate(false, QStringLiteral("code-token"));
  EXPECT_EQ(controller->state().status, AuthStatus::totpRequired);

  // An end without a begin leaves the count at 0 and still moves the epoch.
  controller->endClaim();
  EXPECT_EQ(controller->claimsInFlight(), 0);
  EXPECT_EQ(controller->claimEpoch(), 1);
  // beginClaim returns the count before it adds its own: 0, then 1, with two claims then in
  // flight. The one end below leaves 1, and moves the epoch from 1 to 2, which the begins do not.
  EXPECT_EQ(controller->beginClaim(), 0);
  EXPECT_EQ(controller->beginClaim(), 1);
  controller->endClaim();
  EXPECT_EQ(controller->claimsInFlight(), 1);
  EXPECT_EQ(controller->claimEpoch(), 2);

  const int generation = controller->autoLoginGeneration();
  // With no account callbacks set there is nothing to wait for, so the call is complete when it
  // returns and can be checked at once.
  controller->handleDeviceReset(QStringLiteral("nas-1"));
  EXPECT_EQ(controller->autoLoginGeneration(), generation + 1);
  EXPECT_EQ(controller->state().status, AuthStatus::firebaseOnly);
}

TEST_F(AuthControllerTest, AControllerGoneMidRunIsNotTouched) {
  ready_->set();
  service_->holdUser = true;
  auto controller = build(deps());
  test::drainEvents();
  ASSERT_EQ(service_->heldUsers.size(), 1u);
  // Destroyed while its run waits for the lookup. The release below must not resume into the dead
  // controller, and reaching the end without a crash is the whole check.
  controller.reset();
  releaseUser(0);
  SUCCEED();
}

}  // namespace
}  // namespace lk
