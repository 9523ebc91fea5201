/*
 * Drives AuthController's sign-in, sign-out, NAS-leaving and profile steps against fakes whose
 * steps write to one shared log, so the tests can check order as well as effect. deps() wires the
 * fakes, and build() waits until the start-up run has ended unauthenticated, then empties the log.
 * The tests call the controller and read log_, state() and stateChanges_. Two gates, gate_ and
 * tokensRead_, park steps half-way, which shows what the controller starts without waiting; after
 * opening one, a test drains the events so that the parked steps can finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/identity/firebase_token.h"
#include "core/utils/detached.h"
#include "core/utils/shell/unsupported_operation.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/sign_in_errors.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The co_return after the throw is not reached, but it makes this a coroutine: the error is kept
// in the task and comes out when the task is awaited, not at the call.
QCoro::Task<void> failWith(std::string what) {
  throw std::runtime_error(what);
  co_return;
}
QCoro::Task<void> done() { co_return; }
// The gate is taken by value, so the suspended coroutine shares its ownership and the object it
// waits on stays alive.
QCoro::Task<void> waitFor(std::shared_ptr<Pending<void>> gate) { co_await *gate; }

// A cloud identity whose interactive sign-ins answer with the user a test sets (or
// fail with the error it sets) and which logs what it was asked.
class StepsIdentity final : public FirebaseAuthService {
public:
  std::optional<FirebaseAuthUser> user;
  std::exception_ptr signInFailure;
  bool signOutFails = false;
  // Null until the fixture's constructor points it at log_, hence the checks before each use.
  std::vector<std::string>* log = nullptr;

  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override {
    co_return std::optional<FirebaseAuthUser>(user);
  }
  QCoro::Task<std::optional<QString>> getIdToken() override {
    co_return std::optional<QString>(QStringLiteral("id-1"));
  }
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString, QString) override { return credential(); }
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override { return credential(); }
  QCoro::Task<FirebaseAuthCredential> signInWithBrowser() override { return credential(); }
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString) override { return credential(); }
  QCoro::Task<void> updateProfile(QString displayName, QString) override {
    if (log) log->push_back("cloud profile " + displayName.toStdString());
    co_return;
  }
  QCoro::Task<void> signOut() override {
    // Logged before the possible failure, so a refused sign-out still shows that it was asked for.
    if (log) log->push_back("cloud signOut");
    if (signOutFails) throw std::runtime_error("cloud sign-out failed");
    co_return;
  }
  bool signsInThroughBrowser() const override { return true; }

private:
  // The four credential sign-ins return this task as it is. Being a coroutine, it delivers
  // signInFailure through the await, as a real sign-in that fails later would.
  QCoro::Task<FirebaseAuthCredential> credential() {
    if (signInFailure) std::rethrow_exception(signInFailure);
    co_return FirebaseAuthCredential{user};
  }
};

// The phone-code service: what it was asked, and a confirmation that fails as set.
class StepsOtp final : public PhoneOtpClient {
public:
  std::vector<OtpPurpose> purposes;
  std::exception_ptr confirmFailure;
  int confirms = 0;
  QCoro::Task<OtpRequest> requestCode(OtpPurpose purpose, std::optional<QString> phone) override {
    purposes.push_back(purpose);
    // The "42" is the masked number the service answers with; the phone test expects
    // otpMaskedPhone() to be made from it and not from the number typed.
    co_return OtpRequest{QStringLiteral("r1"), QStringLiteral("42"), purpose, phone};
  }
  QCoro::Task<void> confirmCode(OtpRequest, QString) override {
    // Counted before the failure, so refused codes count too and 0 means that the service was not
    // called.
    ++confirms;
    if (confirmFailure) std::rethrow_exception(confirmFailure);
    co_return;
  }
};

// A null name or phone leaves that field as constructed, which differs from a blank name such as "
// ". The e-mail is the same for each user made here.
FirebaseAuthUser user(const char* uid, const char* name, const char* phone = nullptr) {
  FirebaseAuthUser u;
  u.uid = QString::fromLatin1(uid);
  if (name) u.displayName = QString::fromLatin1(name);
  if (phone) u.phoneNumber = QString::fromLatin1(phone);
  u.email = QStringLiteral("ada@example.test");
  return u;
}

// A controller whose account steps only log what they were asked, in order.
class AccountStepsTest : public ::testing::Test {
protected:
  AccountStepsTest() {
    identity_->log = &log_;
    // Opened before a controller exists, so initSettled does not hold up its start-up run.
    ready_->set();
  }
  // step() writes to log_ after its gate opens, so parked coroutines have to finish here, while
  // the fixture's members still exist.
  ~AccountStepsTest() override {
    // Steps still parked on a gate end now.
    gate_->set();
    tokensRead_->set();
    test::drainEvents();
  }

  // Returned by value so that a test can replace single callbacks before build().
  // pushTokenForLogout is left empty, so the expected logout entry carries no " push".
  AuthControllerDeps deps() {
    AuthControllerDeps d;
    d.identity = [this] { return identity_; };
    d.token = &token_;
    d.activeUrl = [this] { return activeUrl_; };
    d.initSettled = ready_;
    d.onSignOut = [this] { log_.push_back("onSignOut"); };
    // The start's own run finds nobody: the tests begin unauthenticated.
    d.runAutoLogin = [](AuthController& self, int) {
      self.update({.status = AuthStatus::unauthenticated});
      return done();
    };
    AuthAccountDeps& a = d.account;
    a.ensureIdentity = [this](std::optional<QString> uid) {
      log_.push_back("ensure " + uid.value_or(QStringLiteral("none")).toStdString());
      return done();
    };
    a.phoneOtp = [this]() -> PhoneOtpClient* { return &otp_; };
    a.activeDeviceId = [this] { return deviceId_; };
    a.refreshAccountCard = [this] { log_.push_back("card refresh"); };
    a.lockEncryption = [this] { log_.push_back("lock"); };
    a.invalidateSettings = [this] { log_.push_back("settings"); };
    a.clearActiveTokens = [this] { return step("clear active tokens"); };
    a.forgetRegisteredDevice = [this](QString id) {
      log_.push_back("forget " + id.toStdString());
      return answer(true);
    };
    a.configureWithoutProfile = [this] { return step("configure none"); };
    a.takeOpenCacheUser = [this] {
      log_.push_back("take open-cache user");
      return std::optional<QString>(QStringLiteral("u1"));
    };
    a.clearOpenCacheOf = [this](QString uid) { return step("clear open cache " + uid.toStdString()); };
    a.purgeAllSessions = [this] { log_.push_back("purge sessions"); };
    a.resetConnection = [this] {
      log_.push_back("reset connection");
      activeUrl_.clear();  // what the reset does to the route
      deviceId_.reset();
    };
    a.readLogoutTokens = [this](std::optional<QString> id) {
      log_.push_back("read tokens " + id.value_or(QStringLiteral("none")).toStdString());
      return readTokens();
    };
    a.nasLogout = [this](QUrl base, NasLogoutTokens tokens, std::optional<QString> push) {
      // The entry is the base, then the refresh token or "-" without one, then " push" if a push
      // token came along.
      log_.push_back("logout " + base.toString().toStdString() + " " + tokens.refresh.value_or("-").toStdString() +
                     (push ? " push" : ""));
      // Adds a plain "logout" entry after the detailed one; the offline test's prefix search
      // covers both.
      return stepOrFail("logout", false);
    };
    a.unmountAll = [this](SignedOutNasSession) { return stepOrFail("unmount", false); };
    a.clearAllNasTokens = [this] { return stepOrFail("clear all tokens", false); };
    a.clearConnectionCache = [this] { return stepOrFail("clear connection cache", false); };
    a.clearAccountCard = [this] { return stepOrFail("clear card", false); };
    a.invalidateAccountCard = [this] { log_.push_back("invalidate card"); };
    return d;
  }

  std::unique_ptr<AuthController> build(AuthControllerDeps d) {
    auto controller = std::make_unique<AuthController>(std::move(d));
    EXPECT_TRUE(test::waitUntil([&] { return controller->state().status == AuthStatus::unauthenticated; }));
    // The log is emptied and the counter connected only after the start-up run, so neither holds
    // anything of it. stateChanges_ itself is not reset, so a test that builds several controllers
    // has to do that.
    log_.clear();
    QObject::connect(controller.get(), &AuthController::stateChanged, [this] { ++stateChanges_; });
    // Borrowed for the lambdas of the tests; the returned pointer owns the controller.
    controller_ = controller.get();
    return controller;
  }

  // A step that logs its start (with the status seen then) and, once its gate opens, its end.
  QCoro::Task<void> step(std::string name) {
    log_.push_back(name);
    co_await waitFor(gate_);
    log_.push_back("end " + name);
  }
  QCoro::Task<void> stepOrFail(std::string name, bool) {
    log_.push_back(name);
    // Throws before the gate, so with failing_ set the error arrives while gate_ is still closed.
    // Unlike step(), this writes no "end" entry when it finishes.
    if (failing_) throw std::runtime_error(name + " failed");
    co_await waitFor(gate_);
  }
  QCoro::Task<bool> answer(bool value) { co_return value; }
  QCoro::Task<NasLogoutTokens> readTokens() {
    // Has a gate of its own, so the token read can be held back or let through apart from the
    // other steps.
    co_await waitFor(tokensRead_);
    co_return NasLogoutTokens{QStringLiteral("a1"), QStringLiteral("r1")};
  }
  size_t indexOf(const std::string& entry) const {
    for (size_t i = 0; i < log_.size(); ++i)
      if (log_[i] == entry) return i;
    ADD_FAILURE() << "not logged: " << entry;
    // One past the last entry, so a caller can still compare positions after the failure was
    // recorded, but must not index log_ with it.
    return log_.size();
  }

  std::shared_ptr<StepsIdentity> identity_ = std::make_shared<StepsIdentity>();
  // Built from identity_, so it must stay declared after it.
  FirebaseTokenNotifier token_{identity_};
  StepsOtp otp_;
  // Non-empty stands for being online; the offline test clears it before building.
  QString activeUrl_ = QStringLiteral("http://127.0.3.1:7070");
  std::optional<QString> deviceId_ = QStringLiteral("nas-1");
  std::shared_ptr<Pending<void>> ready_ = Pending<void>::create();
  std::shared_ptr<Pending<void>> gate_ = Pending<void>::create();
  std::shared_ptr<Pending<void>> tokensRead_ = Pending<void>::create();
  bool failing_ = false;
  std::vector<std::string> log_;
  AuthController* controller_ = nullptr;
  int stateChanges_ = 0;
};

TEST_F(AccountStepsTest, SignOutStartsEveryStepInOnePassAndLogsOutTheCapturedSession) {
  auto controller = build(deps());
  controller->update({.status = AuthStatus::fullyAuthenticated});
  // Connected after the update above, so the log gets the state change of the sign-out alone and
  // shows where it falls among the steps.
  QObject::connect(controller.get(), &AuthController::stateChanged,
                   [this] { log_.push_back("state " + controller_->state().statusText().toStdString()); });
  const int generation = controller->autoLoginGeneration();
  controller->signOut();

  // Nothing was awaited: every started step still waits on its gate.
  EXPECT_EQ(controller->state(), AuthState::signedOut());
  EXPECT_EQ(controller->autoLoginGeneration(), generation + 1);
  // The token read comes before "reset connection", which wipes the device id. The new state is
  // published after that reset and before the cloud sign-out. "logout" and "clear all tokens" are
  // missing because they still wait for tokensRead_.
  const std::vector<std::string> started = {"read tokens nas-1",      "lock",           "take open-cache user",
                                            "clear open cache u1",    "purge sessions", "reset connection",
                                            "state unauthenticated",  "cloud signOut",  "unmount",
                                            "clear connection cache", "clear card",     "onSignOut"};
  EXPECT_EQ(log_, started);

  // The logout and the token deletion wait for the reads; the logout goes to the
  // address and with the tokens of the session signed out, before the deletion.
  tokensRead_->set();
  test::drainEvents();
  EXPECT_LT(indexOf("logout http://127.0.3.1:7070 r1"), indexOf("clear all tokens"));
  gate_->set();
  test::drainEvents();
  // The card is invalidated only after "clear card" has ended, and that step was parked on gate_
  // until now.
  EXPECT_EQ(log_.back(), "invalidate card");
  // The open cache was still being cleared while the later steps went on.
  EXPECT_GT(indexOf("end clear open cache u1"), indexOf("clear all tokens"));
}

TEST_F(AccountStepsTest, OnlyFailuresOfTheTokenAndCacheClearingReachTheLog) {
  std::vector<std::string> reported;
  // Collects the errors of detached tasks. A failure that the controller swallows does not get
  // here, which is how the two kinds are told apart.
  setDetachedErrorReporter([&](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    }
  });
  // Makes all five stepOrFail() steps throw: logout, unmount, token, connection-cache and card
  // clearing. With the cloud sign-out below, six steps fail.
  failing_ = true;
  identity_->signOutFails = true;
  auto controller = build(deps());
  // Opened before the sign-out, so the logout and the token deletion behind the read get to run
  // and fail as well.
  tokensRead_->set();
  controller->signOut();
  test::drainEvents();
  // The reporter refers to the local vector, so it has to be replaced before the test returns.
  setDetachedErrorReporter(nullptr);
  EXPECT_EQ(controller->state(), AuthState::signedOut());
  // The card provider goes even though its local copy could not be cleared.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "invalidate card"), 1) << ::testing::PrintToString(log_);
  // Sorted because the order in which detached failures arrive is not part of what is checked.
  std::sort(reported.begin(), reported.end());
  // Two of the six failures are reported; those of the logout, the unmount, the card clearing and
  // the cloud sign-out stay silent.
  EXPECT_EQ(reported, (std::vector<std::string>{"clear all tokens failed", "clear connection cache failed"}));
}

TEST_F(AccountStepsTest, OfflineSignOutPostsNothingAndASecondOneIsHarmless) {
  activeUrl_.clear();
  auto controller = build(deps());
  gate_->set();
  controller->signOut();
  test::drainEvents();
  // The local tokens go even though no logout is sent. tokensRead_ is still closed here, so the
  // deletion did not wait for a read.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "clear all tokens"), 1);
  for (const std::string& entry : log_) {
    // Searching backwards from position 0 can match only at the start, so npos means that the
    // entry does not begin with this text.
    EXPECT_EQ(entry.rfind("read tokens", 0), std::string::npos) << entry;
    EXPECT_EQ(entry.rfind("logout", 0), std::string::npos) << entry;
  }
  const int changes = stateChanges_;
  controller->signOut();
  test::drainEvents();
  EXPECT_EQ(controller->state(), AuthState::signedOut());
  // The state was already signed out, so the second call signals no change, yet it clears the
  // tokens again: the count below goes from 1 to 2.
  EXPECT_EQ(stateChanges_, changes);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "clear all tokens"), 2);
}

TEST_F(AccountStepsTest, BrowserSignInOfANamelessPhonelessUserAsksForTheProfile) {
  // Two spaces for a name and no phone: the blank name counts as missing, which leads to
  // needsProfile, and without a phone phoneVerified stays false.
  identity_->user = user("u7", "  ");
  auto controller = build(deps());
  test::runTask(controller->signInWithBrowser());
  EXPECT_EQ(controller->state().status, AuthStatus::needsProfile);
  EXPECT_FALSE(controller->state().phoneVerified);
  EXPECT_EQ(controller->state().email, QStringLiteral("ada@example.test"));
  // The per-user state is bound to the user before the account card is refreshed.
  EXPECT_EQ(log_, (std::vector<std::string>{"ensure u7", "card refresh"}));
}

TEST_F(AccountStepsTest, AFailedInteractiveSignInLeavesTheStateAlone) {
  auto controller = build(deps());
  // The cloud refused: the error reaches the caller unchanged, the state is untouched.
  identity_->signInFailure = std::make_exception_ptr(SignInTimeout(QStringLiteral("Browser sign-in timed out")));
  EXPECT_THROW(test::runTask(controller->signInWithBrowser()), SignInTimeout);
  identity_->signInFailure = std::make_exception_ptr(UnsupportedOperation("Google sign-in is not available here"));
  EXPECT_THROW(test::runTask(controller->signInWithGoogle()), UnsupportedOperation);
  EXPECT_EQ(stateChanges_, 0);
  // Empty after both refusals, so not even ensureIdentity was asked.
  EXPECT_TRUE(log_.empty());
}

TEST_F(AccountStepsTest, SingleSignOnCompletionsByStatus) {
  struct Case {
    const char* name;
    OIDCCompletionStatus status;
    bool withToken;
    bool throws;
    // Both the answer expected from applySSOCompletion() and whether the state changes; the answer
    // is not looked at in rows that throw.
    bool applied;
    AuthStatus expected;
  };
  const std::vector<Case> cases = {
      {"pending", OIDCCompletionStatus::pending, true, false, false, AuthStatus::unauthenticated},
      {"error", OIDCCompletionStatus::error, true, false, false, AuthStatus::unauthenticated},
      {"totp", OIDCCompletionStatus::totpRequired, true, false, true, AuthStatus::totpRequired},
      {"totp set-up", OIDCCompletionStatus::totpSetupRequired, true, false, true, AuthStatus::totpSetupRequired},
      {"totp without its token", OIDCCompletionStatus::totpRequired, false, true, false, AuthStatus::unauthenticated},
      {"ok without tokens", OIDCCompletionStatus::ok, false, true, false, AuthStatus::unauthenticated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each row, so each starts unauthenticated whatever the row before left
    // behind.
    auto controller = build(deps());
    OIDCCompletionPayload payload;
    payload.status = c.status;
    payload.message = QStringLiteral("Ask your admin");
    // Sets the TOTP token alone, so the "ok" row has no session tokens and must throw instead of
    // signing in.
    if (c.withToken) payload.totpToken = QStringLiteral("tt");
    if (c.throws) {
      EXPECT_THROW(test::runTask(controller->applySSOCompletion(payload)), SignInError);
    } else {
      EXPECT_EQ(test::runTask(controller->applySSOCompletion(payload)), c.applied);
    }
    EXPECT_EQ(controller->state().status, c.expected);
    if (c.applied) {
      EXPECT_EQ(controller->state().totpToken, QStringLiteral("tt"));
    } else {
      EXPECT_EQ(stateChanges_, 0);
    }
    // build() does not reset the counter, so a change made by an applied row would otherwise be
    // counted in the next.
    stateChanges_ = 0;
  }
}

TEST_F(AccountStepsTest, CompleteTotpLoginWithoutATokenThrowsAndChangesNothing) {
  auto controller = build(deps());
  // Caught by hand and not with EXPECT_THROW, so that the text can be compared; if nothing is
  // thrown, ADD_FAILURE marks the test as failed.
  try {
    test::runTask(controller->completeTotpLogin(QStringLiteral("123456")));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "completeTotpLogin called with no pending totp_token");
  }
  EXPECT_EQ(stateChanges_, 0);
  EXPECT_TRUE(log_.empty());
}

TEST_F(AccountStepsTest, PhoneCodesAreForSignInOrLinkAndVerificationNeverThrows) {
  auto controller = build(deps());
  // Before any code was sent: false without a call.
  EXPECT_FALSE(test::runTask(controller->verifyOtp(QStringLiteral("123456"))));
  EXPECT_EQ(otp_.confirms, 0);
  EXPECT_FALSE(controller->otpMaskedPhone());

  // Nobody is signed in to the cloud yet, so this code is asked for with signIn; once a user is
  // set, the same call asks with link.
  test::runTask(controller->sendOtp(QStringLiteral("+15550003")));
  identity_->user = user("u1", "Ada");
  test::runTask(controller->sendOtp(QStringLiteral("+15550004")));
  EXPECT_EQ(otp_.purposes, (std::vector<OtpPurpose>{OtpPurpose::signIn, OtpPurpose::link}));
  EXPECT_EQ(controller->state().phone, QStringLiteral("+15550004"));
  EXPECT_EQ(controller->otpMaskedPhone(), maskedPhone(QStringLiteral("42")));

  // A refused code leaves its text; the desktop's custom-token refusal leaves none.
  otp_.confirmFailure = std::make_exception_ptr(PhoneOtpException(QStringLiteral("OTP_INVALID")));
  EXPECT_FALSE(test::runTask(controller->verifyOtp(QStringLiteral("000000"))));
  EXPECT_EQ(controller->lastOtpError(), PhoneOtpException::textFor(QStringLiteral("OTP_INVALID"), std::nullopt));
  otp_.confirmFailure = std::make_exception_ptr(UnsupportedOperation("Custom-token sign-in is not used on desktop"));
  EXPECT_FALSE(test::runTask(controller->verifyOtp(QStringLiteral("123456"))));
  // The text left by the refused code before is gone too, so each attempt replaces the last error.
  EXPECT_FALSE(controller->lastOtpError());
  EXPECT_FALSE(controller->state().phoneVerified);
}

TEST_F(AccountStepsTest, LeavingANasChangesOnlyTheStatus) {
  auto controller = build(deps());
  // Gives the other fields values as well, so that comparing whole states would reveal one that
  // was lost or reset.
  controller->update({.status = AuthStatus::fullyAuthenticated,
                      .phoneVerified = true,
                      .email = QString("ada@example.test"),
                      .firstName = QString("Ada"),
                      .lastName = QString("Lovelace")});
  AuthState expected = controller->state();
  expected.status = AuthStatus::firebaseOnly;
  controller->handleNasLeave();
  EXPECT_EQ(controller->state(), expected);
  // Neither the tokens nor the connection cache are cleared here, unlike in the device reset
  // below.
  EXPECT_EQ(log_, (std::vector<std::string>{"settings", "lock"}));
}

TEST_F(AccountStepsTest, DeviceResetClearsInOrderConfiguresNoneAndEndsCloudOnly) {
  auto controller = build(deps());
  // Opened beforehand because the reset waits for its steps; runTask() would otherwise sit on a
  // closed gate.
  gate_->set();
  const int generation = controller->autoLoginGeneration();
  test::runTask(controller->handleDeviceReset(QStringLiteral("nas-1")));
  EXPECT_EQ(controller->autoLoginGeneration(), generation + 1);
  EXPECT_EQ(controller->state().status, AuthStatus::firebaseOnly);
  // Each "end" entry stands before the next step, which shows that the reset awaits the steps one
  // by one. "clear connection cache" has no end because stepOrFail() does not log one.
  EXPECT_EQ(log_, (std::vector<std::string>{"lock", "clear active tokens", "end clear active tokens",
                                            "clear connection cache", "forget nas-1", "configure none",
                                            "end configure none", "settings"}));
}

TEST_F(AccountStepsTest, ProfileCompletionWithASessionAndItsFailures) {
  identity_->user = user("u1", nullptr);
  struct Case {
    const char* name;
    bool nasFails;
  };
  for (const Case c : {Case{"NAS accepts", false}, Case{"NAS refuses", true}}) {
    SCOPED_TRACE(c.name);
    AuthControllerDeps d = deps();
    d.account.activeAccessToken = [] {
      // The inner lambda is the coroutine and is called on the spot. It captures nothing, so its
      // frame needs nothing from the temporary closure.
      return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("a1"); }();
    };
    d.account.writeCardProfile = [this](QString name, QString, QString phone) -> QCoro::Task<bool> {
      log_.push_back("card profile " + name.toStdString() + " " + phone.toStdString());
      // With no co_await or co_return in it, this lambda is a plain function: the exception leaves
      // the call itself, not the returned task, so completeProfile() has to guard the call and not
      // just the await.
      throw std::runtime_error("card write failed");  // ignored
    };
    d.account.updateNasProfile = [this, c](QString email, QString name) {
      log_.push_back("nas profile " + name.toStdString() + " " + email.toStdString());
      return c.nasFails ? failWith("PUT refused") : done();
    };
    auto controller = build(std::move(d));
    // The phone reaches the card profile from the state, since completeProfile() is given only the
    // e-mail and the names.
    controller->update({.phone = QString("+15550005")});
    if (c.nasFails) {
      EXPECT_THROW(test::runTask(controller->completeProfile(QStringLiteral("ann@x.y"), QStringLiteral("Ann"),
                                                             QStringLiteral("Marie Lee"))),
                   std::runtime_error);
      // The status and names are still the old ones, so they are taken over only once the NAS has
      // accepted the profile.
      EXPECT_EQ(controller->state().status, AuthStatus::unauthenticated);
      EXPECT_FALSE(controller->state().firstName);
    } else {
      test::runTask(
          controller->completeProfile(QStringLiteral("ann@x.y"), QStringLiteral("Ann"), QStringLiteral("Marie Lee")));
      EXPECT_EQ(controller->state().status, AuthStatus::fullyAuthenticated);
      EXPECT_EQ(controller->state().firstName, QStringLiteral("Ann"));
      EXPECT_EQ(controller->state().lastName, QStringLiteral("Marie Lee"));
      EXPECT_EQ(controller->state().email, QStringLiteral("ann@x.y"));
    }
    // The same four entries for both rows: the NAS is asked last, so its refusal undoes nothing
    // written before. "Ann" and "Marie Lee" are joined with a space into the display name.
    EXPECT_EQ(log_,
              (std::vector<std::string>{"ensure u1", "cloud profile Ann Marie Lee",
                                        "card profile Ann Marie Lee +15550005", "nas profile Ann Marie Lee ann@x.y"}));
  }
}

}  // namespace
}  // namespace lk
