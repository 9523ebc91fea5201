/*
 * Drives the sign-in service through whole sessions against fake cloud, identity and browser
 * objects, with a virtual clock in place of real waiting. The fixture owns those fakes and one
 * service; signIn runs a complete browser round trip, while storeSession plants a session as if
 * the program had just restarted. Tests that must act while a task is suspended hold it in Started
 * and poll with waitUntil, and the others run it to its end with runTaskVirtual. Results are
 * checked through the storage contents and log, the userChanged signals and the requests the fakes
 * counted.
 */
#include "features/auth/signin/browser_loopback_auth_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUrlQuery>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/browser_driver.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::runTaskVirtual;
using test::Started;
using test::waitUntil;

// Secure storage that logs the order of writes and deletions.
class RecordingStorage final : public SecureStorage {
public:
  // Reads are not logged, so the log can be compared as an exact list of changes even though the
  // service also reads its entries.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    std::optional<QString> value = co_await inner.read(key);
    co_return value;
  }
  QCoro::Task<void> write(QString key, QString value) override {
    // Logged before the inner call, so an attempt shows up even when the inner store refuses it.
    log.push_back("write " + key.toStdString());
    co_await inner.write(key, value);
  }
  QCoro::Task<void> remove(QString key) override {
    log.push_back("remove " + key.toStdString());
    co_await inner.remove(key);
  }
  QCoro::Task<QMap<QString, QString>> readAll() override {
    QMap<QString, QString> all = co_await inner.readAll();
    co_return all;
  }
  QString value(const char* key) { return inner.values().value(QString::fromLatin1(key)); }
  bool has(const char* key) { return inner.values().contains(QString::fromLatin1(key)); }

  MemorySecureStorage inner;
  std::vector<std::string> log;
};

// What userChanged sent, in order.
struct Changes {
  // The connected lambda holds a pointer to this object and is not disconnected here. An instance
  // must therefore stay where it is and outlive any further signal from the service.
  explicit Changes(FirebaseAuthService& service) {
    QObject::connect(&service, &FirebaseAuthService::userChanged,
                     [this](const std::optional<FirebaseAuthUser>& user) { seen.push_back(user); });
  }
  size_t size() const { return seen.size(); }
  std::vector<std::optional<FirebaseAuthUser>> seen;
};

class BrowserSignInTest : public ::testing::Test {
protected:
  void SetUp() override {
    uid = cloud.addUser("ada@example.test", "Ada").uid;
    service = make(QString::fromStdString(identity.baseUrl()));
  }

  // Builds a service on the fixture's storage and timers but with its own client and no held
  // token, so a second call acts like a program restart. checkPageFirst stays off, which is why
  // the login address need not exist.
  std::unique_ptr<BrowserLoopbackAuthService> make(const QString& identityBase) {
    BrowserLoopbackAuthService::Options options;
    options.webLoginBase = QUrl(QStringLiteral("https://login.larkspen.test/signin?from=desktop"));
    options.tokenBase = QUrl(identityBase);
    options.accountBase = QUrl(identityBase);
    options.openUrl = test::openerFor(browser);
    return std::make_unique<BrowserLoopbackAuthService>(options, storage, HttpClient::create({}, timers), timers);
  }

  // Waits for the hand-off to open the browser, then posts the payload as the web login.
  fk::RawAnswer completeHandoff(size_t opened, nlohmann::json payload) {
    // `opened` is the total number of launches expected so far, not the number of new ones. EXPECT
    // is used because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(waitUntil([&] { return browser.openedCount() == opened; }));
    auto answer = browser.post(std::move(payload));
    return test::awaitFuture(answer);
  }

  // Plays both sides of a sign-in: the task is started first and stays suspended in its hand-off
  // while the test posts as the web page. The payload is kept in the fixture so that tests can
  // compare tokens with it later.
  FirebaseAuthCredential signIn() {
    // Counted before the task starts, so the helper also works after earlier sign-ins in the same
    // test.
    const size_t opened = browser.openedCount() + 1;
    Started<FirebaseAuthCredential> run(service->signInWithBrowser());
    payload = identity.handoffPayload(uid);
    EXPECT_EQ(completeHandoff(opened, payload).status, 200);
    EXPECT_TRUE(waitUntil([&] { return run.done(); }));
    return run.result();
  }

