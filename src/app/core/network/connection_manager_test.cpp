/*
 * Drives the connection manager against fake NAS servers and checks which route it publishes, when
 * it switches and what it logs. A typical test calls start(), which sets up manager_, hands it a
 * profile through configure() and steps it with nextCheck(), changing server faults in between.
 * Whatever the manager needs from the beginning, such as p2p_ or cached_, is set before start().
 * The check counts rest on nextCheck() standing for 5 s of timer time, so six of them make 30 s.
 * The last test needs no manager and calls withLocalRoute directly.
 */
#include "support/connection_manager_fixture.h"

namespace lk::connmgr_test {
namespace {

using fakes::FakeNas;

using ConnectionManagerTest = ConnectionManagerFixture;

// Takes one manager through both directions of the switch rule: two sightings in a row to move to
// a worse route, three to move to a better one, and a running transfer that postpones the move.
// The parts share state, so their order matters: each starts on the route the part before it left.
TEST_F(ConnectionManagerTest, LanThenTunnelThenLanWithStabilityAndTransferHold) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  start();
  const auto p = profile(lan, &tunnel);
  const QString lanUrl = q(lan.baseUrl());
  const QString tunnelUrl = q(tunnel.baseUrl());

  run(manager_->configure(p));
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_EQ(manager_->activeUrl(), lanUrl);
  EXPECT_EQ(test::runTask(tokens_->activeDeviceId()), QString::fromLatin1(kDeviceId));

  // LAN down: one sighting of the worse route is not enough, the second switches.
  lan.server().setFault("*", "*", dropAll());
  EXPECT_EQ(nextCheck().transport, ConnTransport::lan);
  const auto onTunnel = nextCheck();
  EXPECT_EQ(onTunnel.transport, ConnTransport::cloudflare);
  EXPECT_EQ(onTunnel.baseUrl, tunnelUrl);
  // No dial was attempted, so directFailed stays false and the reason for skipping is in
  // p2pSkipReason() instead. A dial that was made and failed does set the flag, see
  // DialFailureArmsBackoffAndMarksTunnelDirectFailed.
  EXPECT_FALSE(onTunnel.directFailed);
  EXPECT_EQ(manager_->p2pSkipReason(), QStringLiteral("this NAS does not advertise direct access"));

  // LAN back: the better route needs three sightings in a row.
  lan.server().clearFaults();
  EXPECT_EQ(nextCheck().transport, ConnTransport::cloudflare);
  EXPECT_EQ(nextCheck().transport, ConnTransport::cloudflare);
  EXPECT_EQ(nextCheck().transport, ConnTransport::lan);

  // Back on the tunnel, an upload piece holds the route against the LAN.
  lan.server().setFault("*", "*", dropAll());
  // First sighting of the worse route, which still leaves the LAN in place; the second one below
  // switches.
  nextCheck();
  ASSERT_EQ(nextCheck().transport, ConnTransport::cloudflare);
  lan.server().clearFaults();
  const QString key = QStringLiteral("upload-1");
  manager_->transferPieceStarted(key);
  // Three good sightings would normally bring the LAN back, so a fourth check shows that the hold
  // is what keeps the tunnel. Progress is reported before each check with a URL under the tunnel's
  // base, because progress on another host does not hold the route.
  for (int i = 0; i < 4; ++i) {
    manager_->transferProgressed(tunnelUrl + QStringLiteral("/api/v1/uploads/u1/pieces/0"));
    EXPECT_EQ(nextCheck().transport, ConnTransport::cloudflare) << "check " << i;
  }
  // The LAN has earned its switch by now and waits for the piece to end.
  EXPECT_TRUE(manager_->lanSwitchPending());
  // The piece ends: the switch has happened by the time the uploader's wait returns.
  run(manager_->transferPieceEnded(key));
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_EQ(manager_->activeUrl(), lanUrl);
  EXPECT_FALSE(manager_->lanSwitchPending());
  // One line for the whole test, although several checks skipped the dial for this reason.
  EXPECT_EQ(logged(QStringLiteral("warn direct connection not attempted: this NAS does not advertise direct access")),
            1);
}

// A started piece does not hold the route by itself; its progress has to be on the route in use.
// Here the progress names another host, so the LAN is back after the usual three checks and no
// switch is left pending.
TEST_F(ConnectionManagerTest, ProgressOnAnotherHostDoesNotHoldTheRoute) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  start();
  // With the LAN down before the first configure(), the tunnel is published by that first check,
  // without a second sighting.
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(profile(lan, &tunnel)));
  ASSERT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  lan.server().clearFaults();
  manager_->transferPieceStarted(QStringLiteral("t"));
  for (int i = 0; i < 3; ++i) {
    manager_->transferProgressed(QStringLiteral("https://elsewhere.example/api/v1/x"));
    nextCheck();
  }
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_FALSE(manager_->lanSwitchPending());
}

