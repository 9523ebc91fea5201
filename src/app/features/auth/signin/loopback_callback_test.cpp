// The loopback callback as a browser meets it, through both sign-ins that use it:
// one table of requests against a waiting sign-in, then the post that completes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonObject>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/browser_driver.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/loopback_callback_server.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::awaitFuture;
using test::exchange;
using test::openerFor;
using test::Started;
using test::waitUntil;

// One sign-in that waits on a loopback callback.
class Flow {
public:
  // The table test owns each flow through a unique_ptr<Flow>, so without a virtual destructor the
  // derived fakes, timers and service would not be destroyed properly.
  virtual ~Flow() = default;
  // Returns while the sign-in is still running; the test then waits for the browser to be opened.
  virtual void start() = 0;
  // Also false before start(), because run_ is still empty then.
  virtual bool done() const = 0;
  // The result of a completed sign-in matches the payload of validPayload().
  virtual void expectCompleted() = 0;
  // Carries no `state`: the test leaves it out for one case and adds a right or wrong one with
  // withState() for others.
  virtual nlohmann::json validPayload() = 0;
  // Right state, a required member of the wrong type or missing.
  virtual nlohmann::json wrongTypedPayload() = 0;
  // The exact text that each answer must carry in Access-Control-Allow-Origin.
  virtual std::string origin() const = 0;

  // A base member is constructed before the derived ones and destroyed after them, so it is there
  // for the whole life of the service whose opener is made from it.
  fk::BrowserDriver browser;
};

// Nothing in the table advances timers_, so the sign-in's own time-out cannot end the wait while
// the bad requests are tried.
class BrowserFlow : public Flow {
public:
  BrowserFlow() {
    uid_ = cloud_.addUser("ada@example.test", "Ada").uid;
    BrowserLoopbackAuthService::Options options;
    options.webLoginBase = QUrl(QStringLiteral("https://login.larkspen.test/signin"));
    options.tokenBase = QUrl(QString::fromStdString(identity_.baseUrl()));
    // Token and account requests go to the same fake server, which shares cloud_ with the user
    // added above.
    options.accountBase = options.tokenBase;
    options.openUrl = openerFor(browser);
    service_ =
        std::make_unique<BrowserLoopbackAuthService>(options, storage_, HttpClient::create({}, timers_), timers_);
  }
  void start() override { run_.emplace(service_->signInWithBrowser()); }
  bool done() const override { return run_ && run_->done(); }
  // Needs an earlier validPayload() call, since the stored refresh token is compared with the one
  // in payload_. The ASSERT leaves only this method, before an empty `user` would be dereferenced.
  void expectCompleted() override {
    const FirebaseAuthCredential credential = run_->result();
    ASSERT_TRUE(credential.user);
    EXPECT_EQ(credential.user->uid, QString::fromStdString(uid_));
    EXPECT_EQ(storage_.values().value(QStringLiteral("fb_refresh_token")),
              QString::fromStdString(payload_["refreshToken"].get<std::string>()));
  }
  nlohmann::json validPayload() override {
    // Made once and kept: the test asks for it several times, and the token checked in
    // expectCompleted() must be the one that was posted.
    if (payload_.is_null()) payload_ = identity_.handoffPayload(uid_);
    return payload_;
  }
  nlohmann::json wrongTypedPayload() override {
    // Works on a payload of its own, so the broken idToken never gets into payload_.
    nlohmann::json p = identity_.handoffPayload(uid_);
    p["idToken"] = 42;
    return p;
  }
  std::string origin() const override { return "https://login.larkspen.test"; }

private:
  // Members are destroyed in reverse order: first the running task, then the service, then the
  // storage, fakes and timers they use. Keep timers_ ahead of service_ and service_ ahead of run_.
  test::VirtualTimerSource timers_;
  fk::FakeCloud cloud_;
  fk::FakeIdentity identity_{cloud_};
  MemorySecureStorage storage_;
  std::unique_ptr<BrowserLoopbackAuthService> service_;
  std::optional<Started<FirebaseAuthCredential>> run_;
  std::string uid_;
  nlohmann::json payload_;
};

