// The TOTP enrolment calls of the settings repository at a fake NAS: the bodies, the
// answers read leniently, and every failure as ApiException but a reply that is no
// JSON object.

#include "features/auth/settings_repository.h"
#include "features/auth/totp_status_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Gives each case a fake NAS with one signed-in owner and a repository over a client to it. Calls
// are run to their end by runTaskVirtual on the fixture's virtual timers, while answer() puts a
// scripted reply in place of a route's own.
class SettingsRepositoryTotpTest : public ::testing::Test {
protected:
  void SetUp() override {
    fk::installNasAuthRoutes(nas);
    // The user has to exist before signIn can issue the access token the client is built with.
    user = nas.addUser("owner@example.test", "Owner", "owner").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  }
  void TearDown() override { client->close(); }

  // Covers POST requests to this path only; the tests of the GET status set their faults
  // themselves.
  void answer(const char* path, int status, std::string body) {
    fk::Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    nas.server().setFault("POST", path, fault);
  }
  // The failure of a call, or none when it succeeded.
  template <typename T>
  std::exception_ptr failureOf(QCoro::Task<T> task) {
    // Catches everything, so the caller can rethrow the failure and check its type.
    try {
      test::runTaskVirtual(std::move(task), timers);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::string user;
  std::shared_ptr<HttpClient> client;
  // Built before SetUp has made the client; this works because the lambda reads the member at each
  // call.
  NasSettingsRepository repository{[this] { return client; }};
};

TEST_F(SettingsRepositoryTotpTest, AnUnforcedEnrolmentSendsAnEmptyObjectThenOnlyTheCode) {
  const TotpSetupResult setup = test::runTaskVirtual(repository.setupTotp(std::nullopt), timers);
  EXPECT_EQ(setup.secret, QStringLiteral("JBFHX9CSUMMI2IFV"));
  EXPECT_EQ(setup.otpauthUrl, QString::fromStdString(fk::nasAuthState(nas).totpOtpauthUrl));
  // No token was given, so the body is an empty object and holds no empty totp_token.
  EXPECT_EQ(nas.server().requests("POST", "/api/v1/auth/totp/setup").at(0).body, "{}");

  const QStringList codes =
      test::runTaskVirtual(repository.confirmTotp(QStringLiteral("123456"), std::nullopt), timers);
  EXPECT_EQ(codes, QStringList({"7KQ2-M9XD", "3PLW-8RTC", "Z4NB-6HJE", "Q1VF-2YSA"}));
  EXPECT_EQ(nas.server().requests("POST", "/api/v1/auth/totp/confirm").at(0).body, R"({"code":"123456"})");
}

TEST_F(SettingsRepositoryTotpTest, MissingFieldsReadAsEmpty) {
  // Two kinds of gap in one answer: the secret is a number, not a text, and otpauth_url is absent.
  // Both read as empty, which makes the result equal to a default one.
  answer("/api/v1/auth/totp/setup", 200, R"({"secret": 7})");
  const TotpSetupResult setup = test::runTaskVirtual(repository.setupTotp(QStringLiteral("tok")), timers);
  EXPECT_EQ(setup, TotpSetupResult{});
  EXPECT_EQ(nas.server().requests("POST", "/api/v1/auth/totp/setup").at(0).body, R"({"totp_token":"tok"})");
  answer("/api/v1/auth/totp/confirm", 200, "{}");
  // An object without backup_codes is still a success and gives no codes.
  EXPECT_TRUE(test::runTaskVirtual(repository.confirmTotp(QStringLiteral("123456"), std::nullopt), timers).isEmpty());
}

TEST_F(SettingsRepositoryTotpTest, FailuresAreApiExceptionsButAReplyThatIsNoObject) {
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* code;  // none: a format error
  };
  // The 413 answer has no JSON body, so its code cannot come from an error_code field as in the
  // first case.
  const std::vector<Case> cases = {
      {"a NAS error",
       [&] { answer("/api/v1/auth/totp/setup", 409, R"({"error_code":"CONFLICT_TOTP_ALREADY_ENABLED"})"); },
       "CONFLICT_TOTP_ALREADY_ENABLED"},
      {"too large", [&] { answer("/api/v1/auth/totp/setup", 413, "too big"); }, "VALIDATION_BODY_TOO_LARGE"},
      {"a dropped connection",
       [&] {
         fk::Fault drop;
         drop.drop = true;
         nas.server().setFault("POST", "/api/v1/auth/totp/setup", drop);
       },
       "RUNTIME_NETWORK"},
      {"an array", [&] { answer("/api/v1/auth/totp/setup", 200, "[]"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous case's fault, so each case meets only its own.
    nas.server().clearFaults();
    c.script();
    const std::exception_ptr failure = failureOf(repository.setupTotp(std::nullopt));
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      // An ApiException where a format error was due fails here and prints its code; the opposite
      // mix-up fails in the handler below.
      ASSERT_TRUE(c.code) << e.code().toStdString();
      EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
    } catch (const JsonFormatError&) {
      EXPECT_FALSE(c.code);
    }
  }
}

TEST_F(SettingsRepositoryTotpTest, WithoutAClientNothingIsSent) {
  // The provider exists but has no client to give, as when no NAS is connected.
  NasSettingsRepository offline([] { return std::shared_ptr<HttpClient>(); });
  const std::exception_ptr failure = failureOf(offline.confirmTotp(QStringLiteral("123456"), std::nullopt));
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), ApiException);
  // The failure comes before any request, and the count at the fake proves it.
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/totp/confirm"), 0);
}

// The two-factor status: read at the fake NAS into the state the settings screens
// show; a failed read keeps what was shown, and one that ends after the state was
// invalidated leaves no trace.
class TotpStatusTest : public SettingsRepositoryTotpTest {
protected:
  // The status is read with GET at this path, so the faults here do not touch the POST routes of
  // the enrolment.
  static constexpr const char* kPath = "/api/v1/auth/totp";