  // A stored session without a held ID token, as after a restart.
  void storeSession() {
    // Goes straight to the inner map, past the logging wrapper, so planted entries do not appear
    // as writes of the service.
    storage.inner.values()[QStringLiteral("fb_refresh_token")] = QString::fromStdString(identity.startSession(uid));
    storage.inner.values()[QStringLiteral("fb_api_key")] = QString::fromStdString(identity.apiKey());
    storage.inner.values()[QStringLiteral("fb_user")] =
        QStringLiteral(
            R"({"uid":"%1","email":"ada@example.test","phoneNumber":null,"displayName":"Ada","photoUrl":null})")
            .arg(QString::fromStdString(uid));
  }

  // Measured on the virtual clock, so right after a sign-in or renewal it equals the chosen
  // lifetime exactly, with no tolerance needed.
  qint64 secondsToExpiry() const { return timers.now().secsTo(service->idTokenExpiry()); }

  // Members are destroyed in reverse order, so the service, declared after the timers and the
  // storage it refers to, goes before them. Keep that order when adding members.
  test::VirtualTimerSource timers;
  fk::FakeCloud cloud;
  fk::FakeIdentity identity{cloud};
  fk::BrowserDriver browser;
  RecordingStorage storage;
  std::unique_ptr<BrowserLoopbackAuthService> service;
  std::string uid;
  nlohmann::json payload;
};

TEST_F(BrowserSignInTest, OpensTheWebLoginWithPortAndStateThenAcceptsTheSessionInOrder) {
  Changes changes(*service);
  const FirebaseAuthCredential credential = signIn();

  const QUrl opened(QString::fromStdString(browser.url()));
  EXPECT_EQ(opened.host(), "login.larkspen.test");
  EXPECT_EQ(opened.path(), "/signin");
  const auto items = QUrlQuery(opened).queryItems();
  // Two items, although the base address has a query of its own: that one is replaced, and an
  // ordinary sign-in adds no purpose.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].first, "port");
  EXPECT_EQ(items[1].first, "state");
  EXPECT_EQ(items[1].second.size(), 43);

  ASSERT_TRUE(credential.user);
  EXPECT_EQ(credential.user->uid, QString::fromStdString(uid));
  EXPECT_EQ(credential.user->email, "ada@example.test");
  EXPECT_EQ(credential.user->displayName, "Ada");
  EXPECT_FALSE(credential.user->phoneNumber);
  EXPECT_FALSE(credential.user->photoUrl);
  // The order is part of the expectation: the user record, which a restore looks for first, has to
  // be written last.
  EXPECT_EQ(storage.log, (std::vector<std::string>{"write fb_refresh_token", "write fb_api_key", "write fb_user"}));
  EXPECT_EQ(storage.value("fb_refresh_token"), QString::fromStdString(payload["refreshToken"]));
  EXPECT_EQ(storage.value("fb_api_key"), QString::fromStdString(identity.apiKey()));
  const QJsonObject stored = json_read::parse(storage.value("fb_user").toUtf8()).toObject();
  // All five members are present even though this account has no phone number or photo; the
  // missing ones are stored as null.
  EXPECT_EQ(stored.keys().size(), 5);
  EXPECT_EQ(stored.value("uid").toString(), QString::fromStdString(uid));
  EXPECT_TRUE(stored.value("photoUrl").isNull());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(secondsToExpiry(), BrowserLoopbackAuthService::kFirstTokenSeconds);

  storage.log.clear();
  runTaskVirtual(service->signOut(), timers);
  EXPECT_EQ(storage.log, (std::vector<std::string>{"remove fb_refresh_token", "remove fb_api_key", "remove fb_user"}));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes.seen.back());
  // Neither a held token nor stored entries are left after the sign-out, so there is nothing to
  // renew from and the result is none.
  EXPECT_FALSE(runTaskVirtual(service->getIdToken(), timers));
}

