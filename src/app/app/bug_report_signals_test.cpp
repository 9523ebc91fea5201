/*
 * Drives BugReportSignals through a fake application state and checks the texts it puts into a
 * SignalRegistry snapshot. The closures built in the fixture read World at the moment of a call,
 * so plain values such as the queue depth change as soon as a test writes them. Values that come
 * from events or asynchronous reads change only after the matching notification, which connect()
 * and setAuthenticated() send before they drain the event loop. Gates hold a token or version read
 * open, so a test can change the state while the read is in flight.
 */
#include "app/bug_report_signals.h"

#include <gtest/gtest.h>

#include "core/utils/pending.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Builds a three-part token whose middle part is the base64url form of {"sub":"…"} without
// padding. The id is pasted into the JSON unescaped, so it must contain no quote or backslash.
QString token(const char* sub) {
  const QByteArray claims = QByteArray(R"({"sub":")") + sub + R"("})";
  return s("eyJhbGciOiJIUzI1NiJ9.") +
         QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
         s(".sig");
}

// The application's state as plain values, and the two remote reads held on gates
// when a test wants to see what lands after something changed.
struct World {
  // The defaults describe a signed-out client on Wi-Fi with the NAS "dev-1" known but no route to
  // it. The cases in SnapshotTexts without an arrange step depend on these values.
  bool authenticated = false;
  std::optional<QString> role;
  std::optional<QString> nasId = s("dev-1");
  std::optional<QString> nasName = s("Home NAS");
  bool online = true;
  ClientLink link = ClientLink::wifi;
  NasConnectionState connection = NasConnectionState::offline();
  std::optional<qint64> lastProbeAtMs;
  QString mount = s("ask mounted=1/3");
  int queue = 0;
  QString route = s("/files");
  std::optional<QString> accessToken;
  std::shared_ptr<Pending<void>> tokenGate;
  std::optional<QString> version;
  bool versionFails = false;
  std::shared_ptr<Pending<void>> versionGate;
  int versionReads = 0;
};

// The token is copied after the gate opens, so a held read returns whatever World holds at
// release, not what it held at the start. The coroutine keeps only a pointer, so World must
// outlive it.
QCoro::Task<std::optional<QString>> readToken(World* world) {
  // The local shared pointer keeps the gate alive while the coroutine waits, even if the test
  // resets or replaces the one in World.
  if (auto gate = world->tokenGate) co_await *gate;
  std::optional<QString> copy = world->accessToken;
  co_return copy;
}

QCoro::Task<std::optional<QString>> readVersion(World* world) {
  // Counted before the gate and before the failure, so reads that are held or that throw count
  // too.
  ++world->versionReads;
  if (auto gate = world->versionGate) co_await *gate;
  if (world->versionFails) throw std::runtime_error("connection refused");
  std::optional<QString> copy = world->version;
  co_return copy;
}

// Only the offline state gets an empty base URL; each other transport shares one dummy address, as
// the tests look at the transport and not at the URL.
NasConnectionState on(ConnTransport transport, bool directFailed = false) {
  NasConnectionState state;
  state.transport = transport;
  state.baseUrl = transport == ConnTransport::offline ? QString() : s("http://127.0.0.1:1");
  state.directFailed = directFailed;
  return state;
}

// Without a lastPass text the pair keeps its default lastPassAt, which is how the sync cases
// describe a pair that never ran.
SyncPair pair(const char* id, std::optional<const char*> lastPass, SyncPairState state = SyncPairState::idle) {
  SyncPair p;
  p.id = s(id);
  p.state = state;
  if (lastPass) p.lastPassAt = CardTime::parse(s(*lastPass));
  return p;
}

class BugReportSignalsTest : public ::testing::Test {
protected:
  BugReportSignalsTest() {
    BugReportSignalSources sources;
    sources.appVersion = s("1.0.6");
    sources.appBuild = s("1");
    sources.platform = s("linux");
    sources.osVersion = s("Debian GNU/Linux 12 (bookworm) 6.1.0");
    sources.fullyAuthenticated = [this] { return world.authenticated; };
    sources.role = [this] { return world.role; };
    sources.nasDeviceId = [this] { return world.nasId; };
    sources.nasName = [this] { return world.nasName; };
    sources.online = [this] { return world.online; };
    sources.link = [this] { return world.link; };
    sources.connection = [this] { return world.connection; };
    sources.lastProbeAtMs = [this] { return world.lastProbeAtMs; };
    sources.mountState = [this] { return world.mount; };
    sources.offlineQueueDepth = [this] { return world.queue; };
    sources.routePattern = [this] { return world.route; };
    sources.accessToken = [this] { return readToken(&world); };
    sources.backendVersion = [this] { return readVersion(&world); };
    // The timer source is shared, not handed over, so a test that moves this clock also moves the
    // one that stamps transport.lastError.
    sources.timers = timers;
    signals_ = std::make_unique<BugReportSignals>(std::move(sources), s("Framework Laptop 13"));
    // The offline, signed-out defaults become the baseline: the first connect() to a live
    // transport is then a gain and not a loss.
    signals_->start(world.connection, world.authenticated);
    signals_->registerAll(registry);
  }

  // World is updated before the notification, so a closure called while it is handled sees the new
  // state. Draining the events lets reads that no gate holds finish before the test looks at the
  // result.
  void connect(const NasConnectionState& state) {
    world.connection = state;
    signals_->connectionChanged(state);
    test::drainEvents();
  }
  void setAuthenticated(bool authenticated) {
    world.authenticated = authenticated;
    signals_->authChanged(authenticated);
    test::drainEvents();
  }
  // Takes a new snapshot for each call, so the answer reflects World as it is now. A signal
  // without a value is absent from the snapshot, and that comes back as none.
  std::optional<QString> value(const char* name) const {
    // Kept in a local, since a temporary snapshot could be gone before the loop body runs if
    // entries() refers into it.
    const TextMap snapshot = registry.snapshot();
    const QString key = s(name);
    for (const auto& [k, v] : snapshot.entries())
      if (k == key) return v;
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so World and the timers outlive signals_, whose
  // closures point at World, and the registry goes before the signals registered in it.
  World world;
  std::shared_ptr<test::VirtualTimerSource> timers = std::make_shared<test::VirtualTimerSource>();
  std::unique_ptr<BugReportSignals> signals_;
  SignalRegistry registry;
};

TEST_F(BugReportSignalsTest, RegistersEveryRequiredNameInOrder) {
  EXPECT_TRUE(registry.missingRequired().isEmpty());
  // Written straight into World without a notification, so transport.active and nas.reachable have
  // values while no version read starts and backend.version stays absent.
  world.connection = on(ConnTransport::lan);
  world.lastProbeAtMs = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5, 120), Qt::UTC).toMSecsSinceEpoch();
  world.role = s("admin");
  QStringList names;
  const TextMap snapshot = registry.snapshot();
  for (const auto& [k, v] : snapshot.entries()) names << k;
  // auth.uid, transport.lastError, sync.* and backend.version have no value yet.
  QStringList expected = SignalRegistry::requiredNames();
  for (const char* absent : {"auth.uid", "transport.lastError", "sync.lastRunAt", "sync.lastResult", "backend.version"})
    expected.removeOne(s(absent));
  // Compares whole lists, so a changed order or an extra name fails as well as a lacking one.
  EXPECT_EQ(names, expected);
}