// With an empty object the login address has neither install_id nor install_label.
QCoro::Task<QJsonObject> noInstallFields() { co_return QJsonObject{}; }

class SsoFlow : public Flow {
public:
  SsoFlow() : service_(&noInstallFields, openerFor(browser), timers_) {}
  // The base has a path but origin() has none: the allowed origin is made of scheme, host and port
  // alone.
  void start() override { run_.emplace(service_.signIn(QUrl(QStringLiteral("http://127.0.0.1:7071/p2ptoken")))); }
  bool done() const override { return run_ && run_->done(); }
  void expectCompleted() override {
    const OIDCCompletionPayload payload = run_->result();
    EXPECT_EQ(payload.status, OIDCCompletionStatus::ok);
    EXPECT_EQ(payload.accessToken, QStringLiteral("nas-access"));
  }
  nlohmann::json validPayload() override {
    return {{"status", "ok"}, {"access_token", "nas-access"}, {"refresh_token", "nas-refresh"}};
  }
  // The missing `status` is what gets this refused. A wrong type in another member, such as a
  // numeric user_id, would still be answered 200 by this sign-in and fail only when parsed.
  nlohmann::json wrongTypedPayload() override { return {{"access_token", "nas-access"}}; }
  std::string origin() const override { return "http://127.0.0.1:7071"; }

private:
  test::VirtualTimerSource timers_;
  OIDCLoopbackAuthService service_;
  std::optional<Started<OIDCCompletionPayload>> run_;
};

// `make` is a plain function pointer, which a lambda converts to only when it captures nothing.
// `name` becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct FlowKind {
  const char* name;
  std::unique_ptr<Flow> (*make)();
};

class LoopbackCallbackTable : public ::testing::TestWithParam<FlowKind> {};

// Takes the payload by value, so the caller's object stays without the state; a `state` already
// there is overwritten.
std::string withState(nlohmann::json payload, const std::string& state) {
  payload["state"] = state;
  return payload.dump();
}