  void refresh() { test::runTaskVirtual(state.refreshTotpStatus(), timers); }

  // Makes a new repository each time it is asked; all of them reach the fixture's client.
  TotpStatusState state{[this] { return std::make_shared<NasSettingsRepository>([this] { return client; }); }};
};

TEST_F(TotpStatusTest, AnEnrolmentShowsAfterTheNextRead) {
  int changes = 0;
  QObject::connect(&state, &TotpStatusState::changed, [&] { ++changes; });
  refresh();
  EXPECT_EQ(state.status(), TotpStatus{});
  // The first read found what a new state already holds, both flags false, so no change is
  // signalled.
  EXPECT_EQ(changes, 0);

  test::runTaskVirtual(repository.confirmTotp(QStringLiteral("123456"), std::nullopt), timers);
  // Confirming the code enrols the user at the fake; that two-factor is required has to be set by
  // hand.
  fk::nasAuthState(nas).totpRequired = true;
  refresh();
  EXPECT_EQ(state.status(), (TotpStatus{.enrolled = true, .required = true}));
  // Both flags turned in the same read, which gives one signal and not two.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(nas.server().requestCount("GET", kPath), 2);
}

TEST_F(TotpStatusTest, AbsentOrOddFlagsReadAsFalse) {
  fk::Fault fault;
  fault.status = 200;
  // One flag of the wrong type, one absent and one unknown key: the status stays at its default.
  fault.body = R"({"enrolled": "yes", "other": true})";
  nas.server().setFault("GET", kPath, fault);
  refresh();
  EXPECT_EQ(state.status(), TotpStatus{});
}

TEST_F(TotpStatusTest, AFailedReadKeepsTheStatusShown) {
  // Enrolled directly at the fake, so there is a true value that a failed read could wrongly
  // clear.
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  refresh();
  ASSERT_TRUE(state.enrolled());
  struct Case {
    const char* name;
    fk::Fault fault;
  };
  const Case cases[] = {
      {"a NAS error", {.status = 500, .body = R"({"error_code":"RUNTIME_INTERNAL"})"}},
      {"not an object", {.status = 200, .body = "[true]"}},
      {"a dropped connection", {.drop = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nas.server().clearFaults();
    nas.server().setFault("GET", kPath, c.fault);
    // The read's failure must not come out of the task either, or it would end the test here.
    refresh();
    EXPECT_TRUE(state.enrolled());
  }
  // Never had a successful read, so the status it keeps is the default one.
  TotpStatusState offline([] { return std::make_shared<NasSettingsRepository>([] { return nullptr; }); });
  test::runTaskVirtual(offline.refreshTotpStatus(), timers);
  EXPECT_EQ(offline.status(), TotpStatus{});
}

TEST_F(TotpStatusTest, AReadEndingAfterAnInvalidationLeavesNoTrace) {
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  refresh();
  ASSERT_TRUE(state.enrolled());

  // Makes the held answer differ from the cleared status, so that it would show if it were taken
  // over.
  fk::nasAuthState(nas).totpRequired = true;
  nas.server().setFault("GET", kPath, fk::Fault{.hold = true});
  // Shared by the test and the detached read, which is still running when the next lines are
  // reached; running it to its end would block on the held request.
  auto out = std::make_shared<test::detail::Outcome<void>>();
  runDetached(test::detail::capture(state.refreshTotpStatus(), out));
  // The request must have reached the server first, so that the invalidation falls in the middle
  // of the read.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kPath) == 1; }));
  state.invalidate();
  EXPECT_EQ(state.status(), TotpStatus{});
  // Removed before the release, so the refresh at the end is not held as well.
  nas.server().clearFaults();
  nas.server().release("GET", kPath);
  ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
  // A read overtaken by an invalidation ends normally; only its result is dropped.
  EXPECT_FALSE(out->error);
  EXPECT_EQ(state.status(), TotpStatus{});

  // The invalidation affects the read that was under way and not later ones: this read shows both
  // flags again.
  refresh();
  EXPECT_EQ(state.status(), (TotpStatus{.enrolled = true, .required = true}));
}

}  // namespace
}  // namespace lk
