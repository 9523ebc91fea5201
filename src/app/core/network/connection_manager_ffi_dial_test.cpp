// The connection manager's dial over the library binding: a library that will not
// load, and a connect stuck in the library past the dial's limit.
#include <gtest/gtest.h>

#include "core/p2p/ffi_p2p_client.h"
#include "fakes/p2p_stubs/p2p_stub_control.h"
#include "support/connection_manager_fixture.h"

namespace lk::connmgr_test {
namespace {

using fakes::FakeNas;

const QString kNotInThisBuild = QStringLiteral("direct connection is not available in this build");
const QString kNeverReturned = QStringLiteral("a direct-connection attempt never returned");

class FfiDialTest : public ConnectionManagerFixture {
protected:
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    idleMs_ = 300;
    lan_.server().setFault("*", "*", dropAll());
    // The peer answers as the NAS under the session's path token, as the loopback proxy would.
    servedBy(peer_);
    onLog_ = [this](const LogEntry& entry) {
      if (entry.message() == kNeverReturned) cappedAtMs_ = timers_.monotonicMs();
    };
    scriptSession();
  }
  void TearDown() override {
    stop();
    ConnectionManagerFixture::TearDown();
  }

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
    if (held && ffi_) {
      EXPECT_TRUE(test::waitUntil([&] { return ffi_->lastFailureFor(QString()) == P2PFailure::punch; }));
    }
    manager_.reset();
    test::drainEvents();
  }
  void startOver(const QString& libraryPath) {
    FfiP2PClient::Options options;
    options.signalBaseUrl = QStringLiteral("http://127.0.0.1:9");
    options.libraryPath = libraryPath;
    ffi_ = std::make_shared<FfiP2PClient>(std::move(options));
    p2pClient_ = ffi_;
    start();
  }
  ConnectionProfile directProfile() const {
    auto p = profile(lan_);
    p.p2p = p2pOn();
    return p;
  }
  QString base() const { return baseOf(peer_); }

  // The first dial is stuck in the library until its limit passes.
  void startStuck() {
    stub_.hold(true);
    startOver(QStringLiteral(LK_P2P_STUB_FULL));
    run(manager_->configure(directProfile()));
    ASSERT_TRUE(stub_.waitHeld(1, 0));
    ASSERT_EQ(logged(QStringLiteral("warn ") + kNeverReturned), 1);
    ASSERT_TRUE(manager_->dialNotBefore());
  }

  FakeNas lan_{nasOptions()};
  FakeNas peer_{nasOptions()};
  test::P2PStubControl stub_{LK_P2P_STUB_FULL};
  std::shared_ptr<FfiP2PClient> ffi_;
  std::optional<qint64> cappedAtMs_;
};

TEST_F(FfiDialTest, MissingLibraryIsReportedOnceAndNeverDialedAgain) {
  test::TempDir dir;
  startOver(dir.file(QStringLiteral("liblarkspenp2p.so")));
  run(manager_->configure(directProfile()));

  EXPECT_EQ(ffi_->lastFailureFor(QString()), P2PFailure::unavailable);
  EXPECT_TRUE(ffi_->libraryWillNotLoad());
  EXPECT_TRUE(ffi_->unavailableDetail().value_or(QString()).startsWith(QStringLiteral("library will not load: ")));
  EXPECT_EQ(loggedStarting(QStringLiteral("error direct connection unavailable: library will not load: ")), 1);
  EXPECT_EQ(manager_->p2pSkipReason(), kNotInThisBuild);
  EXPECT_EQ(manager_->dialNotBefore(), std::nullopt);  // no back-off: nothing is ever due

  for (int i = 0; i < 4; ++i) nextCheck();
  // Every dial would log the detail again.
  EXPECT_EQ(loggedStarting(QStringLiteral("error direct connection unavailable")), 1);
  EXPECT_EQ(logged(QStringLiteral("warn direct connection not attempted: ") + kNotInThisBuild), 1);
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
  EXPECT_EQ(ffi_->sessionFor(QString()), std::nullopt);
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

    const int timingLines = loggedStarting(QStringLiteral("info connect timing: "));
    stub_.release(c.firstReleased);
    ASSERT_TRUE(test::waitUntil([&] {
      return loggedStarting(QStringLiteral("info connect timing: ")) == timingLines + 1;
    })) << logText();
    stub_.release(3 - c.firstReleased);
    ASSERT_TRUE(test::waitUntil([&] { return check.done(); }));
    ASSERT_TRUE(
        test::waitUntil([&] { return loggedStarting(QStringLiteral("info connect timing: ")) == timingLines + 2; }));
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
    EXPECT_EQ(logged(QStringLiteral("info direct connection established")), 1);
  }
}

}  // namespace
}  // namespace lk::connmgr_test