// Rediscovery is held at a gate so that the check cannot finish. Timer time is then moved to one
// millisecond before the limit, where nothing may change, and onto the limit, where both waiters
// must be released.
TEST_F(ConnectionManagerTest, StuckCheckIsAbandonedAfterNinetySeconds) {
  FakeNas lan(nasOptions());
  start();
  lan.server().setFault("*", "*", dropAll());
  holdRediscovery_ = true;
  test::Started<void> configuring(manager_->configure(profile(lan)));
  // The check has to be waiting inside rediscovery before the probe below starts, otherwise the
  // probe would not be joining a stuck check.
  ASSERT_TRUE(test::waitUntil([&] { return rediscoveryGate_.held() == 1; }));
  test::Started<void> joined(manager_->probe());
  // Read while the check is already running, so that the rise by one further down belongs to the
  // abandonment and not to the start of the check.
  const quint64 generation = manager_->generation();
  const quint64 episode = manager_->episode();

  // Ticks before 90 s join the running check.
  timers_.advance(ConnectionManager::kStuckCheckMs - 1);
  // Gives queued continuations a chance to run; without it a waiter released too early might not
  // show as done yet.
  test::drainEvents();
  EXPECT_FALSE(configuring.done());
  EXPECT_FALSE(joined.done());
  EXPECT_EQ(manager_->generation(), generation);

  timers_.advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return configuring.done() && joined.done(); }));
  // Abandoning a check ends the waits on it normally, so callers see no exception.
  EXPECT_NO_THROW(configuring.result());
  EXPECT_NO_THROW(joined.result());
  EXPECT_EQ(logged(QStringLiteral("warn a connection check was stuck for 90s and was abandoned")), 1);
  EXPECT_EQ(manager_->generation(), generation + 1);
  EXPECT_GT(manager_->episode(), episode);
  EXPECT_TRUE(manager_->dialNotBefore());

  // The abandoned check's late result is dropped; a fresh check runs on.
  rediscoveryGate_.open();
  test::drainEvents();
  run(manager_->probe());
  EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
}

TEST_F(ConnectionManagerTest, ChecksWithinNinetySecondsShareOneRun) {
  FakeNas lan(nasOptions());
  start();
  run(manager_->configure(profile(lan)));
  // Forgets the health request made by configure(), so that the count below covers the two probes
  // alone.
  lan.server().clearRequests();
  // Both probes are started before either is waited for. Run one after the other, they would be
  // two separate checks and make two health requests.
  test::Started<void> first(manager_->probe());
  test::Started<void> second(manager_->probe());
  ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
  EXPECT_EQ(lan.server().requestCount("GET", "/api/v1/health"), 1);
}

// The LAN is down and the scripted dial fails, so the first check falls back to the tunnel and
// marks it directFailed. The rest follows the back-off that this failure arms.
TEST_F(ConnectionManagerTest, DialFailureArmsBackoffAndMarksTunnelDirectFailed) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  p2p_ = std::make_shared<FakeP2PClient>();
  FakeP2PClient::Outcome failed;
  failed.failure = P2PFailure::punch;
  p2p_->script(failed);
  start();
  auto p = profile(lan, &tunnel);
  // The profile needs its P2P block filled in for a dial to be made; without one the manager skips
  // the dial, as the first test shows.
  p.p2p = P2PDetails{true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(p));

  ASSERT_EQ(p2p_->connects().size(), 1);
  EXPECT_EQ(p2p_->connects()[0].accessToken, QStringLiteral("access"));
  EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  EXPECT_TRUE(manager_->state().directFailed);
  EXPECT_EQ(logged(QStringLiteral("error direct connection failed at stage: punch")), 1);
  ASSERT_TRUE(manager_->dialNotBefore());

  // While the 10 s back-off runs no dial is made; the reason is published and logged.
  timers_.advance(2'000);
  run(manager_->probe());
  nextCheck();
  EXPECT_EQ(p2p_->connects().size(), 1);
  EXPECT_EQ(manager_->p2pSkipReason(), QStringLiteral("waiting out the backoff from an earlier failure"));
  // Two checks skipped the dial for this reason, but it is logged once.
  EXPECT_EQ(logged(QStringLiteral("warn direct connection not attempted: waiting out the backoff from an earlier "
                                  "failure")),
            1);
  // Once it has passed, the next check dials again.
  nextCheck();
  EXPECT_EQ(p2p_->connects().size(), 2);
}

