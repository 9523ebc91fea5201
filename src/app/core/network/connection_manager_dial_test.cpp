// The peer-to-peer dial of the primary session: its lock and 60 s cap, the tokens
// it sends, its log lines, staleness, failure classification and statistics.
#include "support/connection_manager_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QRegularExpression>

namespace lk::connmgr_test {
namespace {

using fakes::FakeNas;

// The counters are read back from storage under these keys, so the tests check what was really
// written and not a number held in memory.
const QString kAttempts = QString::fromLatin1(P2PStats::kAttemptsKey);
const QString kSuccess = QString::fromLatin1(P2PStats::kSuccessKey);

// Builds a connect outcome without a session, failed at the given stage. Callers add timing or the
// unnamed flag before they script it.
FakeP2PClient::Outcome failingAt(P2PFailure failure) {
  FakeP2PClient::Outcome outcome;
  outcome.failure = failure;
  return outcome;
}

// An access token whose `exp` lies the given seconds after now.
QString jwtExpiringIn(const QDateTime& now, qint64 seconds) {
  // Encodes one token part as compact JSON in base64url without padding, the form a JWT uses for
  // its header and payload.
  const auto part = [](const QJsonObject& json) {
    return QJsonDocument(json)
        .toJson(QJsonDocument::Compact)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  };
  QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")}};
  // The `exp` claim is in whole seconds since the epoch. Negative seconds give a token that has
  // already expired: -10 lies ten seconds before now.
  QJsonObject payload{{QStringLiteral("exp"), now.toSecsSinceEpoch() + seconds}};
  // The signature is the plain text "sig", so the token can be read for its expiry but would not
  // pass a signature check.
  return QString::fromLatin1(part(header) + '.' + part(payload) + ".sig");
}

// Base for the dial tests. It puts a scripted peer-to-peer client into the fixture and reads
// results from three places: the calls that client records, the log lines, and the stored
// counters. Outcomes must be scripted before the check that dials, and p2p_ must be set before
// start() builds the manager.
class P2pDialTest : public ConnectionManagerFixture {
protected:
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    p2p_ = std::make_shared<FakeP2PClient>();
  }
  // The tunnel may be null, which leaves the profile with only the LAN and the direct connection.
  // P2P is switched on in a copy, so each call gives an independent profile.
  ConnectionProfile directProfile(const FakeNas& lan, const FakeNas* tunnel = nullptr) const {
    auto p = profile(lan, tunnel);
    p.p2p = p2pOn();
    return p;
  }
  // The LAN is down; the profile has P2P and maybe a tunnel.
  void configureWithLanDown(FakeNas& lan, const FakeNas* tunnel = nullptr) {
    // The fault must be in place before configure(), whose check probes the LAN at once. With
    // every request dropped the LAN cannot win, so the check has to rely on the dial or the
    // tunnel.
    lan.server().setFault("*", "*", dropAll());
    run(manager_->configure(directProfile(lan, tunnel)));
  }
  // Log lines have the form "component level message", so the anchored pattern keeps the lines of
  // the p2p component and drops others that merely mention it.
  QStringList p2pLines() const { return componentLogs_.filter(QRegularExpression(QStringLiteral("^p2p "))); }
  void clearCounts() {
    // Storage lives as long as the test, so a loop over cases must remove the counts left by the
    // case before. A missing key reads as 0.
    storage_->values().remove(kAttempts);
    storage_->values().remove(kSuccess);
  }
  int attemptsStored() const { return storage_->values().value(kAttempts).toInt(); }
  int successesStored() const { return storage_->values().value(kSuccess).toInt(); }
};

// Each row stores one combination of tokens, lets a single check run with the LAN down, and
// compares what the client was given. The last two rows have nothing to sign in with and must not
// reach the client.
TEST_F(P2pDialTest, TheTokensSentDependOnWhatIsStored) {
  struct Case {
    const char* name;
    std::optional<qint64> accessExpiresIn;  // none: a token without an expiry
    // Separate from an empty storedAccess: false saves nothing at all, while true with an empty
    // string saves an entry whose access token is empty.
    bool accessStored;
    QString storedAccess;
    std::optional<QString> cloudIdToken;
    bool dials;
    bool sendsRefresh;
  };
  // A stored, non-empty access token goes alone if it has no expiry or 120 s left, and together
  // with the refresh token if it has 30 s left or has expired. The cloud ID token stands in when
  // there is no access token. An empty string counts as absent for both.
  const Case cases[] = {
      {"access token without expiry", std::nullopt, true, QStringLiteral("access"), std::nullopt, true, false},
      {"access token expiring in 30 s", 30, true, {}, std::nullopt, true, true},
      {"expired access token", -10, true, {}, std::nullopt, true, true},
      {"access token good for 2 minutes", 120, true, {}, std::nullopt, true, false},
      {"no access token, a cloud ID token", std::nullopt, false, {}, QStringLiteral("cloud-id"), true, false},
      {"empty access token, a cloud ID token", std::nullopt, true, QString(), QStringLiteral("cloud-id"), true, false},
      {"no access token, no cloud ID token", std::nullopt, false, {}, std::nullopt, false, false},
      {"no access token, an empty cloud ID token", std::nullopt, false, {}, QString(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    p2p_ = std::make_shared<FakeP2PClient>();
    clearCounts();
    componentLogs_.clear();
    QString access = c.storedAccess;
    // An expiry in the row replaces storedAccess. It is counted from the fixture's clock, so the
    // remaining time does not depend on how fast the test runs.
    if (c.accessExpiresIn) access = jwtExpiringIn(timers_.now(), *c.accessExpiresIn);
    if (c.accessStored) {
      test::runTask(tokens_->save(QString::fromLatin1(kDeviceId), access, QStringLiteral("refresh")));
    }
    account_->idToken = c.cloudIdToken;
    start();
    configureWithLanDown(lan);

    if (!c.dials) {
      EXPECT_TRUE(p2p_->connects().isEmpty());
      EXPECT_EQ(manager_->p2pSkipReason(), QStringLiteral("no stored sign-in for this NAS"));
      EXPECT_EQ(loggedAs(QStringLiteral("p2p warn direct connection not attempted: no stored sign-in for this NAS")),
                1);
      // A skipped dial is not a failed one: it sets no back-off and counts no attempt, so a later
      // check can dial as soon as a sign-in is stored.
      EXPECT_FALSE(manager_->dialNotBefore());
      EXPECT_EQ(attemptsStored(), 0);
    } else {
      ASSERT_EQ(p2p_->connects().size(), 1);
      const auto& call = p2p_->connects()[0];
      EXPECT_EQ(call.key, QString());
      EXPECT_EQ(call.details, p2pOn());
      // Says which token the dial should choose. For the row with an empty stored token this is
      // false, so the expected call has an empty access token and "cloud-id" as its ID token.
      const bool withAccess = c.accessStored && !access.isEmpty();
      EXPECT_EQ(call.accessToken, withAccess ? access : QString());
      EXPECT_EQ(call.idToken, withAccess ? std::nullopt : c.cloudIdToken);
      EXPECT_EQ(call.refreshToken, c.sendsRefresh ? std::optional<QString>(QStringLiteral("refresh")) : std::nullopt);
      // Starting a dial clears the reason published before.
      EXPECT_EQ(manager_->p2pSkipReason(), std::nullopt);
      EXPECT_EQ(attemptsStored(), 1);
    }
    // The manager goes first, while this case's FakeNas still exists, so it cannot probe a server
    // that is gone.
    manager_.reset();
    // The token store is shared by the rows. Without this, a row that stores nothing would find
    // the tokens of the row before and dial.
    test::runTask(tokens_->clear(QString::fromLatin1(kDeviceId)));
  }
}

// The token read is part of the locked dial. An error there must reach the caller of configure()
// and still free the lock, or no later check could dial.
TEST_F(P2pDialTest, AFailingTokenStoreFailsTheCheckAndReleasesTheLock) {
  FakeNas lan(nasOptions());
  start();
  // Holding just the read of the access token stops the dial at a known point, so the failure can
  // be switched on while the dial is under way.
  storage_->hold(MemorySecureStorage::kRead, NasTokenStore::accessKey(QString::fromLatin1(kDeviceId)));
  lan.server().setFault("*", "*", dropAll());
  test::Started<void> configuring(manager_->configure(directProfile(lan)));
  ASSERT_TRUE(test::waitUntil([&] { return storage_->waiting() == 1; }));
  storage_->failWithOther(MemorySecureStorage::kRead);
  storage_->release();
  ASSERT_TRUE(test::waitUntil([&] { return configuring.done(); }));
  EXPECT_TRUE(configuring.failed());
  EXPECT_TRUE(p2p_->connects().isEmpty());

  // The next check dials: the lock went with the failed dial.
  storage_->clearFailure();
  // The clock has not moved since the failure, so this dial also shows that a failed token read
  // sets no back-off.
  run(manager_->probe());
  EXPECT_EQ(p2p_->connects().size(), 1);
}

// A dial must look again at the episode after each wait. Here the network changes between the
// start of the token read and its end, so the tokens belong to an outdated attempt and must not be
// sent.
TEST_F(P2pDialTest, AResetWhileTheTokensAreReadSendsNothing) {
  FakeNas lan(nasOptions());
  start();
  configureWithLanDown(lan);
  ASSERT_EQ(p2p_->connects().size(), 1);
  // The next dial waits on its token read while the network changes.
  storage_->hold(MemorySecureStorage::kRead, NasTokenStore::accessKey(QString::fromLatin1(kDeviceId)));
  test::Started<void> reconnecting(manager_->reconnect());
  ASSERT_TRUE(test::waitUntil([&] { return storage_->waiting() == 1; }));
  manager_->networkChanged();
  storage_->release();
  // networkChanged() starts a check of its own, so both that one and the reconnect have to end
  // before the calls are counted.
  ASSERT_TRUE(test::waitUntil([&] { return reconnecting.done() && !manager_->checkInFlight(); }));
  test::drainEvents();
  EXPECT_EQ(p2p_->connects().size(), 1);
  // Still the one attempt of the first dial: a dial that turns stale before its connect is not
  // counted.
  EXPECT_EQ(attemptsStored(), 1);
}

// The line lists the known stages in a fixed order, whatever order the client reports. Unknown
// stages follow in the order they came, not sorted: zeta stays before alpha. The failed stage and
// the note about the missing public address come last.
TEST_F(P2pDialTest, TheTimingIsLoggedAsOneLine) {
  struct Case {
    const char* name;
    std::optional<P2PConnectTiming> timing;
    const char* line;  // nullptr: no timing line
  };
  P2PConnectTiming mixed;
  mixed.stageMillis = {{QStringLiteral("punch"), 30},   {QStringLiteral("extra"), 5}, {QStringLiteral("gather"), 12},
                       {QStringLiteral("loopback"), 1}, {QStringLiteral("dial"), 40}, {QStringLiteral("seal"), 2}};
  P2PConnectTiming failed;
  failed.stageMillis = {{QStringLiteral("zeta"), 1},        {QStringLiteral("await_answer"), 300},
                        {QStringLiteral("gather"), 1500},   {QStringLiteral("alpha"), 2},
                        {QStringLiteral("open_answer"), 3}, {QStringLiteral("offer"), 20}};
  failed.failedAt = QStringLiteral("punch");
  failed.gatherDegraded = true;
  const Case cases[] = {
      {"known stages in their order, then the others", mixed,
       "p2p info connect timing: gather=12ms seal=2ms punch=30ms dial=40ms loopback=1ms extra=5ms"},
      {"failed and degraded", failed,
       "p2p info connect timing: gather=1500ms offer=20ms await_answer=300ms open_answer=3ms zeta=1ms alpha=2ms"
       " · failed at punch · no public address for this device"},
      {"no timing", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    p2p_ = std::make_shared<FakeP2PClient>();
    // Every row fails at the punch stage, which shows that the timing is logged for failed dials
    // too. The failure adds its own line, so the test filters for the timing line.
    auto outcome = failingAt(P2PFailure::punch);
    outcome.timing = c.timing;
    p2p_->script(outcome);
    componentLogs_.clear();
    start();
    configureWithLanDown(lan);
    const QStringList timingLines = componentLogs_.filter(QStringLiteral("connect timing"));
    if (c.line) {
      // Decoded as UTF-8 because the expected text contains a middle dot, which is not ASCII.
      EXPECT_EQ(timingLines, QStringList{QString::fromUtf8(c.line)});
    } else {
      EXPECT_TRUE(timingLines.isEmpty());
    }
    manager_.reset();
  }
}

// Sorts failures into two kinds. Most log their stage and start a back-off, after which the dial
// is tried again. A library that will not load ends dialling for the life of this manager, with a
// skip reason in place of a back-off.
TEST_F(P2pDialTest, FailuresAreClassifiedByTheClientsLastFailure) {
  struct Case {
    const char* name;
    P2PFailure failure;
    // True makes the client report no last failure, so the stage is logged as "unknown" even
    // though the row names `dial`.
    bool unnamed;
    // Why the client is unavailable, if it can tell. When present it is logged on a line of its
    // own ahead of the outcome.
    std::optional<QString> detail;
    bool willNotLoad;
    QStringList lines;
    bool backoff;
  };
  const QString later = QStringLiteral("library loaded; failure came later: runtime_error");
  const QString noLoad = QStringLiteral("library will not load: liblarkspenp2p.so: cannot open shared object file");
  const Case cases[] = {
      {"punch",
       P2PFailure::punch,
       false,
       std::nullopt,
       false,
       {QStringLiteral("p2p error direct connection failed at stage: punch")},
       true},
      {"proxy",
       P2PFailure::proxy,
       false,
       std::nullopt,
       false,
       {QStringLiteral("p2p error direct connection failed at stage: proxy")},
       true},
      {"no failure on record",
       P2PFailure::dial,
       true,
       std::nullopt,
       false,
       {QStringLiteral("p2p error direct connection failed at stage: unknown")},
       true},
      {"unavailable without detail",
       P2PFailure::unavailable,
       false,
       std::nullopt,
       false,
       {QStringLiteral("p2p error direct connection failed at stage: unavailable")},
       true},
      {"unavailable, the library loads",
       P2PFailure::unavailable,
       false,
       later,
       false,
       {QStringLiteral("p2p error direct connection unavailable: ") + later,
        QStringLiteral("p2p error direct connection failed at stage: unavailable")},
       true},
      {"unavailable, the library will not load",
       P2PFailure::unavailable,
       false,
       noLoad,
       true,
       {QStringLiteral("p2p error direct connection unavailable: ") + noLoad,
        QStringLiteral("p2p warn direct connection not attempted: direct connection is not available in this build")},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas tunnel(nasOptions(true));
    p2p_ = std::make_shared<FakeP2PClient>();
    auto outcome = failingAt(c.failure);
    outcome.unnamed = c.unnamed;
    p2p_->script(outcome);
    p2p_->setUnavailable(c.detail, c.willNotLoad);
    componentLogs_.clear();
    start();
    configureWithLanDown(lan, &tunnel);
    // Compares the full list, so an extra line, a missing one or a changed order fails the case.
    EXPECT_EQ(p2pLines(), c.lines);
    EXPECT_EQ(manager_->dialNotBefore().has_value(), c.backoff);
    EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
    // The tunnel carries the connection in each row, but the state still records that the direct
    // route failed, also when the library cannot load.
    EXPECT_TRUE(manager_->state().directFailed);
    if (c.willNotLoad) {
      // Never dialled again, not even after the resets that clear every back-off;
      // the reason is published by every check and logged once.
      for (int i = 0; i < 3; ++i) nextCheck();
      manager_->networkChanged();
      run(manager_->probe());
      run(manager_->reconnect());
      nextCheck();
      EXPECT_EQ(p2p_->connects().size(), 1);
      EXPECT_EQ(manager_->p2pSkipReason(), QStringLiteral("direct connection is not available in this build"));
      // The last expected line is the skip reason. Each further check publishes it again, but it
      // may appear only once in the log.
      EXPECT_EQ(p2pLines().count(c.lines.last()), 1);
    }
    manager_.reset();
  }
}

// An open session proves nothing until the NAS is reached through it. The manager asks for health
// over the session's loopback address and compares the device id. A wrong id or an error status
// closes the session, starts the back-off and counts no success.
TEST_F(P2pDialTest, ASessionCountsOnlyWhenItsLoopbackAnswersAsTheNas) {
  struct Case {
    const char* name;
    const char* servedAs;  // the device id the loopback answers with; nullptr: no route (404)
    const char* line;
  };
  const Case cases[] = {
      {"answers as the NAS", kDeviceId, "p2p info direct connection established"},
      {"answers as another NAS", "nas-other",
       "p2p error direct session opened but the NAS did not answer through it: answered as a different NAS"},
      {"does not know the path", nullptr,
       "p2p error direct session opened but the NAS did not answer through it: status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas tunnel(nasOptions(true));
    auto peerOptions = nasOptions();
    if (c.servedAs) peerOptions.deviceId = c.servedAs;
    FakeNas peer(peerOptions);
    p2p_ = std::make_shared<FakeP2PClient>();
    FakeP2PClient::Outcome opened;
    // servedBy() makes the peer answer under the session's token. The hand-made session points at
    // the same port, where nothing is served under "tok", so the request ends in a 404.
    opened.session = c.servedAs ? servedBy(peer) : P2PSession{peer.port(), QStringLiteral("tok")};
    p2p_->script(opened);
    clearCounts();
    componentLogs_.clear();
    start();
    configureWithLanDown(lan, &tunnel);
    test::drainEvents();
    EXPECT_EQ(p2pLines(), QStringList{QString::fromUtf8(c.line)});
    EXPECT_EQ(attemptsStored(), 1);
    // This compares pointers, not text. It works because the first row holds kDeviceId itself; a
    // row with an equal string from elsewhere might not match.
    const bool up = c.servedAs == kDeviceId;
    EXPECT_EQ(successesStored(), up ? 1 : 0);
    if (up) {
      EXPECT_EQ(manager_->state().transport, ConnTransport::p2pDirect);
      EXPECT_EQ(manager_->activeUrl(), baseOf(peer));
      EXPECT_EQ(manager_->primarySessionBase(), baseOf(peer));
      EXPECT_TRUE(p2p_->closes().isEmpty());
      EXPECT_FALSE(manager_->dialNotBefore());
    } else {
      EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
      EXPECT_TRUE(manager_->state().directFailed);
      // The empty string in the list is the key of the closed session: the primary one.
      EXPECT_EQ(p2p_->closes(), QStringList{QString()});
      EXPECT_TRUE(manager_->dialNotBefore());
      EXPECT_FALSE(manager_->primarySessionBase());
    }
    manager_.reset();
  }
}

// Scripted outcomes are used in order, one for each connect: the first dial fails and the second
// opens a session. Both count as attempts, and only the second as a success.
TEST_F(P2pDialTest, EveryDialCountsOneAttempt) {
  FakeNas lan(nasOptions());
  FakeNas peer(nasOptions());
  p2p_->script(failingAt(P2PFailure::punch));
  FakeP2PClient::Outcome opened;
  opened.session = servedBy(peer);
  p2p_->script(opened);
  start();
  configureWithLanDown(lan);
  test::drainEvents();
  EXPECT_EQ(attemptsStored(), 1);
  EXPECT_EQ(successesStored(), 0);
  // After the 10 s back-off the second dial opens the session.
  nextCheck();
  // With checks every 5 s, the one at 5 s falls inside the back-off and the one at 10 s dials
  // again.
  nextCheck();
  test::drainEvents();
  ASSERT_EQ(p2p_->connects().size(), 2);
  EXPECT_EQ(manager_->primarySessionBase(), baseOf(peer));
  EXPECT_EQ(attemptsStored(), 2);
  EXPECT_EQ(successesStored(), 1);
  // The live session is kept, not dialled again, and published as a better route
  // at its third sighting.
  nextCheck();
  // The session was first seen by the check at 10 s and again at 15 s, so this check at 20 s is
  // the third sighting and switches the route.
  EXPECT_EQ(nextCheck().transport, ConnTransport::p2pDirect);
  test::drainEvents();
  EXPECT_EQ(p2p_->connects().size(), 2);
  EXPECT_EQ(attemptsStored(), 2);
}

// With both routes available the LAN wins, and the session that opened beside it is not needed. It
// must be closed and forgotten, not kept as a spare.
TEST_F(P2pDialTest, ADialStartedBesideAWinningLanIsClosed) {
  FakeNas lan(nasOptions());
  FakeNas peer(nasOptions());
  FakeP2PClient::Outcome opened;
  opened.session = servedBy(peer);
  p2p_->script(opened);
  start();
  run(manager_->configure(directProfile(lan)));
  // The check does not wait for the dial once the LAN has answered, so the close may come after
  // configure() has returned.
  ASSERT_TRUE(test::waitUntil([&] { return p2p_->closes().size() == 1; }));
  EXPECT_EQ(p2p_->closes(), QStringList{QString()});
  EXPECT_EQ(manager_->state().transport, ConnTransport::lan);
  EXPECT_FALSE(manager_->primarySessionBase());
}

// The first dial's connect never returns by itself.
class DialCapTest : public P2pDialTest {
protected:
  // Brings the manager to the point where it has given up on a dial whose connect is still
  // pending. The tests then decide when that connect returns, by calling release().
  void capFirstDial(FakeNas& lan, FakeNas& tunnel) {
    FakeP2PClient::Outcome stuck;
    stuck.hold = true;
    stuck.session = P2PSession{1, QStringLiteral("late")};
    p2p_->script(stuck);
    start();
    lan.server().setFault("*", "*", dropAll());
    // Started without waiting, because configure() cannot end until the clock is moved further
    // down.
    test::Started<void> configuring(manager_->configure(directProfile(lan, &tunnel)));
    ASSERT_TRUE(test::waitUntil([&] { return p2p_->heldCount() == 1; }));
    // The check waits for the dial until the cap passes on the virtual clock.
    timers_.advance(ConnectionManager::kDialLimitMs);
    ASSERT_TRUE(test::waitUntil([&] { return configuring.done(); }));
    // Giving up ends the manager's wait but does not cancel the connect, which is why a session
    // can still arrive later.
    ASSERT_EQ(p2p_->heldCount(), 1);
  }
};

TEST_F(DialCapTest, ADialIsGivenUpAfterSixtySecondsAndItsLateSessionClosed) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  capFirstDial(lan, tunnel);
  // The clock stands at exactly 60 s, so the check ended on the cap itself and needed no further
  // timer.
  EXPECT_EQ(timers_.monotonicMs(), ConnectionManager::kDialLimitMs);
  EXPECT_EQ(loggedAs(QStringLiteral("p2p warn a direct-connection attempt never returned")), 1);
  EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  EXPECT_TRUE(manager_->state().directFailed);
  ASSERT_TRUE(manager_->dialNotBefore());
  // The back-off runs from the moment of giving up, not from the start of the dial: 60,000 +
  // 10,000 = 70,000 ms.
  EXPECT_EQ(*manager_->dialNotBefore(), timers_.monotonicMs() + 10'000);

  // No new dial during the back-off.
  nextCheck();
  EXPECT_EQ(p2p_->connects().size(), 1);
  EXPECT_EQ(manager_->p2pSkipReason(), QStringLiteral("waiting out the backoff from an earlier failure"));

  // The late session: nobody holds the lock and there is no primary session.
  EXPECT_EQ(p2p_->release(), 1);
  test::drainEvents();
  EXPECT_EQ(p2p_->closes(), QStringList{QString()});
  EXPECT_FALSE(manager_->primarySessionBase());
  EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  // A session that arrives after the cap is not counted as a success, even though its connect
  // succeeded in the end.
  EXPECT_EQ(successesStored(), 0);
  // The lock was released: the next due check dials again.
  nextCheck();
  EXPECT_EQ(p2p_->connects().size(), 2);
}

// Both dials use the same empty key, so closing the late session by key would take down the newer
// one. The outdated dial must therefore leave cleanup to the dial that now holds the lock.
TEST_F(DialCapTest, ALateSessionIsLeftAloneWhileANewerDialHoldsTheLock) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  FakeNas peer(nasOptions());
  FakeP2PClient::Outcome second;
  second.hold = true;
  second.session = servedBy(peer);
  capFirstDial(lan, tunnel);
  // Scripted after the stuck outcome, so the second connect is the one that receives it.
  p2p_->script(second);
  // The back-off passes; the next check's dial is held too.
  nextCheck();
  // Moves the clock from 65 s to 70 s, where the back-off ends. The clock is advanced directly
  // because the new dial is held and the test must act while it is.
  timers_.advance(ConnectionManager::kCheckIntervalMs);
  ASSERT_TRUE(test::waitUntil([&] { return p2p_->heldCount() == 2; }));

  // Lets both connects return together, which puts the late session right beside the one that
  // should be kept.
  EXPECT_EQ(p2p_->release(), 2);
  ASSERT_TRUE(test::waitUntil([&] { return manager_->primarySessionBase() == baseOf(peer); }));
  test::drainEvents();
  EXPECT_TRUE(p2p_->closes().isEmpty());
  // Kept and in use: published as a better route at its third sighting.
  nextCheck();
  EXPECT_EQ(nextCheck().transport, ConnTransport::p2pDirect);
  EXPECT_EQ(manager_->activeUrl(), baseOf(peer));
  EXPECT_TRUE(p2p_->closes().isEmpty());
}

// A dial notes the generation and episode it began in. If either has moved when the connect
// returns, its session belongs to an earlier situation: it is closed without being probed, and no
// back-off is set because nothing failed.
TEST_F(P2pDialTest, AResetDuringTheConnectDropsTheSessionWithoutBackoff) {
  struct Case {
    const char* name;
    void (*reset)(ConnectionManager&, const ConnectionProfile&);
    bool checksAgain;  // the reset runs a check, whose dial is refused
  };
  const Case cases[] = {
      {"configure (new generation)",
       [](ConnectionManager& m, const ConnectionProfile& p) { test::Started<void> s(m.configure(p)); }, true},
      {"network change (new episode)", [](ConnectionManager& m, const ConnectionProfile&) { m.networkChanged(); },
       true},
      {"sign-out", [](ConnectionManager& m, const ConnectionProfile&) { m.signOutReset(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas peer(nasOptions());
    p2p_ = std::make_shared<FakeP2PClient>();
    FakeP2PClient::Outcome held;
    held.hold = true;
    held.session = servedBy(peer);
    p2p_->script(held);
    componentLogs_.clear();
    start();
    // The LAN answers; the dial beside the race is still connecting.
    const auto p = directProfile(lan);
    run(manager_->configure(p));
    ASSERT_EQ(manager_->state().transport, ConnTransport::lan);
    // configure() has returned while the connect is still held, so a LAN answer does not wait for
    // the dial beside it.
    ASSERT_EQ(p2p_->heldCount(), 1);

    c.reset(*manager_, p);
    run(manager_->probe());
    const QString refused = QStringLiteral("another direct-connection attempt is still in flight");
    if (c.checksAgain) {
      EXPECT_EQ(manager_->p2pSkipReason(), refused);
      EXPECT_EQ(loggedAs(QStringLiteral("p2p warn direct connection not attempted: ") + refused), 1);
    }
    // The old connect still holds the lock after the reset, so the new check is refused and does
    // not open a second connect. Being refused sets no back-off either.
    EXPECT_EQ(p2p_->connects().size(), 1);
    EXPECT_FALSE(manager_->dialNotBefore());

    p2p_->release();
    test::drainEvents();
    EXPECT_EQ(p2p_->closes(), QStringList{QString()});
    EXPECT_FALSE(manager_->primarySessionBase());
    EXPECT_FALSE(manager_->dialNotBefore());
    EXPECT_NE(manager_->state().transport, ConnTransport::p2pDirect);
    // No health request came through the session's token path, so the stale session was dropped
    // before anything was sent over it.
    EXPECT_EQ(peer.server().requestCount("GET", "/tok/api/v1/health"), 0);
    manager_.reset();
  }
}

}  // namespace
}  // namespace lk::connmgr_test