// One sign-in goes through the whole table, so each refusal must also leave it able to complete.
// The good post comes last because it closes the port.
TEST_P(LoopbackCallbackTable, RefusesEveryBadRequestKeepsWaitingThenCompletesAndCloses) {
  std::unique_ptr<Flow> flow = GetParam().make();
  flow->start();
  // The port and state are known to the browser only from the address it was asked to open.
  ASSERT_TRUE(waitUntil([&] { return flow->browser.openedCount() == 1; }));
  const uint16_t port = flow->browser.port();
  const std::string state = flow->browser.state();
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding. The
  // wrong state below has the same length, so only its content can give it away.
  ASSERT_EQ(state.size(), 43u);

  const std::string valid = withState(flow->validPayload(), state);
  std::string invalidUtf8 = valid;
  // Position size() - 1 is just before the closing brace. The byte 0xFF cannot occur in UTF-8, so
  // the encoding is the only thing wrong with this otherwise valid post.
  invalidUtf8.insert(invalidUtf8.size() - 1, ",\"x\":\"\xff\"");
  // Ends after a header line, without the blank line, so that each case can add its own length or
  // encoding header.
  const std::string head413 = "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";

  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // The 403 cases are decided from a complete body, the 413 ones from the head. 65,537 is one byte
  // over kMaxBodyBytes, and the 20,000 byte header passes the 16,384 allowed for a head.
  const std::vector<Case> cases = {
      {"no state", fk::rawPost("/callback", flow->validPayload().dump()), 403},
      {"wrong state", fk::rawPost("/callback", withState(flow->validPayload(), std::string(43, 'A'))), 403},
      {"wrong-typed member", fk::rawPost("/callback", withState(flow->wrongTypedPayload(), state)), 403},
      {"invalid UTF-8", fk::rawPost("/callback", invalidUtf8), 403},
      {"a JSON list", fk::rawPost("/callback", "[" + valid + "]"), 403},
      {"not JSON", fk::rawPost("/callback", "state=" + state), 403},
      // Heads alone, the body still to come: answered without waiting for it.
      {"chunked", head413 + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"state\":\"abcdef", 413},
      {"chunked with a length", head413 + "Transfer-Encoding: chunked\r\nContent-Length: 20\r\n\r\n10\r\n{", 413},
      {"no length", head413 + "\r\n{\"state\":", 413},
      {"65,537 bytes", head413 + "Content-Length: 65537\r\n\r\n{\"state\":", 413},
      {"GET /callback", "GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
      {"POST elsewhere", fk::rawPost("/other", valid), 404},
      {"head too large", "POST /callback HTTP/1.1\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n", 431},
  };
  // Each exchange opens a new connection, since the server closes one after its answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fk::RawAnswer answer = exchange(port, c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), flow->origin());
    EXPECT_TRUE(answer.body.empty());
    // An accepted payload is handed over from the event loop after its answer, so done() checked
    // straight away could miss a post that was wrongly accepted.
    test::drainEvents();
    EXPECT_FALSE(flow->done());
  }

  // The path is deliberately not /callback: a preflight is answered on any path.
  const fk::RawAnswer preflight = exchange(port, "OPTIONS /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), flow->origin());
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type");
  EXPECT_FALSE(flow->done());

  // Exactly 65,536 bytes are read: the right post, padded to the limit.
  std::string padded = valid;
  // Spaces before the closing brace are legal JSON whitespace, so the object stays the same while
  // the body grows by 65,536 - valid.size() bytes to the exact limit.
  padded.insert(padded.size() - 1, std::string(LoopbackCallbackServer::kMaxBodyBytes - valid.size(), ' '));
  ASSERT_EQ(padded.size(), 65536u);
  const fk::RawAnswer accepted = exchange(port, fk::rawPost("/callback", padded, flow->origin()));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.header("Content-Type"), "application/json");
  EXPECT_EQ(accepted.body, "{\"ok\":true}");
  // The browser can have its 200 before the sign-in has finished, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return flow->done(); }));
  flow->expectCompleted();
  // The same post was good a moment ago, so the failure to connect shows that the port itself is
  // closed.
  EXPECT_FALSE(exchange(port, fk::rawPost("/callback", valid)).connected);
}