TEST_F(BugReportSignalsTest, SnapshotTexts) {
  // Each row names a signal, an optional change to World and the expected text, where none means
  // the signal is left out. With online set to false the connectivity is "none" although the link
  // is still Wi-Fi, and clearing the NAS id removes nas.deviceId but turns nas.claimed into
  // "false".
  const struct {
    const char* name;
    std::function<void(World&)> arrange;
    std::optional<QString> expected;
  } cases[] = {
      {"app.version", {}, s("1.0.6")},
      {"app.build", {}, s("1")},
      {"app.platform", {}, s("linux")},
      {"device.model", {}, s("Framework Laptop 13")},
      {"auth.signedIn", {}, s("false")},
      {"auth.signedIn", [](World& w) { w.authenticated = true; }, s("true")},
      {"auth.role", {}, std::nullopt},
      {"auth.role", [](World& w) { w.role = s("member"); }, s("member")},
      {"nas.deviceId", {}, s("dev-1")},
      {"nas.deviceId", [](World& w) { w.nasId.reset(); }, std::nullopt},
      {"nas.claimed", {}, s("true")},
      {"nas.claimed", [](World& w) { w.nasId.reset(); }, s("false")},
      {"nas.name", [](World& w) { w.nasName = s("NAS of bob@example.com"); }, s("NAS of [REDACTED_EMAIL]")},
      {"nas.name", [](World& w) { w.nasName.reset(); }, std::nullopt},
      {"net.connectivity", {}, s("wifi")},
      {"net.connectivity", [](World& w) { w.link = ClientLink::ethernet; }, s("ethernet")},
      {"net.connectivity", [](World& w) { w.online = false; }, s("none")},
      {"transport.active", {}, s("offline")},
      {"transport.active", [](World& w) { w.connection = on(ConnTransport::customDomain); }, s("customDomain")},
      {"nas.reachable", {}, s("false")},
      {"nas.reachable", [](World& w) { w.connection = on(ConnTransport::p2pDirect); }, s("true")},
      {"nas.lastProbeAt", {}, std::nullopt},
      {"nas.lastProbeAt",
       [](World& w) { w.lastProbeAtMs = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5), Qt::UTC).toMSecsSinceEpoch(); },
       s("2026-03-01T09:30:05.000Z")},
      {"mount.state", {}, s("ask mounted=1/3")},
      {"offline.queueDepth", [](World& w) { w.queue = 12; }, s("12")},
      {"route.current", [](World& w) { w.route = s("/files/folder/:folderId"); }, s("/files/folder/:folderId")},
  };
  for (const auto& c : cases) {
    // The whole state is copied and put back, so a row starts from the defaults whatever the row
    // before it changed.
    const World saved = world;
    // Rows written with {} hold an empty std::function, and calling one would throw.
    if (c.arrange) c.arrange(world);
    EXPECT_EQ(value(c.name), c.expected) << c.name;
    world = saved;
  }
}