TEST_F(BrowserSignInTest, TheHandoffTokenIsRenewedOnlyWhenReadAfter3300Seconds) {
  signIn();
  const std::optional<QString> first = runTaskVirtual(service->getIdToken(), timers);
  EXPECT_EQ(first, QString::fromStdString(payload["idToken"]));
  EXPECT_EQ(timers.pendingCount(), 0);  // nothing renews in the background
  // One second short of the 3300 s lifetime the held token is still served and no request goes
  // out. The next second reaches the expiry itself, which already counts as expired because the
  // service compares with "less than".
  timers.advance(3299 * 1000);
  EXPECT_EQ(runTaskVirtual(service->getIdToken(), timers), first);
  EXPECT_EQ(identity.tokenRequests(), 0);
  timers.advance(1000);
  const std::optional<QString> renewed = runTaskVirtual(service->getIdToken(), timers);
  EXPECT_EQ(identity.tokenRequests(), 1);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, first);
  // Being different from the first token is not enough; the fake cloud must also accept the new
  // one as a valid ID token at its current time.
  const int64_t now = cloud.now();
  EXPECT_TRUE(cloud.withState(
      [&](fk::CloudState& s) { return static_cast<bool>(s.tokens.check(renewed->toStdString(), "id", now)); }));
}

TEST_F(BrowserSignInTest, RenewalExpiryFollowsExpiresIn) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> expiresIn;
    qint64 seconds;
  };
  // The rows cover both sides of the 60 s floor, which takes over once expires_in falls below 360.
  // A missing value and unreadable text both have to act like "3600".
  const Case cases[] = {
      {"3600", nlohmann::json("3600"), 3300}, {"100", nlohmann::json("100"), 60},
      {"none", std::nullopt, 3300},           {"not a number", nlohmann::json("soon"), 3300},
      {"1000", nlohmann::json("1000"), 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    identity.setExpiresIn(c.expiresIn);
    storeSession();
    // A new service for each row: the token renewed in the previous row would still be valid and
    // would keep the next request from being sent.
    service = make(QString::fromStdString(identity.baseUrl()));
    EXPECT_TRUE(runTaskVirtual(service->getIdToken(), timers));
    EXPECT_EQ(secondsToExpiry(), c.seconds);
  }
}

TEST_F(BrowserSignInTest, ExpiresInAsANumberIsAnError) {
  // The same 3600 that is fine as text fails as a JSON number. getIdToken has no handler of its
  // own, so the format error reaches whoever asked for the token.
  identity.setExpiresIn(nlohmann::json(3600));
  storeSession();
  EXPECT_THROW(runTaskVirtual(service->getIdToken(), timers), JsonFormatError);
}

TEST_F(BrowserSignInTest, ARenewalRefusedLeavesEverythingAsItWas) {
  signIn();
  // Moves exactly to the expiry, which forces the next read to attempt a renewal.
  timers.advance(3300 * 1000);
  const QDateTime expiry = service->idTokenExpiry();
  const QMap<QString, QString> before = storage.inner.values();
  // A 500 is an answer, not a connection failure, so the read gives none instead of throwing. With
  // the expiry unchanged, the next read would try again.
  identity.server().setFault("POST", "/v1/token", fk::Fault{500});
  EXPECT_FALSE(runTaskVirtual(service->getIdToken(), timers));
  EXPECT_EQ(service->idTokenExpiry(), expiry);
  EXPECT_EQ(storage.inner.values(), before);
  // The user is held in memory and does not depend on a valid token, so a refused renewal does not
  // sign anyone out.
  const std::optional<FirebaseAuthUser> user = runTaskVirtual(service->getCurrentUser(), timers);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, QString::fromStdString(uid));
}

TEST_F(BrowserSignInTest, ARenewalThatReturnsARefreshTokenReplacesTheStoredOne) {
  identity.setRotateRefreshTokens(true);
  storeSession();
  const QString old = storage.value("fb_refresh_token");
  EXPECT_TRUE(runTaskVirtual(service->getIdToken(), timers));
  EXPECT_NE(storage.value("fb_refresh_token"), old);
  // The plus sign in the prefix matters: in a form body it would turn into a space unless
  // percent-encoded, so the second renewal below also tests the encoding.
  EXPECT_TRUE(storage.value("fb_refresh_token").startsWith("rt+"));
  // The new one works for the next renewal.
  timers.advance(3300 * 1000);
  EXPECT_TRUE(runTaskVirtual(service->getIdToken(), timers));
  EXPECT_EQ(identity.tokenRequests(), 2);
}