INSTANTIATE_TEST_SUITE_P(BothSignIns, LoopbackCallbackTable,
                         ::testing::Values(FlowKind{"browser", [] { return std::unique_ptr<Flow>(new BrowserFlow); }},
                                           FlowKind{"sso", [] { return std::unique_ptr<Flow>(new SsoFlow); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server on its own: what happens between an accepted post and the close.
class LoopbackCallbackServerTest : public ::testing::Test {
protected:
  // Declared before the server because the timers must outlive it.
  test::VirtualTimerSource timers;
  LoopbackCallbackServer server{QStringLiteral("https://login.test"),
                                [](const QJsonObject& p) { return p.value(QStringLiteral("ok")).toBool(); },
                                [this](const QJsonObject& p) {
                                  accepted.push_back(p.value(QStringLiteral("n")).toInt());
                                  // Calls close() from inside the server's own callback, which is
                                  // how an owner that wants just the first post may end it.
                                  if (closeOnAccept) server.close();
                                },
                                timers};
  std::vector<int> accepted;
  bool closeOnAccept = false;
};

// Nothing closes the server here, so it goes on accepting. The second post is sent only after the
// first was answered, which is why the order 1, 2 can be expected.
TEST_F(LoopbackCallbackServerTest, EveryValidPostGets200AndIsHandedOnOnceItsAnswerIsOut) {
  server.listen();
  EXPECT_EQ(exchange(server.port(), fk::rawPost("/callback", R"({"ok":true,"n":1})")).status, 200);
  EXPECT_EQ(exchange(server.port(), fk::rawPost("/callback", R"({"ok":true,"n":2})")).status, 200);
  ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));
  EXPECT_EQ(accepted, (std::vector<int>{1, 2}));
}

TEST_F(LoopbackCallbackServerTest, ClosingDropsOpenConnectionsWithoutCuttingTheAcceptedAnswer) {
  closeOnAccept = true;
  server.listen();
  const uint16_t port = server.port();
  // A connection that sent half a head and waits.
  auto idle = fk::sendRaw(port, "POST /callback HTTP/1.1\r\nContent-Len");
  // The half-sent connection must be registered before the good post triggers close(), or there
  // would be nothing open to drop.
  ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
  const fk::RawAnswer answer = exchange(port, fk::rawPost("/callback", R"({"ok":true,"n":7})"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{\"ok\":true}");
  ASSERT_TRUE(waitUntil([&] { return !accepted.empty(); }));
  const fk::RawAnswer dropped = awaitFuture(idle);
  EXPECT_TRUE(dropped.connected);
  // Status 0 together with `connected` means that the connection was made but ended without an
  // answer.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(server.connectionCount(), 0);
  EXPECT_FALSE(exchange(port, fk::rawPost("/callback", R"({"ok":true})")).connected);
}

// Another program holding every connection open cannot keep the browser's post out:
// the oldest connection still sending its request makes way for a new one.
TEST_F(LoopbackCallbackServerTest, WhenEveryConnectionIsTakenTheOldestIdleOneMakesWay) {
  server.listen();
  std::vector<std::future<fk::RawAnswer>> open;
  for (int i = 1; i <= LoopbackCallbackServer::kMaxConnections; ++i) {
    open.push_back(fk::sendRaw(server.port(), "POST /callback HTTP/1.1\r\n"));
    // Waiting for each connection before opening the next makes the accept order the order of
    // `open`, so open.front() is surely the oldest.
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == i; }));
  }
  const fk::RawAnswer post = exchange(server.port(), fk::rawPost("/callback", R"({"ok":true,"n":3})"));
  EXPECT_EQ(post.status, 200);
  ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
  const fk::RawAnswer oldest = awaitFuture(open.front());
  EXPECT_TRUE(oldest.connected);
  EXPECT_EQ(oldest.status, 0);
  // 32 were held, the oldest was pushed out, and the post's own connection closed after its
  // answer: 31 remain.
  EXPECT_EQ(server.connectionCount(), LoopbackCallbackServer::kMaxConnections - 1);
  // A wait of zero seconds only polls: a future that is not ready shows that its connection was
  // left alone.
  for (size_t i = 1; i < open.size(); ++i)
    EXPECT_EQ(open[i].wait_for(std::chrono::seconds(0)), std::future_status::timeout) << i;
  // Drops the remaining 31, so that their futures become ready and the loop below can finish.
  server.close();
  for (size_t i = 1; i < open.size(); ++i) awaitFuture(open[i]);
}

// A connection that does not deliver its request in time is dropped, whatever part of
// it is missing.
TEST_F(LoopbackCallbackServerTest, AConnectionThatHoldsItsRequestBackIsDroppedInTime) {
  server.listen();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The empty case shows that the time runs from the connection and not from the first byte; the
  // last one shows that a complete head does not stop it.
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"half a head", "POST /callback HTTP/1.1\r\nContent-Len"},
      {"a head without its body", "POST /callback HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"ok\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = fk::sendRaw(server.port(), c.bytes);
    // The limit starts when the server takes the connection, so the clock must not move before
    // that.
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
    // At 4,999 ms the connection must still be open; the one further millisecond reaches the limit
    // of 5,000 and drops it.
    timers.advance(LoopbackCallbackServer::kRequestLimitMs - 1);
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 1);
    timers.advance(1);
    const fk::RawAnswer dropped = awaitFuture(held);
    EXPECT_TRUE(dropped.connected);
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(server.connectionCount(), 0);
  }
  // Dropping a connection must take its limit timer with it.
  EXPECT_EQ(timers.pendingCount(), 0);
  // The browser's post is answered as ever.
  EXPECT_EQ(exchange(server.port(), fk::rawPost("/callback", R"({"ok":true,"n":5})")).status, 200);
  ASSERT_TRUE(waitUntil([&] { return accepted == std::vector<int>{5}; }));
}

}  // namespace
}  // namespace lk
