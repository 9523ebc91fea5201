// The operations other subsystems call: apply profile / remote access, resume,
// reconnect and the transfer hooks.
#include "support/connection_manager_fixture.h"

namespace lk::connmgr_test {
namespace {

using fakes::FakeNas;

using ConnectionManagerOpsTest = ConnectionManagerFixture;

TEST_F(ConnectionManagerOpsTest, ApplyProfileSwitchesStoresAndRemembers) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  start();
  const auto p = profile(lan);
  run(manager_->applyProfile(p));
  EXPECT_EQ(manager_->profile(), p);
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_EQ(cached_, p);
  ASSERT_EQ(account_->remembered.size(), 1);
  EXPECT_EQ(account_->remembered[0], p);
  EXPECT_EQ(test::runTask(tokens_->activeDeviceId()), QString::fromLatin1(kDeviceId));

  // Remote access: the three blocks replace the profile's, through the same path.
  CloudflareDetails cloudflare;
  cloudflare.enabled = true;
  cloudflare.url = q(tunnel.baseUrl());
  CustomDomainDetails domain;
  domain.domain = QStringLiteral("nas.example.invalid");
  const quint64 generation = manager_->generation();
  lan.server().setFault("*", "*", dropAll());
  run(manager_->applyRemoteAccess(cloudflare, domain, P2PDetails{}));
  const auto expected = p.withRemoteAccessBlocks(cloudflare, domain, P2PDetails{});
  EXPECT_EQ(manager_->profile(), expected);
  EXPECT_EQ(cached_, expected);
  EXPECT_EQ(account_->remembered.last(), expected);
  EXPECT_EQ(manager_->generation(), generation + 1);
  // The episode reset publishes the new route at once.
  EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);

  // Without a profile there is nothing to apply the blocks to.
  manager_->signOutReset();
  const int writes = cacheWrites_;
  const auto afterReset = manager_->generation();
  run(manager_->applyRemoteAccess(cloudflare, domain, P2PDetails{}));
  EXPECT_FALSE(manager_->profile());
  EXPECT_EQ(cacheWrites_, writes);
  EXPECT_EQ(account_->remembered.size(), 2);
  EXPECT_EQ(manager_->generation(), afterReset);
}