TEST_F(ConnectionManagerTest, LiveSessionVerifiesThenIsTornDown) {
  FakeNas lan(nasOptions());
  FakeNas peer(nasOptions());
  startOnDirectSession(lan, peer);
  // The session is reached through a base URL on loopback with the peer's port, so the fake peer
  // answers the health checks sent over the session.
  const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port()) + QStringLiteral("/tok");
  ASSERT_EQ(manager_->state().transport, ConnTransport::p2pDirect);
  EXPECT_EQ(manager_->activeUrl(), base);
  EXPECT_EQ(logged(QStringLiteral("info direct connection established")), 1);

  // The session stops answering: verifying from 3 s of silence, torn down at 30 s.
  peer.server().setFault("*", "*", dropAll());
  // This check comes after about 5 s of silence, past the 3 s mark: the route is kept but flagged
  // as verifying.
  const auto silent = nextCheck();
  EXPECT_EQ(silent.transport, ConnTransport::p2pDirect);
  EXPECT_TRUE(silent.verifying);
  nextCheck();
  // Two checks have missed by now, yet the warning appears once per silence and not once per miss.
  EXPECT_EQ(logged(QStringLiteral("warn live direct connection missed a health check")), 1);
  // Two checks were made above, and four more make six: 6 x 5 s is the 30 s at which the session
  // is torn down.
  for (int i = 0; i < 4; ++i) nextCheck();
  EXPECT_EQ(logged(QStringLiteral("warn live direct connection torn down after 30s without an answer")), 1);
  EXPECT_FALSE(manager_->primarySessionBase());
  EXPECT_TRUE(p2p_->closes().contains(QString()));
  EXPECT_TRUE(manager_->dialNotBefore());
  // A worse route needs a second sighting.
  nextCheck();
  EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
}

TEST_F(ConnectionManagerTest, ConfigureKeepsTheSessionOnlyForUnchangedP2pKeys) {
  FakeNas lan(nasOptions());
  FakeNas peer(nasOptions());
  startOnDirectSession(lan, peer);
  ASSERT_TRUE(manager_->primarySessionBase());
  // Starts from the manager's own profile so that the P2P keys equal those of the live session;
  // the device name is the one difference.
  auto same = *manager_->profile();
  same.deviceName = QStringLiteral("Renamed");
  run(manager_->configure(same));
  EXPECT_TRUE(manager_->primarySessionBase());
  EXPECT_TRUE(p2p_->closes().isEmpty());

  auto rekeyed = same;
  // One changed key is enough: the session was set up with the old keys, so configure() has to
  // close it.
  rekeyed.p2p.signalKey = QStringLiteral("sk-2");
  run(manager_->configure(rekeyed));
  EXPECT_EQ(p2p_->closes().count(QString()), 1);
}

TEST_F(ConnectionManagerTest, NetworkChangeResetsAndChecksAtOnce) {
  FakeNas lan(nasOptions());
  FakeNas peer(nasOptions());
  p2p_ = std::make_shared<FakeP2PClient>();
  p2p_->setNatType(QStringLiteral("endpoint-independent"));
  startOnDirectSession(lan, peer);
  ASSERT_TRUE(manager_->primarySessionBase());
  // Both values are read before the change, because the lines below check how far networkChanged()
  // moves them.
  const int clients = probeClientsMade_;
  const quint64 episode = manager_->episode();

  lan.server().clearFaults();
  manager_->networkChanged();
  // The session is dropped at once and a check runs without waiting for a tick.
  EXPECT_FALSE(manager_->primarySessionBase());
  // These checks come straight after the call, with no event loop run in between, so the reset and
  // the start of the new check must happen inside networkChanged() itself.
  EXPECT_TRUE(p2p_->closes().contains(QString()));
  EXPECT_EQ(probeClientsMade_, clients + 1);
  EXPECT_GT(manager_->episode(), episode);
  // No nextCheck() is needed: after the reset the LAN is published by the check already under way,
  // without three sightings.
  ASSERT_TRUE(test::waitUntil([&] { return manager_->state().transport == ConnTransport::lan; }));
  // The back-off was reset: a new dial went out beside the race at once.
  EXPECT_EQ(p2p_->connects().size(), 2);
  EXPECT_EQ(p2p_->natProbes(), 1);
  EXPECT_EQ(logged(QStringLiteral("info this device's network maps outbound UDP as: endpoint-independent")), 1);
}

