/*
 * Tests the mock sign-in service, the token notifier and the time-limited token fetch. The
 * notifier is mostly driven by a scripted service whose token, failure and delay the test sets, so
 * that user changes and answers can be put in a chosen order. The time-limited fetch runs on
 * virtual time, which lets the six-second limit elapse without real waiting and be measured
 * exactly.
 */
#include "core/identity/firebase_token.h"

#include <gtest/gtest.h>

#include "core/identity/mock_firebase_auth_service.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using test::cloudUser;
using test::ScriptedAuthService;

TEST(MockFirebaseAuthService, EachSignInMakesItsSampleUserCurrentAndAnnouncesIt) {
  struct Case {
    const char* name;
    // The sign-ins take different arguments; one common signature lets the loop run them alike.
    std::function<QCoro::Task<FirebaseAuthCredential>(MockFirebaseAuthService&)> signIn;
    std::optional<QString> email;
    std::optional<QString> phone;
    const char* uid;
  };
  const QString sampleEmail = QString::fromLatin1(MockFirebaseAuthService::kSampleEmail);
  const QString samplePhone = QString::fromLatin1(MockFirebaseAuthService::kSamplePhone);
  // The e-mail row expects the address it passed in, the other rows the sample values or none.
  const std::vector<Case> cases = {
      {"email", [](MockFirebaseAuthService& s) { return s.signInWithEmailAndPassword("a@b.c", "ignored"); },
       QStringLiteral("a@b.c"), std::nullopt, "mock-email-uid"},
      {"google", [](MockFirebaseAuthService& s) { return s.signInWithGoogle(); }, sampleEmail, std::nullopt,
       "mock-google-uid"},
      {"browser", [](MockFirebaseAuthService& s) { return s.signInWithBrowser(); }, sampleEmail, samplePhone,
       "mock-browser-uid"},
      {"custom token", [](MockFirebaseAuthService& s) { return s.signInWithCustomToken("not-examined"); }, std::nullopt,
       samplePhone, "mock-phone-uid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row, so that no earlier user or signal can satisfy the checks.
    MockFirebaseAuthService service;
    std::vector<std::optional<FirebaseAuthUser>> seen;
    // Connected before the sign-in, because a change nobody listens to is lost.
    QObject::connect(&service, &FirebaseAuthService::userChanged, [&](const auto& u) { seen.push_back(u); });
    const FirebaseAuthCredential credential = test::runTask(c.signIn(service));
    ASSERT_TRUE(credential.user);
    EXPECT_EQ(credential.user->uid, QString::fromLatin1(c.uid));
    EXPECT_EQ(credential.user->email, c.email);
    EXPECT_EQ(credential.user->phoneNumber, c.phone);
    EXPECT_EQ(credential.user->displayName, QStringLiteral("Mock User"));
    // One sign-in announces exactly one change. The check is fatal because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], credential.user);
    EXPECT_EQ(test::runTask(service.getCurrentUser()), credential.user);
  }
}

TEST(MockFirebaseAuthService, ProfileUpdateKeepsIdentityAndSignOutAnnouncesNobody) {
  MockFirebaseAuthService service;
  // Without a user an update does nothing.
  test::runTask(service.updateProfile("Nobody", "n@x.y"));
  // Guards against an update that would create a user out of the given name and address.
  EXPECT_FALSE(service.currentUser());
  test::runTask(service.signInWithBrowser());
  // Listening starts after the sign-in, so seen holds just the profile update and the sign-out.
  std::vector<std::optional<FirebaseAuthUser>> seen;
  QObject::connect(&service, &FirebaseAuthService::userChanged, [&](const auto& u) { seen.push_back(u); });
  test::runTask(service.updateProfile("Grace Hopper", "grace@example.com"));
  ASSERT_TRUE(service.currentUser());
  EXPECT_EQ(service.currentUser()->displayName, QStringLiteral("Grace Hopper"));
  EXPECT_EQ(service.currentUser()->email, QStringLiteral("grace@example.com"));
  // The uid and the phone number are not part of the update and must survive it.
  EXPECT_EQ(service.currentUser()->uid, QStringLiteral("mock-browser-uid"));
  EXPECT_EQ(service.currentUser()->phoneNumber, QString::fromLatin1(MockFirebaseAuthService::kSamplePhone));
  test::runTask(service.signOut());
  ASSERT_EQ(seen.size(), 2u);
  // The last announcement carries no user, which is how a listener learns of the sign-out.
  EXPECT_FALSE(seen[1]);
  EXPECT_FALSE(test::runTask(service.getCurrentUser()));
  // The phone re-confirmation keeps the default refusal.
  EXPECT_THROW(test::runTask(service.reauthenticateWithBrowserPhone("")), UnsupportedOperation);
}

TEST(FirebaseTokenNotifier, OverTheSubstituteHoldsTheSampleTokenAtOnce) {
  auto service = std::make_shared<MockFirebaseAuthService>();
  // No event loop runs before the check below: the constructor itself sets the sample token.
  FirebaseTokenNotifier notifier(service);
  EXPECT_EQ(notifier.token(), QString::fromLatin1(MockFirebaseAuthService::kSampleIdToken));
  // It follows nothing: a sign-out keeps the token.
  test::runTask(service->signOut());
  EXPECT_EQ(notifier.token(), QString::fromLatin1(MockFirebaseAuthService::kSampleIdToken));
}

TEST(FirebaseTokenNotifier, FollowsUserChangesAndTurnsFailuresIntoEmptyText) {
  auto service = std::make_shared<ScriptedAuthService>();
  FirebaseTokenNotifier notifier(service);
  QStringList changes;
  QObject::connect(&notifier, &FirebaseTokenNotifier::tokenChanged, [&](const QString& t) { changes << t; });
  // Without a user change the notifier has asked for nothing, so it starts empty.
  EXPECT_EQ(notifier.token(), QString());

  service->changeUser(cloudUser("u1"));
  // The token comes through a coroutine, so the test waits for it; the sign-out below clears it
  // directly in the signal handler.
  ASSERT_TRUE(test::waitUntil([&] { return notifier.token() == QStringLiteral("token-1"); }));
  service->changeUser(std::nullopt);
  EXPECT_EQ(notifier.token(), QString());

  service->tokenFails = true;
  service->changeUser(cloudUser("u1"));
  // Gives the failing fetch time to end, as an empty token checked before that would prove
  // nothing.
  test::drainEvents();
  EXPECT_EQ(notifier.token(), QString());
  // The failed fetch adds no entry: the token was already empty, and setToken announces only a
  // different text.
  EXPECT_EQ(changes, (QStringList{"token-1", ""}));

  // An answer that arrives after a newer change is dropped.
  service->tokenFails = false;
  service->holdToken = true;
  service->changeUser(cloudUser("u1"));
  // Keeps hold of this request's gate, so that it can be opened after the sign-out has overtaken
  // it.
  auto first = service->held;
  service->changeUser(std::nullopt);
  service->token = QStringLiteral("late");
  // The sign-out has raised userRun_ since this fetch began, so followUser must drop the answer
  // rather than set a token while nobody is signed in.
  first->set();
  test::drainEvents();
  EXPECT_EQ(notifier.token(), QString());
}

TEST(FirebaseTokenNotifier, RefreshSetsTheStateAndPassesFailuresOn) {
  auto service = std::make_shared<ScriptedAuthService>();
  FirebaseTokenNotifier notifier(service);
  service->token = QStringLiteral("fresh");
  EXPECT_EQ(test::runTask(notifier.refreshToken()), QStringLiteral("fresh"));
  EXPECT_EQ(notifier.token(), QStringLiteral("fresh"));
  service->tokenFails = true;
  EXPECT_THROW(test::runTask(notifier.refreshToken()), std::runtime_error);
  // The failure leaves refreshToken before it reaches setToken, so the earlier token stays.
  EXPECT_EQ(notifier.token(), QStringLiteral("fresh"));
  service->tokenFails = false;
  // A missing token is an answer, not a failure: unlike the case above, it does replace the state,
  // with empty text.
  service->token.reset();
  EXPECT_EQ(test::runTask(notifier.refreshToken()), QString());
  EXPECT_EQ(notifier.token(), QString());
}

TEST(FreshFirebaseIdToken, GivesNoneForEmptyMissingFailedOrLateTokens) {
  struct Case {
    const char* name;
    std::optional<QString> token;
    bool fails;
    bool hold;
    std::optional<QString> expected;
    qint64 elapsedMs;
  };
  // The first four rows settle without the clock moving. In the last one the service is held back,
  // so only the timer can answer, at 6000 ms.
  const std::vector<Case> cases = {
      {"token", QStringLiteral("t"), false, false, QStringLiteral("t"), 0},
      {"empty", QString(""), false, false, std::nullopt, 0},
      {"missing", std::nullopt, false, false, std::nullopt, 0},
      {"failure", QStringLiteral("t"), true, false, std::nullopt, 0},
      {"no answer in 6 s", QStringLiteral("t"), false, true, std::nullopt, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::VirtualTimerSource timers;
    auto service = std::make_shared<ScriptedAuthService>();
    service->token = c.token;
    service->tokenFails = c.fails;
    service->holdToken = c.hold;
    // Passes no limit, so the default kFreshIdTokenLimitMs is what the last row measures.
    const std::optional<QString> token = test::runTaskVirtual(freshFirebaseIdToken(service, timers), timers);
    EXPECT_EQ(token, c.expected);
    EXPECT_EQ(timers.monotonicMs(), c.elapsedMs);
    // An answer in time must cancel the timer, and in the late row it has already fired; either
    // way none stays pending.
    EXPECT_EQ(timers.pendingCount(), 0);
    // Opens the gate of the late row, so that the detached fetch can end after the caller has its
    // answer and before the next row starts.
    if (service->held) service->held->set();
    test::drainEvents();
  }
}

}  // namespace
}  // namespace lk
