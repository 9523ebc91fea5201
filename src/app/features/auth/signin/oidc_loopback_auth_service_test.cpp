/*
 * Drives whole SSO sign-ins with a fake browser: each test starts signIn(), waits until an address
 * was opened, examines it or posts a completion to the callback, then reads the result of the
 * finished task. The clock is virtual, so the ten-minute time-out needs no real waiting. The
 * fixture's browser counts openings across a whole test, so tests with several sign-ins compare
 * against the count before each start.
 */
#include "features/auth/signin/oidc_loopback_auth_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonObject>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "core/utils/json/json_read.h"
#include "fakes/browser_driver.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::runTaskVirtual;
using test::Started;
using test::waitUntil;

QCoro::Task<QJsonObject> installFields() {
  // "+" and a space: values QUrlQuery would leave ambiguous.
  co_return QJsonObject{{QStringLiteral("install_id"), QStringLiteral("id+1/x")},
                        {QStringLiteral("install_label"), QStringLiteral("Linux \u00B7 Box")}};
}

class SsoSignInTest : public ::testing::Test {
protected:
  // Posts without an index, which the tests rely on to reach the newest sign-in. The wait is
  // satisfied by any earlier opening, so a test with several sign-ins must first wait for its own.
  fk::RawAnswer post(nlohmann::json payload) {
    EXPECT_TRUE(waitUntil([&] { return browser.openedCount() >= 1; }));
    auto answer = browser.post(std::move(payload));
    return test::awaitFuture(answer);
  }

  // The query's names in order and their decoded values.
  std::vector<std::pair<std::string, std::string>> query(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string q = url.substr(url.find('?') + 1);
    size_t start = 0;
    while (start < q.size()) {
      size_t end = q.find('&', start);
      if (end == std::string::npos) end = q.size();
      // The name is taken as it stands in the address while the value is decoded; "?" marks a
      // value that could not be found.
      const std::string name = q.substr(start, q.find('=', start) - start);
      out.emplace_back(name, fk::urlQueryValue(url, name).value_or("?"));
      start = end + 1;
    }
    return out;
  }

  test::VirtualTimerSource timers;
  fk::BrowserDriver browser;
  OIDCLoopbackAuthService service{&installFields, test::openerFor(browser), timers};
};

TEST_F(SsoSignInTest, QueryOrderAndEncodingWithAndWithoutCode) {
  struct Case {
    const char* name;
    QString otp;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"no code", QString(), {"redirect_uri", "port", "state", "install_id", "install_label"}},
      {"code", QStringLiteral("12+34"), {"redirect_uri", "port", "state", "install_id", "install_label", "otp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is not reset between cases, so the second case waits for 2 and not for 1.
    const size_t before = browser.openedCount();
    Started<OIDCCompletionPayload> run(service.signIn(QUrl(QStringLiteral("https://nas.example.test:8443/ui")), c.otp));
    ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == before + 1; }));
    const std::string url = browser.url();
    const auto items = query(url);
    std::vector<std::string> names;
    for (const auto& [name, value] : items) names.push_back(name);
    EXPECT_EQ(names, c.names);
    // The base's /ui is replaced, while its port 8443 stays.
    EXPECT_EQ(items[0].second, "https://nas.example.test:8443/api/v1/auth/oidc/callback");
    EXPECT_EQ(items[1].second, std::to_string(browser.port()));
    EXPECT_EQ(items[3].second, "id+1/x");
    EXPECT_EQ(items[4].second, "Linux \u00B7 Box");
    // Looks at the raw address, because the decoded values above do not show how "+" and "/" were
    // written.
    EXPECT_NE(url.find("install_id=id%2B1%2Fx"), std::string::npos) << url;
    if (!c.otp.isEmpty()) {
      EXPECT_EQ(items[5].second, "12+34");
    }
    // Completes this sign-in, so the next case does not start beside one still waiting.
    EXPECT_EQ(post({{"status", "ok"}}).status, 200);
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
  }
}

TEST_F(SsoSignInTest, AP2pBaseLosesItsPathTokenInBothAddresses) {
  // The path stands for a P2P session token: it must appear neither in the login address nor in
  // the redirect address inside its query.
  const QUrl base(QStringLiteral("http://127.0.0.1:41234/s3cr3t-session-token/"));
  EXPECT_EQ(buildOIDCCallbackRedirectUri(base).toString(), "http://127.0.0.1:41234/api/v1/auth/oidc/callback");
  Started<OIDCCompletionPayload> run(service.signIn(base));
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 1; }));
  const std::string url = browser.url();
  EXPECT_EQ(fk::urlPath(url), "/api/v1/auth/oidc/login");
  EXPECT_EQ(url.find("s3cr3t"), std::string::npos) << url;
  EXPECT_EQ(post({{"status", "ok"}}).header("Access-Control-Allow-Origin"), "http://127.0.0.1:41234");
  ASSERT_TRUE(waitUntil([&] { return run.done(); }));
}