TEST_F(BrowserSignInTest, RestoresAreJoinedAndPublishTheStoredUser) {
  storeSession();
  Changes changes(*service);
  // Both calls start before the restore can finish. The second finds the first one's Pending and
  // waits on it, which is why one token request and one signal serve two callers.
  Started<std::optional<FirebaseAuthUser>> a(service->getCurrentUser());
  Started<std::optional<FirebaseAuthUser>> b(service->getCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return a.done() && b.done(); }));
  EXPECT_EQ(identity.tokenRequests(), 1);
  ASSERT_TRUE(a.result());
  EXPECT_EQ(b.result()->displayName, "Ada");
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(BrowserSignInTest, AnUnreachableTokenEndpointAtStartGivesNoUserAndKeepsTheSession) {
  storeSession();
  // Nothing listens on this port, so the renewal throws instead of returning a status. The restore
  // has to turn that into "no user" and must not delete the entries, or being offline once would
  // end the session.
  service = make(QStringLiteral("http://127.0.0.1:%1").arg(fk::closedLoopbackPort()));
  EXPECT_FALSE(runTaskVirtual(service->getCurrentUser(), timers));
  EXPECT_TRUE(storage.has("fb_user"));
  EXPECT_TRUE(storage.has("fb_refresh_token"));
}

// A store that answers at once ends the restore before its caller waits for it.
TEST_F(BrowserSignInTest, NothingStoredGivesNoUserEachTimeItIsAsked) {
  // Asking twice shows that the finished restore left its slot empty: the second call has to run a
  // restore of its own and come to the same result.
  EXPECT_FALSE(runTaskVirtual(service->getCurrentUser(), timers));
  EXPECT_FALSE(runTaskVirtual(service->getCurrentUser(), timers));
}

TEST_F(BrowserSignInTest, AStoredUserWithoutUidRestoresNothing) {
  storeSession();
  // The refresh token and key stay valid, so the renewal succeeds and it is the check of the user
  // record that ends the restore.
  storage.inner.values()[QStringLiteral("fb_user")] = QStringLiteral(R"({"uid":"","email":"a@b.c"})");
  EXPECT_FALSE(runTaskVirtual(service->getCurrentUser(), timers));
}

TEST_F(BrowserSignInTest, ASignOutDuringARestoreGivesNoneAndEmitsNothingOfTheOldUser) {
  storeSession();
  // Holding the token answer suspends the restore in the middle of its renewal, after it has read
  // the stored user and noted the sign-out counter.
  identity.server().setFault("POST", "/v1/token", fk::Fault{.hold = true});
  Changes changes(*service);
  Started<std::optional<FirebaseAuthUser>> restore(service->getCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return identity.server().heldCount("POST", "/v1/token") == 1; }));
  Started<void> signOut(service->signOut());
  ASSERT_TRUE(waitUntil([&] { return signOut.done(); }));
  // The renewal now completes normally, so the restore has a token and a valid user record. The
  // changed sign-out counter is all that keeps it from publishing them.
  identity.server().release("POST", "/v1/token");
  ASSERT_TRUE(waitUntil([&] { return restore.done(); }));
  EXPECT_FALSE(restore.result());
  ASSERT_EQ(changes.size(), 1u);  // the sign-out's none only
  EXPECT_FALSE(changes.seen.front());
}

TEST_F(BrowserSignInTest, AStorageRefusalWhileAcceptingReachesTheCaller) {
  storage.inner.failWith(secure_storage_status::kLocked, MemorySecureStorage::kWrite);
  Started<FirebaseAuthCredential> run(service->signInWithBrowser());
  // The page still gets 200, because the hand-off is over before the first write to storage. The
  // refusal therefore has to reach the user through the sign-in task.
  EXPECT_EQ(completeHandoff(1, identity.handoffPayload(uid)).status, 200);
  ASSERT_TRUE(waitUntil([&] { return run.done(); }));
  EXPECT_THROW(run.result(), SecureStorageError);
  EXPECT_TRUE(runTaskVirtual(service->getIdToken(), timers));  // the token already set stays
}