// The text names the transport that was lost and the time of the loss. Only a step from a live
// transport to offline writes it: a repeated offline or a regained route leaves the earlier text
// alone.
TEST_F(BugReportSignalsTest, LosingTheRouteKeepsTheLastErrorUntilTheNextLoss) {
  // The state at start is no change.
  EXPECT_EQ(value("transport.lastError"), std::nullopt);
  connect(on(ConnTransport::lan));
  EXPECT_EQ(value("transport.lastError"), std::nullopt);
  // Set before the route is lost, because the stamp is taken when the change arrives.
  timers->setWallClock(QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6, 789), Qt::UTC));
  connect(on(ConnTransport::offline));
  EXPECT_EQ(value("transport.lastError"), s("lan -> offline @ 2026-02-03T04:05:06.789Z"));
  connect(on(ConnTransport::offline));  // offline again: no new loss
  connect(on(ConnTransport::origin));
  EXPECT_EQ(value("transport.lastError"), s("lan -> offline @ 2026-02-03T04:05:06.789Z"));
  // One second on the virtual clock turns 04:05:06.789 into 04:05:07.789, which tells the second
  // loss from the first. The suffix comes from directFailed in the new offline state.
  timers->advance(1000);
  connect(on(ConnTransport::offline, true));
  EXPECT_EQ(value("transport.lastError"), s("origin -> offline @ 2026-02-03T04:05:07.789Z (p2p attempt failed)"));
}

// The steps build on one another: each starts from the value the step before it left. A read that
// throws leaves "2.4.1" in place, while a read that succeeds without a version clears it.
TEST_F(BugReportSignalsTest, TheBackendVersionFollowsTheActiveNas) {
  world.version = s("2.4.1");
  connect(on(ConnTransport::lan));
  EXPECT_EQ(value("backend.version"), s("2.4.1"));
  // Going offline reads nothing.
  connect(on(ConnTransport::offline));
  EXPECT_EQ(world.versionReads, 1);
  // A failed read keeps the value.
  world.versionFails = true;
  connect(on(ConnTransport::lan));
  EXPECT_EQ(value("backend.version"), s("2.4.1"));
  // An answer without "version".
  world.versionFails = false;
  world.version.reset();
  // The transport was already lan, so this also shows that a notification without a change of
  // transport reads the version again.
  connect(on(ConnTransport::lan));
  EXPECT_EQ(value("backend.version"), std::nullopt);
  // A read of the old NAS ending after a switch does not land on the new one.
  world.version = s("9.9.9");
  // The read started by the next connect() stops at this gate. Nothing notifies signals_ when the
  // NAS id then changes to "dev-2", so the result has to be checked against the current id when it
  // arrives.
  world.versionGate = Pending<void>::create();
  connect(on(ConnTransport::lan));
  world.nasId = s("dev-2");
  world.versionGate->set();
  test::drainEvents();
  EXPECT_EQ(value("backend.version"), std::nullopt);
  // Shows that the held read has ended, so the lacking value means a dropped result and not one
  // still on its way.
  EXPECT_EQ(signals_->refreshesRunning(), 0);
}