TEST_F(SsoSignInTest, CompletionsParseByTheTypeRule) {
  struct Case {
    const char* name;
    nlohmann::json posted;
    OIDCCompletionStatus status;
  };
  // Every case is answered 200, "denied" included, since the callback asks only for a text
  // `status`; the differences show in the parsed result.
  const Case cases[] = {
      {"ok",
       {{"status", "ok"}, {"access_token", "a"}, {"refresh_token", "r"}, {"registry_key", "k"}},
       OIDCCompletionStatus::ok},
      {"pending", {{"status", "pending"}}, OIDCCompletionStatus::pending},
      {"totp", {{"status", "totp_required"}, {"totp_token", "t"}}, OIDCCompletionStatus::totpRequired},
      {"totp set-up", {{"status", "totp_setup_required"}}, OIDCCompletionStatus::totpSetupRequired},
      {"upper case OK", {{"status", "OK"}}, OIDCCompletionStatus::error},
      {"error", {{"status", "denied"}, {"message", "No access"}, {"role", "member"}}, OIDCCompletionStatus::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = browser.openedCount();
    Started<OIDCCompletionPayload> run(service.signIn(QUrl(QStringLiteral("http://127.0.0.1:7070"))));
    ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == before + 1; }));
    EXPECT_EQ(post(c.posted).status, 200);
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    const OIDCCompletionPayload payload = run.result();
    EXPECT_EQ(payload.status, c.status);
    // A member that was not posted gives an empty text on both sides, so one comparison covers
    // present and absent members.
    EXPECT_EQ(payload.accessToken.value_or(""), QString::fromStdString(c.posted.value("access_token", "")));
    EXPECT_EQ(payload.totpToken.value_or(""), QString::fromStdString(c.posted.value("totp_token", "")));
    EXPECT_EQ(payload.message.value_or(""), QString::fromStdString(c.posted.value("message", "")));
  }
}

// The callback looks at `status` alone and accepts the post; the number in user_id is met only
// when fromJson() reads it, by which time the server has been closed.
TEST_F(SsoSignInTest, AWrongTypedMemberIsATypeErrorAfterThe200AndThePortCloses) {
  Started<OIDCCompletionPayload> run(service.signIn(QUrl(QStringLiteral("http://127.0.0.1:7070"))));
  EXPECT_EQ(post({{"status", "ok"}, {"user_id", 17}}).status, 200);
  ASSERT_TRUE(waitUntil([&] { return run.done(); }));
  EXPECT_THROW(run.result(), JsonFormatError);
  EXPECT_FALSE(test::exchange(browser.port(), fk::rawPost("/callback", "{}")).connected);
}

TEST_F(SsoSignInTest, ASecondSignInRunsBesideTheFirst) {
  Started<OIDCCompletionPayload> first(service.signIn(QUrl(QStringLiteral("http://127.0.0.1:7070"))));
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 1; }));
  Started<OIDCCompletionPayload> second(service.signIn(QUrl(QStringLiteral("http://127.0.0.1:7071"))));
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 2; }));
  // Index 0 picks the sign-in opened first, although a newer one is waiting.
  auto answer = browser.post({{"status", "pending"}}, 0);
  ASSERT_TRUE(waitUntil([&] { return first.done(); }));
  EXPECT_EQ(first.result().status, OIDCCompletionStatus::pending);
  // Each sign-in has its own port, state and wait, so completing the first must not settle the
  // second.
  EXPECT_FALSE(second.done());
  EXPECT_EQ(post({{"status", "ok"}}).status, 200);
  ASSERT_TRUE(waitUntil([&] { return second.done(); }));
  EXPECT_EQ(second.result().status, OIDCCompletionStatus::ok);
}

TEST_F(SsoSignInTest, SixHundredSilentSecondsTimeOut) {
  try {
    runTaskVirtual(service.signIn(QUrl(QStringLiteral("http://127.0.0.1:7070"))), timers);
    // Reached only if signIn() returns normally; without it a missing time-out would let the test
    // pass.
    ADD_FAILURE() << "no time-out";
  } catch (const SignInTimeout& e) {
    EXPECT_STREQ(e.what(), "SSO sign-in timed out");
  }
  // The clock stands exactly at the limit: the sign-in ended neither before nor after its 600,000
  // ms.
  EXPECT_EQ(timers.monotonicMs(), 600'000);
}

TEST_F(SsoSignInTest, AFailedLaunchFails) {
  // The opener then reports failure, and the sign-in must end with an error although nobody ever
  // posts.
  browser.setLaunchWorks(false);
  EXPECT_THROW(runTaskVirtual(service.signIn(QUrl(QStringLiteral("http://127.0.0.1:7070"))), timers), SignInError);
}

}  // namespace
}  // namespace lk