TEST_F(BrowserSignInTest, ASecondSignInFailsTheFirstWhoseServerCloses) {
  Started<FirebaseAuthCredential> first(service->signInWithBrowser());
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 1; }));
  // Starting the second sign-in fails the Pending of the first, which ends it without waiting for
  // its time-out.
  Started<FirebaseAuthCredential> second(service->signInWithBrowser());
  ASSERT_TRUE(waitUntil([&] { return first.done(); }));
  EXPECT_THROW(first.result(), BrowserSignInRestarted);
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 2; }));
  EXPECT_NE(browser.port(0), browser.port(1));
  // A refused connection shows that the first server is really closed, not merely ignoring what it
  // receives.
  EXPECT_FALSE(test::exchange(browser.port(0), fk::rawPost("/callback", "{}")).connected);
  // The first state is no good on the second port; the second is.
  nlohmann::json stale = identity.handoffPayload(uid);
  stale["state"] = browser.state(0);
  // The refused post must not end the hand-off: the same server still has to accept the proper
  // payload that follows.
  EXPECT_EQ(completeHandoff(2, stale).status, 403);
  EXPECT_EQ(completeHandoff(2, identity.handoffPayload(uid)).status, 200);
  ASSERT_TRUE(waitUntil([&] { return second.done(); }));
  EXPECT_TRUE(second.result().user);
}

TEST_F(BrowserSignInTest, SixHundredSilentSecondsTimeOutAndClose) {
  try {
    // Nobody posts, so runTaskVirtual moves the virtual clock up to the time-out and the ten
    // minutes take no real time. The exact clock value below shows that nothing prolonged the
    // wait.
    runTaskVirtual(service->signInWithBrowser(), timers);
    ADD_FAILURE() << "no time-out";
  } catch (const SignInTimeout& e) {
    EXPECT_STREQ(e.what(), "Browser sign-in timed out");
  }
  EXPECT_EQ(timers.monotonicMs(), 600'000);
  EXPECT_FALSE(test::exchange(browser.port(), fk::rawPost("/callback", "{}")).connected);
}

TEST_F(BrowserSignInTest, AFailedLaunchFailsAtOnce) {
  browser.setLaunchWorks(false);
  try {
    runTaskVirtual(service->signInWithBrowser(), timers);
    ADD_FAILURE() << "no failure";
  } catch (const SignInError& e) {
    EXPECT_STREQ(e.what(), "Could not open the browser for sign-in");
  }
  // No timer may be left over: a hand-off whose browser never opened has nothing to wait for.
  EXPECT_EQ(timers.pendingCount(), 0);
}

// The web login page is asked first and the browser opens only when it answers: a
// start without the cloud never sends the user to a page that cannot load.
TEST_F(BrowserSignInTest, TheBrowserOpensOnlyWhenTheWebLoginPageAnswers) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(fk::closedLoopbackPort()) + "/login";
  fk::Fault unavailable;
  unavailable.status = 503;
  cloud.server().setFault("HEAD", "/down", unavailable);
  fk::Fault silent;
  // Unlike the closed port, this page accepts the request and stays quiet, so the check has to end
  // by its own time limit on the virtual clock.
  silent.silent = true;
  cloud.server().setFault("HEAD", "/silent", silent);
  struct Case {
    const char* name;
    std::string page;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"nothing listens", closed, false},
      {"the service is unavailable", cloud.baseUrl() + "/down", false},
      {"no answer in time", cloud.baseUrl() + "/silent", false},
      {"any other answer", cloud.baseUrl() + "/signin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserLoopbackAuthService::Options options;
    options.webLoginBase = QUrl(QString::fromStdString(c.page));
    options.tokenBase = QUrl(QString::fromStdString(identity.baseUrl()));
    options.openUrl = test::openerFor(browser);
    options.checkPageFirst = true;
    BrowserLoopbackAuthService checked(options, storage, HttpClient::create({}, timers), timers);
    const size_t before = browser.openedCount();
    if (c.opens) {
      // This case needs the test to post while the sign-in is suspended, hence Started. The
      // failing cases need no such help and run under the virtual clock, which the silent page
      // depends on.
      Started<FirebaseAuthCredential> run(checked.signInWithBrowser());
      EXPECT_EQ(completeHandoff(before + 1, identity.handoffPayload(uid)).status, 200);
      ASSERT_TRUE(waitUntil([&] { return run.done(); }));
      EXPECT_TRUE(run.result().user);
      continue;
    }
    try {
      runTaskVirtual(checked.signInWithBrowser(), timers);
      ADD_FAILURE() << "the sign-in went on";
    } catch (const SignInPageUnreachable& e) {
      EXPECT_STREQ(e.what(), SignInPageUnreachable::kText);
    }
    // The count must not have moved: an unreachable page has to be noticed before the browser is
    // launched, not after.
    EXPECT_EQ(browser.openedCount(), before);
    EXPECT_FALSE(runTaskVirtual(checked.signInPageReachable(), timers));
  }
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(BrowserSignInTest, PhoneReconfirmationAcceptsOnlyTheExpectedAccount) {
  signIn();
  // Taken after an ordinary sign-in, so the refused rows can show that the existing session
  // survives unchanged.
  const QMap<QString, QString> before = storage.inner.values();
  struct Case {
    const char* name;
    QString expected;
    bool accepted;
  };
  // The accepted row comes last because it replaces the stored session, after which the snapshot
  // would no longer match.
  const Case cases[] = {
      {"empty uid", QString(), false},
      {"another account", QStringLiteral("uid-other"), false},
      {"this account", QString::fromStdString(uid), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t opened = browser.openedCount() + 1;
    Started<void> run(service->reauthenticateWithBrowserPhone(c.expected));
    const nlohmann::json fresh = identity.handoffPayload(uid);
    // Even the refused rows get 200, since the uid is compared after the hand-off has delivered
    // its payload.
    EXPECT_EQ(completeHandoff(opened, fresh).status, 200);
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(browser.url()))).queryItemValue("purpose"), "phone-reauth");
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    if (c.accepted) {
      EXPECT_NO_THROW(run.result());
      EXPECT_EQ(storage.value("fb_refresh_token"), QString::fromStdString(fresh["refreshToken"]));
    } else {
      EXPECT_THROW(run.result(), PhoneReauthException);
      EXPECT_EQ(storage.inner.values(), before);
    }
  }
}

