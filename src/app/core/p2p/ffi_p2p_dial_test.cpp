// The connection manager's dial over the library binding: a library that will not
// load, and a connect stuck in the library past the dial's limit.
#include <gtest/gtest.h>

#include "core/p2p/ffi_manager_harness.h"
#include "fakes/p2p_stubs/p2p_stub_control.h"

namespace lk {
namespace {

using fakes::FakeNas;
using fakes::HttpResponse;

constexpr const char* kDeviceId = "nas-ffi-1";
const QString kNotInThisBuild = QStringLiteral("direct connection is not available in this build");
const QString kNeverReturned = QStringLiteral("a direct-connection attempt never returned");

class FfiDialTest : public test::FfiManagerHarness {
protected:
  FfiDialTest() : FfiManagerHarness(kDeviceId) {}

  void SetUp() override {
    saveTokens(QStringLiteral("access"), QStringLiteral("refresh"));
    // The peer answers as the NAS under the session's path token, as the loopback proxy would.
    peer_.server().route("GET", "/tok/api/v1/health",
                         [this](const fakes::HttpRequest&) { return HttpResponse::json(200, peer_.healthJson()); });
    onLog_ = [this](const QString& line) {
      if (line == kNeverReturned) cappedAtMs_ = timers_.monotonicMs();
    };
    scriptSession();
  }
  void TearDown() override { stop(); }

  void scriptSession() {
    const std::string session = R"({"ok":true,"port":)" + std::to_string(peer_.port()) +
                                R"(,"path_token":"tok","timing":{"gather":2,"punch":3}})";
    stub_.setResult("connect", session.c_str());
  }
  void stop() {
    // Let a held connect return (with the stub's default failure) and its dial see it
    // before the manager goes.
    const bool held = stub_.held() > 0;
    stub_.reset();
    if (held && p2p_) {
      EXPECT_TRUE(test::waitUntil([&] { return p2p_->lastFailureFor(QString()) == P2PFailure::punch; }));
    }
    manager_.reset();
    test::drainEvents();
  }
  void startOver(const QString& libraryPath) {
    FfiP2PClient::Options options;
    options.signalBaseUrl = QStringLiteral("http://127.0.0.1:9");
    options.libraryPath = libraryPath;
    start(options);
  }
  ConnectionProfile profile() const {
    return FfiManagerHarness::profile(
        P2PDetails{true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")});
  }
  QString base() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(peer_.port()) + QStringLiteral("/tok");
  }

  // The first dial is stuck in the library until its limit passes.
  void startStuck() {
    stub_.hold(true);
    startOver(QStringLiteral(LK_P2P_STUB_FULL));
    run(manager_->configure(profile()));
    ASSERT_TRUE(stub_.waitHeld(1, 0));
    ASSERT_EQ(logged(kNeverReturned), 1);
    ASSERT_TRUE(manager_->dialNotBefore());
  }

  FakeNas peer_{nasOptions(kDeviceId)};
  test::P2PStubControl stub_{LK_P2P_STUB_FULL};
  std::optional<qint64> cappedAtMs_;
};

TEST_F(FfiDialTest, MissingLibraryIsReportedOnceAndNeverDialedAgain) {
  test::TempDir dir;
  startOver(dir.file(QStringLiteral("liblarkspenp2p.so")));
  run(manager_->configure(profile()));

  EXPECT_EQ(p2p_->lastFailureFor(QString()), P2PFailure::unavailable);
  EXPECT_TRUE(p2p_->libraryWillNotLoad());
  EXPECT_TRUE(p2p_->unavailableDetail().value_or(QString()).startsWith(QStringLiteral("library will not load: ")));
  EXPECT_EQ(loggedStarting(QStringLiteral("direct connection unavailable: library will not load: ")), 1);
  EXPECT_EQ(manager_->p2pSkipReason(), kNotInThisBuild);
  EXPECT_EQ(manager_->dialNotBefore(), std::nullopt);  // no back-off: nothing is ever due

  for (int i = 0; i < 4; ++i) nextCheck();
  // Every dial would log the detail again.
  EXPECT_EQ(loggedStarting(QStringLiteral("direct connection unavailable")), 1);
  EXPECT_EQ(loggedStarting(QStringLiteral("direct connection not attempted: ") + kNotInThisBuild), 1);
  EXPECT_EQ(manager_->p2pSkipReason(), kNotInThisBuild);
  EXPECT_EQ(stub_.count("connect"), 0);
}

TEST_F(FfiDialTest, StuckConnectHitsTheLimitArmsTheBackoffAndItsLateSessionIsClosed) {
  startStuck();
  ASSERT_TRUE(cappedAtMs_);
  EXPECT_GE(*manager_->dialNotBefore() - *cappedAtMs_, 10'000);
  EXPECT_NE(manager_->state().transport, ConnTransport::p2pDirect);

  // No new dial while the back-off runs.
  while (timers_.monotonicMs() + ConnectionManager::kCheckIntervalMs < *manager_->dialNotBefore()) nextCheck();
  EXPECT_EQ(stub_.count("connect"), 1);

  // The late session: no dial holds the lock and there is no primary session, so it is closed.
  stub_.release(1);
  ASSERT_TRUE(test::waitUntil([&] { return stub_.count("close_for") == 1; }));
  EXPECT_EQ(stub_.last("close_for"), "");
  EXPECT_EQ(p2p_->sessionFor(QString()), std::nullopt);
  EXPECT_EQ(manager_->primarySessionBase(), std::nullopt);
}

TEST_F(FfiDialTest, LateSessionIsKeptWhileAnotherDialHoldsTheLockOrAPrimarySessionExists) {
  struct Case {
    const char* name;
    int firstReleased;  // ticket 1 is the stuck dial, ticket 2 the dial after the back-off
  };
  for (const Case c : {Case{"another dial holds the lock", 1}, Case{"a primary session exists", 2}}) {
    SCOPED_TRACE(c.name);
    stop();
    logs_.clear();
    scriptSession();
    startStuck();
    // Past the back-off a check dials again; it is held too.
    timers_.advance(*manager_->dialNotBefore() - timers_.monotonicMs());
    test::Started<void> check(manager_->probe());
    ASSERT_TRUE(test::waitUntil([&] { return stub_.held() == 2; }));

    const int timingLines = loggedStarting(QStringLiteral("connect timing: "));
    stub_.release(c.firstReleased);
    ASSERT_TRUE(test::waitUntil([&] { return loggedStarting(QStringLiteral("connect timing: ")) == timingLines + 1; }))
        << logText();
    stub_.release(3 - c.firstReleased);
    ASSERT_TRUE(test::waitUntil([&] { return check.done(); }));
    ASSERT_TRUE(test::waitUntil([&] { return loggedStarting(QStringLiteral("connect timing: ")) == timingLines + 2; }));
    test::drainEvents();
    EXPECT_EQ(stub_.count("close_for"), 0);
    EXPECT_EQ(manager_->primarySessionBase(), base());
    // The route is published once it has been seen often enough.
    checkUntilDirect();

    EXPECT_EQ(stub_.count("close_for"), 0);
    EXPECT_EQ(stub_.count("connect"), 2);
    EXPECT_EQ(manager_->state().transport, ConnTransport::p2pDirect);
    EXPECT_EQ(manager_->activeUrl(), base());
    EXPECT_EQ(manager_->primarySessionBase(), base());
    EXPECT_EQ(logged(QStringLiteral("direct connection established")), 1);
  }
}

}  // namespace
}  // namespace lk