// Walks one object through two users, so an id left over from "user-a" would show up in the later
// checks.
TEST_F(BugReportSignalsTest, TheReporterIdFollowsSignInAndOut) {
  world.accessToken = token("user-a");
  setAuthenticated(true);
  EXPECT_EQ(value("auth.uid"), s("user-a"));
  EXPECT_EQ(signals_->reporterId(), s("user-a"));
  // Cleared at once, before any read.
  world.tokenGate = Pending<void>::create();
  setAuthenticated(false);
  EXPECT_EQ(value("auth.uid"), std::nullopt);
  world.tokenGate.reset();
  world.accessToken = token("user-b");
  setAuthenticated(true);
  EXPECT_EQ(value("auth.uid"), s("user-b"));
  // No token, or one that is no JSON web token: no id.
  setAuthenticated(false);
  // This text has no dot-separated parts, so there is no claims part to take an id from, even
  // though the user counts as signed in.
  world.accessToken = s("opaque-session-key");
  setAuthenticated(true);
  EXPECT_EQ(value("auth.uid"), std::nullopt);
}

TEST_F(BugReportSignalsTest, AReporterIdReadHeldPastASignOutDoesNotLand) {
  world.accessToken = token("user-a");
  world.tokenGate = Pending<void>::create();
  setAuthenticated(true);
  // Proves that the read is really in flight; without it the test would also pass if no read had
  // started.
  EXPECT_EQ(signals_->refreshesRunning(), 1);
  setAuthenticated(false);
  // The token in World is still that of "user-a", so the released read does deliver an id, and it
  // must be dropped because the user has signed out meanwhile.
  world.tokenGate->set();
  test::drainEvents();
  EXPECT_EQ(value("auth.uid"), std::nullopt);
  EXPECT_EQ(signals_->refreshesRunning(), 0);
}

// The cases share one object, so the last two also check that the time and result of an earlier
// case are cleared. In a tie the pair that comes first in the list wins: "a" and "b" both ran at
// 10:00, and the result is the "paused" of "a".
TEST_F(BugReportSignalsTest, TheLatestSyncRunWins) {
  const struct {
    const char* label;
    QList<SyncPair> pairs;
    std::optional<QString> runAt;
    std::optional<QString> result;
  } cases[] = {
      {"the 11:00 pair",
       {pair("a", "2026-01-05T10:00:00Z", SyncPairState::idle),
        pair("b", "2026-01-05T11:00:00Z", SyncPairState::error)},
       s("2026-01-05T11:00:00.000Z"),
       s("error")},
      {"a tie goes to the earlier",
       {pair("a", "2026-01-05T10:00:00Z", SyncPairState::paused), pair("b", "2026-01-05T10:00:00Z")},
       s("2026-01-05T10:00:00.000Z"),
       s("paused")},
      {"pairs that never ran are left out",
       {pair("a", std::nullopt, SyncPairState::error), pair("b", "2026-01-05T09:00:00Z", SyncPairState::syncing)},
       s("2026-01-05T09:00:00.000Z"),
       s("syncing")},
      {"no pair ran", {pair("a", std::nullopt)}, std::nullopt, std::nullopt},
      {"no pairs", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // No events are drained here, so both values must be in place when the call returns.
    signals_->syncPairsChanged(c.pairs);
    EXPECT_EQ(value("sync.lastRunAt"), c.runAt) << c.label;
    EXPECT_EQ(value("sync.lastResult"), c.result) << c.label;
  }
}

// The optional parts are independent of the state: a count of 0 is left out, and an idle pair with
// one conflict still reads "idle conflicts=1".
TEST(BugReportSyncResult, NamesTheStateThenTerminalThenConflicts) {
  SyncPair p = pair("a", "2026-01-05T10:00:00Z", SyncPairState::conflict);
  EXPECT_EQ(BugReportSignals::syncResultText(p), s("conflict"));
  p.terminal = true;
  p.conflictCount = 3;
  EXPECT_EQ(BugReportSignals::syncResultText(p), s("conflict terminal conflicts=3"));
  p.terminal = false;
  p.conflictCount = 1;
  p.state = SyncPairState::idle;
  EXPECT_EQ(BugReportSignals::syncResultText(p), s("idle conflicts=1"));
}

}  // namespace
}  // namespace lk