TEST_F(ConnectionManagerOpsTest, StoreFailuresReachTheCallerAfterTheSwitch) {
  struct Case {
    const char* name;
    bool registryFails;
    bool tokenStoreFails;
  };
  const Case cases[] = {
      {"device registry refuses", true, false},
      {"token store fails", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    start();
    account_->rememberFails = c.registryFails;
    if (c.tokenStoreFails) storage_->failWith(secure_storage_status::kFailed);
    const auto p = profile(lan);
    const quint64 generation = manager_->generation();
    EXPECT_ANY_THROW(run(manager_->applyProfile(p)));
    // The manager had already switched to the new NAS.
    EXPECT_EQ(manager_->profile(), p);
    EXPECT_EQ(manager_->generation(), generation + 1);
    storage_->clearFailure();
    account_->rememberFails = false;
    run(manager_->probe());
    EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
    manager_.reset();
  }
}

TEST_F(ConnectionManagerOpsTest, ResumeResetsTheEpisodeOnlyWhileOfflineAndAtMostEveryTwoSeconds) {
  FakeNas lan(nasOptions());
  start();
  run(manager_->configure(profile(lan)));
  ASSERT_EQ(manager_->state().transport, ConnTransport::lan);
  const quint64 online = manager_->episode();
  const auto checkedAt = manager_->lastCheckAt();
  timers_.advance(1'000);
  run(manager_->resume());
  EXPECT_EQ(manager_->episode(), online);
  EXPECT_NE(manager_->lastCheckAt(), checkedAt);  // a check ran all the same

  lan.server().setFault("*", "*", dropAll());
  nextCheck();
  ASSERT_EQ(nextCheck().transport, ConnTransport::offline);
  const quint64 offline = manager_->episode();
  run(manager_->resume());
  EXPECT_EQ(manager_->episode(), offline + 1);
  timers_.advance(1'999);
  run(manager_->resume());
  EXPECT_EQ(manager_->episode(), offline + 1);

  // The NAS is back: a plain check needs three sightings, a resume after 2 s
  // publishes it at once.
  lan.server().clearFaults();
  run(manager_->probe());
  EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
  timers_.advance(1);
  run(manager_->resume());
  EXPECT_EQ(manager_->episode(), offline + 2);
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
}

TEST_F(ConnectionManagerOpsTest, ReconnectWaitsForTheRunningCheckThenStartsAfresh) {
  FakeNas lan(nasOptions());
  start();
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(profile(lan)));
  ASSERT_EQ(rediscoveries_, 1);
  // The check at 30 s, when the rediscovery back-off has passed, is held there.
  for (int i = 0; i < 5; ++i) nextCheck();
  holdRediscovery_ = true;
  timers_.advance(ConnectionManager::kCheckIntervalMs);
  ASSERT_TRUE(test::waitUntil([&] { return rediscoveryGate_.held() == 1; }));
  const quint64 episode = manager_->episode();
  test::Started<void> reconnecting(manager_->reconnect());
  test::drainEvents();
  EXPECT_FALSE(reconnecting.done());
  EXPECT_EQ(manager_->episode(), episode);

  holdRediscovery_ = false;
  rediscoveryGate_.open();
  ASSERT_TRUE(test::waitUntil([&] { return reconnecting.done(); }));
  EXPECT_NO_THROW(reconnecting.result());
  EXPECT_EQ(manager_->episode(), episode + 1);
  // The rediscovery back-off was reset: its own check looked again at once.
  EXPECT_EQ(rediscoveries_, 3);
}

TEST_F(ConnectionManagerOpsTest, ReconnectDialsAtOnceDespiteTheBackoff) {
  FakeNas lan(nasOptions());
  p2p_ = std::make_shared<FakeP2PClient>();
  start();
  auto p = profile(lan);
  p.p2p = p2pOn();
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(p));
  ASSERT_EQ(p2p_->connects().size(), 1);
  ASSERT_TRUE(manager_->dialNotBefore());
  run(manager_->probe());
  EXPECT_EQ(p2p_->connects().size(), 1);
  run(manager_->reconnect());
  EXPECT_EQ(p2p_->connects().size(), 2);
}

TEST_F(ConnectionManagerOpsTest, ReconnectRefetchesAndRereadsTheCacheAtOnce) {
  FakeNas lan(nasOptions());
  start();
  // No profile: the cache is read once, then no more.
  const int reads = cacheReads_;
  nextCheck();
  EXPECT_EQ(cacheReads_, reads);
  cached_ = profile(lan);
  run(manager_->reconnect());
  EXPECT_EQ(cacheReads_, reads + 1);
  EXPECT_EQ(manager_->profile(), cached_);

  // With an incomplete profile the card is asked at most every 30 s, unless reconnect.
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(profile(lan)));
  ASSERT_EQ(account_->cardAsks.size(), 1);
  nextCheck();
  EXPECT_EQ(account_->cardAsks.size(), 1);
  run(manager_->reconnect());
  EXPECT_EQ(account_->cardAsks.size(), 2);
}

class TransferHoldTest : public ConnectionManagerFixture {
protected:
  // On the tunnel with the LAN back, while an upload piece holds the route.
  void holdTunnelRoute(FakeNas& lan, FakeNas& tunnel) {
    start();
    lan.server().setFault("*", "*", dropAll());
    run(manager_->configure(profile(lan, &tunnel)));
    ASSERT_EQ(manager_->state().transport, ConnTransport::cloudflare);
    tunnelUrl_ = q(tunnel.baseUrl());
    lan.server().clearFaults();
    manager_->transferPieceStarted(kUpload);
    for (int i = 0; i < 3; ++i) {
      manager_->transferProgressed(tunnelUrl_ + QStringLiteral("/api/v1/uploads/u1/pieces/0"));
      ASSERT_EQ(nextCheck().transport, ConnTransport::cloudflare);
    }
    ASSERT_TRUE(manager_->lanSwitchPending());
  }
  const QString kUpload = QStringLiteral("upload-1");
  QString tunnelUrl_;
};