// The manager is destroyed while the answer to its NAT probe is still queued. Draining the events
// delivers that answer to a continuation whose manager is gone, and the missing log line shows
// that it stopped there.
TEST_F(ConnectionManagerTest, ManagerGoneDuringTheNatProbeIsNotTouchedByItsAnswer) {
  p2p_ = std::make_shared<FakeP2PClient>();
  p2p_->setNatType(QStringLiteral("endpoint-independent"));
  start();
  manager_->networkChanged();
  ASSERT_EQ(p2p_->natProbes(), 1);  // the answer comes from the event loop
  manager_.reset();
  test::drainEvents();
  EXPECT_EQ(logged(QStringLiteral("info this device's network maps outbound UDP as: endpoint-independent")), 0);
}

// Runs each step with an ordinary failure and with a programming error. A runtime_error is
// absorbed and the manager carries on offline; a logic_error, or out_of_range which derives from
// it, is logged as a programming error and reaches the caller.
TEST_F(ConnectionManagerTest, ProgrammingErrorsOfItsStepsGoThroughWhileFailuresAreAbsorbed) {
  enum class Step { cacheRead, rediscovery };
  struct Case {
    const char* name;
    Step step;
    std::exception_ptr error;
    bool through;
  };
  const Case cases[] = {
      {"cache unreadable", Step::cacheRead, std::make_exception_ptr(std::runtime_error("keyring locked")), false},
      {"cache misread", Step::cacheRead, std::make_exception_ptr(std::logic_error("read before restore")), true},
      {"rediscovery failed", Step::rediscovery, std::make_exception_ptr(std::runtime_error("no route")), false},
      {"rediscovery misused", Step::rediscovery, std::make_exception_ptr(std::out_of_range("port index")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    // The known address must not answer, otherwise configure() would have no reason to go on to
    // rediscovery.
    lan.server().setFault("*", "*", dropAll());
    start();
    logs_.clear();
    (c.step == Step::cacheRead ? cacheReadError_ : rediscoveryError_) = c.error;
    bool raised = false;
    try {
      // Reconnecting reads the cache again; a new profile is looked for by rediscovery.
      if (c.step == Step::cacheRead) {
        run(manager_->reconnect());
      } else {
        run(manager_->configure(profile(lan)));
      }
    } catch (...) {
      // Two exception_ptr values are equal only if they refer to the same exception, so a wrapped
      // or replaced error would not count as raised.
      raised = std::current_exception() == c.error;
    }
    EXPECT_EQ(raised, c.through);
    EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
    EXPECT_EQ(logs_.filter(QStringLiteral("programming error")).size(), c.through ? 1 : 0)
        << logs_.join('\n').toStdString();
    cacheReadError_ = nullptr;
    rediscoveryError_ = nullptr;
    // The manager goes before this round's lan does, and the next start() begins without state
    // from this case.
    manager_.reset();
  }
}

// Signing out while a check is held in rediscovery must take effect at once, release whoever waits
// for that check, and keep its late result from bringing a route back.
TEST_F(ConnectionManagerTest, SignOutResetPublishesOfflineDuringACheck) {
  FakeNas lan(nasOptions());
  start();
  run(manager_->configure(profile(lan)));
  ASSERT_EQ(manager_->state().transport, ConnTransport::lan);
  lan.server().setFault("*", "*", dropAll());
  holdRediscovery_ = true;
  test::Started<void> running(manager_->probe());
  ASSERT_TRUE(test::waitUntil([&] { return rediscoveryGate_.held() == 1; }));
  manager_->signOutReset();
  EXPECT_EQ(manager_->state(), NasConnectionState::offline());
  EXPECT_FALSE(manager_->profile());
  // The gate is still closed here, so the wait is ended by the reset and not by the check
  // finishing.
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }));
  // signOutReset does not touch the tokens, and the cache is not read again.
  EXPECT_EQ(test::runTask(tokens_->activeDeviceId()), QString::fromLatin1(kDeviceId));
  // Puts a usable profile in the cache, so that a forbidden read would show both in the counter
  // and as a LAN route.
  cached_ = profile(lan);
  const int reads = cacheReads_;
  rediscoveryGate_.open();
  test::drainEvents();
  nextCheck();
  EXPECT_EQ(cacheReads_, reads);
  EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
}

// The counterpart to signOutReset: configure(std::nullopt) clears the active device id and does
// let the cache be read, so a cached profile comes back into use.
TEST_F(ConnectionManagerTest, ConfigureNoneClearsActiveNasAndRereadsCache) {
  FakeNas lan(nasOptions());
  start();
  run(manager_->configure(profile(lan)));
  run(manager_->configure(std::nullopt));
  EXPECT_EQ(test::runTask(tokens_->activeDeviceId()), std::nullopt);
  EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
  // With a profile in the cache, the check after configure reads it again.
  cached_ = profile(lan);
  run(manager_->configure(std::nullopt));
  ASSERT_TRUE(manager_->profile());
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
}

