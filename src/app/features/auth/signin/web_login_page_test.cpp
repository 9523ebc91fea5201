// The fakes' web login page (what `make run` signs in through) against the real
// browser sign-in: the page's form, and the session it hands back to the callback.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/browser_driver.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/web_login_routes.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::exchange;
using test::Started;
using test::waitUntil;

// Connection: close asks the server to end the connection after one answer, so the raw exchange
// has a clear end.
std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Content-Length is counted from the bytes of body, which goes out exactly as given: the caller
// must pass it already form-encoded.
std::string formPost(const std::string& body) {
  return "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs the browser sign-in service against the fake cloud's login page. The driver takes the place
// of the browser: it receives the opened address, and the tests then make the page's requests
// themselves.
class WebLoginPageTest : public ::testing::Test {
protected:
  // The routes go in first, because installing them also yields the demo account that form() uses.
  // The login page is on the fake cloud, while the token and account calls go to the fake identity
  // service.
  void SetUp() override {
    demo = fk::installWebLoginRoutes(cloud, identity);
    BrowserLoopbackAuthService::Options options;
    options.webLoginBase = QUrl(QString::fromStdString(cloud.baseUrl() + "/login"));
    options.tokenBase = QUrl(QString::fromStdString(identity.baseUrl()));
    options.accountBase = options.tokenBase;
    options.openUrl = test::openerFor(browser);
    service = std::make_unique<BrowserLoopbackAuthService>(options, storage, HttpClient::create({}, timers), timers);
  }

  // The port and state come from the address the driver was given, so call this only after the
  // sign-in has opened it. Values are joined in without percent-encoding.
  std::string form(const std::string& password) {
    return "port=" + std::to_string(browser.port()) + "&state=" + browser.state() + "&purpose=&email=" + demo.email +
           "&password=" + password;
  }

  // Members are destroyed in reverse order, so the service goes before the storage, browser, fakes
  // and timers it was built on. The identity fake takes the cloud, which must therefore be
  // declared above it.
  test::VirtualTimerSource timers;
  fk::FakeCloud cloud;
  fk::FakeIdentity identity{cloud};
  fk::DemoAccount demo;
  fk::BrowserDriver browser;
  MemorySecureStorage storage;
  std::unique_ptr<BrowserLoopbackAuthService> service;
};

TEST_F(WebLoginPageTest, TheDemoAccountSignsInAndThePageHandsTheSessionBack) {
  Started<FirebaseAuthCredential> run(service->signInWithBrowser());
  // The sign-in opens its address while the event loop runs; the url, port and state are read only
  // after that.
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 1; }));
  const std::string opened = browser.url();
  const std::string target = opened.substr(opened.find("/login"));
  const uint16_t cloudPort = cloud.port();

  const fk::RawAnswer formPage = exchange(cloudPort, getRequest(target));
  EXPECT_EQ(formPage.status, 200);
  EXPECT_NE(formPage.body.find("name=\"password\""), std::string::npos);
  // Once percent-decoded, this state is a script tag; the page must answer 400 to it.
  EXPECT_EQ(exchange(cloudPort, getRequest("/login?port=1&state=%3Cscript%3E")).status, 400);

  // A wrong password must give a page with the refusal and without the hand-back script. The
  // sign-in stays pending, so the same port and state serve again below with the right password.
  const fk::RawAnswer refused = exchange(cloudPort, formPost(form("wrong")));
  EXPECT_NE(refused.body.find("do not match"), std::string::npos);
  EXPECT_EQ(refused.body.find("fetch("), std::string::npos);

  // Signed in: on to the one-time page whose script posts this object to the callback;
  // replay it as the browser would.
  const fk::RawAnswer signedIn = exchange(cloudPort, formPost(form(demo.password)));
  ASSERT_EQ(signedIn.status, 303);
  const std::string done = signedIn.header("Location");
  const fk::RawAnswer handBack = exchange(cloudPort, getRequest(done));
  EXPECT_EQ(exchange(cloudPort, getRequest(done)).status, 404);  // one time only
  const size_t start = handBack.body.find("JSON.stringify(");
  ASSERT_NE(start, std::string::npos) << handBack.body;
  // Cuts out the argument of JSON.stringify: the text after its opening bracket up to the first
  // ")})". From JSON.stringify({"a":1})}) this leaves {"a":1}.
  const size_t from = start + std::string("JSON.stringify(").size();
  const std::string payload = handBack.body.substr(from, handBack.body.find(")})", from) - from);
  EXPECT_NE(handBack.body.find("http://127.0.0.1:" + std::to_string(browser.port()) + "/callback"), std::string::npos);
  const fk::RawAnswer posted = exchange(browser.port(), fk::rawPost("/callback", payload, cloud.baseUrl()));
  EXPECT_EQ(posted.status, 200);
  // The login page and the callback are on different ports, hence different origins. A browser
  // lets the page's script read the answer only if this header allows the page's origin.
  EXPECT_EQ(posted.header("Access-Control-Allow-Origin"), cloud.baseUrl());
  ASSERT_TRUE(waitUntil([&] { return run.done(); }));
  EXPECT_EQ(run.result().user->uid, QString::fromStdString(demo.uid));
}

// The page in a real browser: Debian's chromium, headless, runs the hand-back script
// (CORS preflight, then the JSON post) against the real callback.
TEST_F(WebLoginPageTest, HeadlessChromiumHandsTheSessionBackThroughTheRealCallback) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  Started<FirebaseAuthCredential> run(service->signInWithBrowser());
  ASSERT_TRUE(waitUntil([&] { return browser.openedCount() == 1; }));
  // The test posts the form itself and leaves the Location page to chromium. That page can be
  // fetched only once, so requesting it here would use it up.
  const fk::RawAnswer signedIn = exchange(cloud.port(), formPost(form(demo.password)));
  ASSERT_EQ(signedIn.status, 303);

  // Declared before the process, so the profile directory is removed after the process object is
  // gone.
  test::TempDir profile;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(chromium,
                {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                 QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
                 QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--timeout=20000"),
                 QStringLiteral("--dump-dom"), QString::fromStdString(cloud.baseUrl() + signedIn.header("Location"))});
  ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
  // The outcome is kept rather than asserted at once, so that chromium is killed and waited for
  // even when the sign-in did not finish. Its merged output then explains the failure.
  const bool completed = waitUntil([&] { return run.done(); }, 60000);
  process.kill();
  process.waitForFinished(10000);
  ASSERT_TRUE(completed) << process.readAll().toStdString();
  EXPECT_EQ(run.result().user->uid, QString::fromStdString(demo.uid));
}

}  // namespace
}  // namespace lk