TEST_F(TransferHoldTest, TheLastTransferEndingLiftsTheHoldUnlessBytesCameInRecently) {
  struct Case {
    const char* name;
    bool otherTransfer;
    bool receivedRecently;
    ConnTransport next;
  };
  const Case cases[] = {
      {"last transfer stopped", false, false, ConnTransport::lan},
      {"another transfer is still in a piece", true, false, ConnTransport::cloudflare},
      {"a download received bytes within 10 s", false, true, ConnTransport::cloudflare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas tunnel(nasOptions(true));
    holdTunnelRoute(lan, tunnel);
    if (c.otherTransfer) manager_->transferPieceStarted(QStringLiteral("upload-2"));
    if (c.receivedRecently) manager_->transferProgressed(tunnelUrl_ + QStringLiteral("/api/v1/files/f/content"), true);
    manager_->transferStopped(kUpload);
    const bool lifted = c.next == ConnTransport::lan;
    EXPECT_EQ(manager_->lanSwitchPending(), !lifted);
    // The sightings made during the hold still count: the first free check switches.
    timers_.advance(1'000);
    run(manager_->probe());
    EXPECT_EQ(manager_->state().transport, c.next);
    manager_.reset();
  }
}

TEST_F(TransferHoldTest, ClearsTheProgressThatStoodInForATunnelAnswer) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  start();
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(profile(lan, &tunnel)));
  ASSERT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  const QString piece = q(tunnel.baseUrl()) + QStringLiteral("/api/v1/uploads/u1/pieces/0");
  // The tunnel's last answer is 4 s old: only fresh progress can stand in for one.
  timers_.advance(4'000);

  // Fresh progress over the tunnel spares its probe.
  manager_->transferPieceStarted(kUpload);
  manager_->transferProgressed(piece);
  tunnel.server().clearRequests();
  run(manager_->probe());
  EXPECT_EQ(tunnel.server().requestCount("GET", "/api/v1/health"), 0);

  // Once the transfer stopped, the same progress no longer counts.
  manager_->transferProgressed(piece);
  manager_->transferStopped(kUpload);
  run(manager_->probe());
  EXPECT_EQ(tunnel.server().requestCount("GET", "/api/v1/health"), 1);
  EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
}

TEST_F(TransferHoldTest, APieceEndCheckOverFiveSecondsLeavesTheSwitchPending) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  holdTunnelRoute(lan, tunnel);
  // Both routes take their full probe limit: the check runs for 6 s.
  fakes::Fault held;
  held.hold = true;
  lan.server().setFault("GET", "/api/v1/health", held);
  tunnel.server().setFault("GET", "/api/v1/health", held);
  // The uploader's wait for the piece end lasts as long as the check, at most 5 s.
  test::Started<void> pieceEnd(manager_->transferPieceEnded(kUpload));
  EXPECT_FALSE(manager_->lanSwitchPending());
  ASSERT_TRUE(manager_->checkInFlight());
  timers_.advance(ConnectionManager::kPieceEndCheckLimitMs - 1);
  test::drainEvents();
  EXPECT_FALSE(manager_->lanSwitchPending());
  EXPECT_FALSE(pieceEnd.done());
  timers_.advance(1);
  test::drainEvents();
  EXPECT_TRUE(manager_->lanSwitchPending());
  EXPECT_TRUE(pieceEnd.done());
  EXPECT_TRUE(manager_->checkInFlight());
  lan.server().clearFaults();
  tunnel.server().clearFaults();
  lan.server().release("GET", "/api/v1/health");
  tunnel.server().release("GET", "/api/v1/health");
  EXPECT_TRUE(test::waitUntil([&] { return !manager_->checkInFlight(); }));
}

}  // namespace
}  // namespace lk::connmgr_test