// start() alone brings up the LAN route and the active device from the cache; configure() is not
// called.
TEST_F(ConnectionManagerTest, CachedProfileIsLoadedAtStart) {
  FakeNas lan(nasOptions());
  cached_ = profile(lan);
  start();
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_EQ(test::runTask(tokens_->activeDeviceId()), QString::fromLatin1(kDeviceId));
}

TEST_F(ConnectionManagerTest, RediscoveryBacksOffAndLearnsTheNewAddress) {
  FakeNas lan(nasOptions());
  FakeNas::Options movedOptions = nasOptions(false, "127.0.0.2");
  movedOptions.name = "Home";
  FakeNas moved(movedOptions);
  start();
  auto p = profile(lan);
  p.lan.ips = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")};
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(p));
  EXPECT_EQ(rediscoveries_, 1);
  // Within 30 s of the attempt no other runs; then the schedule widens.
  for (int i = 0; i < 5; ++i) nextCheck();
  EXPECT_EQ(rediscoveries_, 1);
  nextCheck();  // 30 s
  EXPECT_EQ(rediscoveries_, 2);
  for (int i = 0; i < 11; ++i) nextCheck();
  EXPECT_EQ(rediscoveries_, 2);
  nextCheck();  // 60 s later
  EXPECT_EQ(rediscoveries_, 3);

  // Found at a new address: it becomes the first LAN address, the old ones follow.
  NasDevice device;
  // The same id as in the profile marks this as the configured NAS at another address.
  device.id = QString::fromLatin1(kDeviceId);
  device.ip = QStringLiteral("127.0.0.2");
  device.port = moved.port();
  found_ = device;
  // Stops at the fourth attempt; the limit of 60 checks, or 300 s, keeps the test from looping
  // forever if that attempt never comes.
  for (int i = 0; i < 60 && rediscoveries_ < 4; ++i) nextCheck();
  EXPECT_EQ(rediscoveries_, 4);
  ASSERT_TRUE(cached_);
  // Coming back from offline is a better route: the third sighting publishes it (the
  // race now finds the learned address first).
  nextCheck();
  nextCheck();
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_EQ(manager_->activeUrl(), q(moved.baseUrl()));
  EXPECT_EQ(cached_->lan.ips,
            (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")}));
  // A profile has one port for all its LAN addresses, so the port found replaces the old one.
  EXPECT_EQ(cached_->lan.port, moved.port());
}

// The race tries the NAS on this computer on loopback too, first, unless its LAN
// addresses serve another port; the kept profile does not change.
TEST(LocalRoute, TheNasOnThisComputerJoinsTheLanAddressesOfItsProfile) {
  struct Case {
    const char* name;
    QStringList ips;
    int port;
    std::optional<LocalNasRoute> local;
    QStringList raced;
    int racedPort;
  };
  const LocalNasRoute here{QStringLiteral("127.0.0.1"), 7071};
  // The profile's single port explains the results. With no LAN address kept, the local port 7071
  // replaces 7070. With 7071 on both sides, loopback goes in front. With 7072 kept, adding
  // loopback would need a second port, so nothing changes. Loopback that is already listed is not
  // added twice.
  const std::vector<Case> cases = {
      {"no LAN address kept", {}, 7070, here, {"127.0.0.1"}, 7071},
      {"LAN addresses on the same port", {"192.168.1.5"}, 7071, here, {"127.0.0.1", "192.168.1.5"}, 7071},
      {"LAN addresses on another port", {"192.168.1.5"}, 7072, here, {"192.168.1.5"}, 7072},
      {"loopback kept already", {"127.0.0.1"}, 7071, here, {"127.0.0.1"}, 7071},
      {"another NAS on this computer", {}, 7070, std::nullopt, {}, 7070},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionProfile profile;
    profile.deviceId = QStringLiteral("nas-1");
    profile.lan.ips = c.ips;
    profile.lan.port = c.port;
    const ConnectionProfile raced = withLocalRoute(profile, c.local);
    EXPECT_EQ(raced.lan.ips, c.raced);
    EXPECT_EQ(raced.lan.port, c.racedPort);
    EXPECT_EQ(raced.deviceId, profile.deviceId);
  }
}

}  // namespace
}  // namespace lk::connmgr_test