TEST_F(BrowserSignInTest, ProfileUpdatesChangeTheUserAndPushToTheAccountEndpoint) {
  signIn();
  Changes changes(*service);
  runTaskVirtual(service->updateProfile(QStringLiteral("Ada L"), QStringLiteral("ada.l@example.test")), timers);
  // One signal for the whole update: it is sent for the local change, and the push that follows
  // adds none.
  ASSERT_EQ(changes.size(), 1u);
  const std::optional<FirebaseAuthUser> user = runTaskVirtual(service->getCurrentUser(), timers);
  EXPECT_EQ(user->displayName, "Ada L");
  EXPECT_EQ(user->uid, QString::fromStdString(uid));
  EXPECT_TRUE(storage.value("fb_user").contains("ada.l@example.test"));
  const auto updates = identity.profileUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["displayName"], "Ada L");
  // The sign-in token is still within its lifetime, so the push uses it as it is, without a
  // renewal.
  EXPECT_EQ(updates[0]["idToken"], payload["idToken"]);
  EXPECT_EQ(cloud.withState([&](fk::CloudState& s) { return s.users[uid].email; }), "ada.l@example.test");

  // A failed push is ignored: the local copy is already changed.
  identity.server().setFault("POST", "/v1/accounts:update", fk::Fault{.drop = true});
  EXPECT_NO_THROW(runTaskVirtual(service->updateProfile(QStringLiteral("Ada M"), QString()), timers));
  EXPECT_EQ(runTaskVirtual(service->getCurrentUser(), timers)->displayName, "Ada M");
}

TEST_F(BrowserSignInTest, OtherSignInsAreRefusedOnTheDesktop) {
  struct Case {
    const char* name;
    // Each call is wrapped in a function so that its task is created inside the try block below,
    // one row at a time.
    std::function<QCoro::Task<FirebaseAuthCredential>()> call;
    const char* text;
  };
  const Case cases[] = {
      {"custom token", [&] { return service->signInWithCustomToken(QStringLiteral("t")); },
       "Custom-token sign-in is not used on desktop"},
      {"google", [&] { return service->signInWithGoogle(); }, "Use signInWithBrowser on desktop"},
      {"password", [&] { return service->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")); },
       "Use signInWithBrowser on desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runTaskVirtual(c.call(), timers);
      ADD_FAILURE() << "not refused";
    } catch (const UnsupportedOperation& e) {
      // The texts in the table are written out instead of taken from the service's constants, so a
      // changed message makes the test fail.
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_TRUE(service->signsInThroughBrowser());
}

}  // namespace
}  // namespace lk
