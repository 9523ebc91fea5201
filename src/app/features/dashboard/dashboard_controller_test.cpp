/*
 * Drives the dashboard controller through loads, polling, connection changes and NAS switches
 * against in-memory fakes, with no network and no real time. Each fake answers from the fields of
 * one World and records its calls there, so a test scripts the world, builds the controller, lets
 * its work run and then checks both the state and the records. Posted work runs when the event
 * loop is drained, while polls, debounces and time limits move only when the virtual timers do.
 * Connection and drive changes reach the controller through callbacks it registered while it was
 * being built, so the initial connection has to be set before that.
 */
#include "features/dashboard/dashboard_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/api/api_exception.h"
#include "core/utils/pending.h"
#include "features/dashboard/dashboard_module.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A scripted world around the controller: the NAS list, each NAS's vitals (failing or
// held until released), the connection manager's profile and state, the account card.
struct World {
  test::VirtualTimerSource timers;
  QList<NasSummary> list;
  QSet<QString> failing;                                   // details fail
  // Looked up by NAS id when details are requested. The call is already counted by then, and the
  // entry must be in place before the request it should hold.
  QHash<QString, std::shared_ptr<Pending<>>> heldDetails;  // details wait for these
  QHash<QString, int> detailCalls;
  int listCalls = 0;

  std::optional<ConnectionProfile> profile;
  NasConnectionState connection;
  QSet<QString> unreachable;  // configure to these ends offline
  // One entry per configure call, in order; nullopt stands for a call without a profile.
  QList<std::optional<QString>> configured;

  std::optional<AccountCard> card;
  // Applies to cloud reads only, since a prefer-cache read always reports itself authoritative.
  bool cloudAuthoritative = true;
  std::shared_ptr<Pending<>> heldCloudCard;
  QList<bool> cardReads;  // prefer-cache flags
  QSet<QString> answeringUrls;

  PendingFocusNasId pendingFocus;
  // Every write of dashboardSelectedNasIdProvider; the disposal's write comes after
  // the test's world may be gone.
  std::shared_ptr<QStringList> selectedSlot = std::make_shared<QStringList>();
  QStringList tombstoneChecks;
  int published = 0;
  int syncs = 0;

  // Both lists keep the callbacks without their context object, so a callback stays here after its
  // controller is gone. A test that builds a second controller clears them first.
  std::vector<std::function<void()>> driveWatchers;
  std::vector<std::function<void()>> connectionWatchers;

  static NasSummary row(const QString& id, bool online = false, bool probed = false) {
    NasSummary r;
    r.id = id;
    r.name = QStringLiteral("Name of ") + id;
    r.online = online;
    r.probed = probed;
    return r;
  }
  static ConnectionProfile profileOf(const QString& id) {
    ConnectionProfile p;
    p.deviceId = id;
    p.deviceName = QStringLiteral("Name of ") + id;
    return p;
  }
  static CardNasEntry entry(const QString& id, const QString& ip) {
    CardNasEntry e;
    e.deviceId = id;
    e.name = QStringLiteral("Name of ") + id;
    e.lan.ips = {ip};
    e.lan.port = 8080;
    return e;
  }
  // Stores the state before calling the watchers, because they read it back through the
  // connectionState dep. The calls are synchronous, so their direct effects can be checked without
  // draining events.
  void setConnection(NasConnectionState state) {
    connection = std::move(state);
    for (auto& watcher : connectionWatchers) watcher();
  }
  void driveEvent() {
    for (auto& watcher : driveWatchers) watcher();
  }
};

// The fakes are free coroutines that take the world as a parameter, since parameters are copied
// into the coroutine frame. Captures of a coroutine lambda would stay in the lambda object, which
// may be gone when the coroutine resumes.
QCoro::Task<QList<NasSummary>> listOf(World* w) {
  ++w->listCalls;
  co_return QList<NasSummary>(w->list);
}

QCoro::Task<NasDetails> detailsOf(World* w, QString id) {
  ++w->detailCalls[id];
  // The local shared_ptr keeps the Pending alive while this waits. The failing set is read only
  // after the release, so a test can still decide the outcome of a held call.
  if (auto held = w->heldDetails.value(id)) co_await *held;
  if (w->failing.contains(id)) throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("down"));
  NasDetails d;
  // Marks the sample with its NAS id, so vitals can be told apart.
  d.vitals.uptimeText = id;
  co_return d;
}

// Only a cloud read waits on heldCloudCard; a prefer-cache read returns at once. The card is
// copied after the wait, so it is the one set at release time.
QCoro::Task<CardReadResult> cardOf(World* w, bool preferCache) {
  w->cardReads.append(preferCache);
  if (!preferCache && w->heldCloudCard) co_await *w->heldCloudCard;
  CardReadResult r;
  r.authoritative = preferCache || w->cloudAuthoritative;
  r.card = w->card;
  co_return r;
}

// Stores the new profile even when the NAS is unreachable: the target becomes the active NAS
// first, and only the state left without transport and URL tells of the failure. The controller
// has to configure the old profile again to get back.
QCoro::Task<void> configureIn(World* w, std::optional<ConnectionProfile> p) {
  w->configured.append(p ? std::optional<QString>(p->deviceId) : std::nullopt);
  w->profile = p;
  NasConnectionState s;
  if (p && !w->unreachable.contains(p->deviceId)) {
    s.transport = ConnTransport::lan;
    s.baseUrl = QStringLiteral("http://127.0.0.1:1");
  }
  // The watchers run inside the configure call, before its caller resumes, so the controller sees
  // the new connection state while its switch is still in progress.
  w->setConnection(s);
  co_return;
}

QCoro::Task<bool> probeIn(World* w, QString url) { co_return w->answeringUrls.contains(url); }
QCoro::Task<void> syncIn(World* w) {
  ++w->syncs;
  co_return;
}
QCoro::Task<QList<FileEntry>> noFiles() { co_return QList<FileEntry>(); }
QCoro::Task<void> nothing() { co_return; }

class DashboardControllerTest : public ::testing::Test {
protected:
  // Leaves resetP2pCooldowns, tickNonActive and the background services empty, so the controller
  // has to work without them. The lambdas hold a raw pointer to w_, which outlives a controller
  // kept in a test body's local variable.
  std::unique_ptr<DashboardController> build() {
    World* w = &w_;
    DashboardController::Deps d;
    d.timers = &w->timers;
    d.getNasList = [w] { return listOf(w); };
    d.getDetails = [w](QString id) { return detailsOf(w, std::move(id)); };
    d.listRecentFiles = [] { return noFiles(); };
    d.currentProfile = [w] { return w->profile; };
    d.connectionState = [w] { return w->connection; };
    d.configure = [w](std::optional<ConnectionProfile> p) { return configureIn(w, std::move(p)); };
    d.reconnect = [] { return nothing(); };
    d.watchConnectionState = [w](QObject*, std::function<void()> fn) { w->connectionWatchers.push_back(fn); };
    d.watchDriveEvents = [w](QObject*, std::function<void()> fn) { w->driveWatchers.push_back(fn); };
    d.setSelectedNasId = [slot = w->selectedSlot](const QString& id) { slot->append(id); };
    d.readCard = [w](bool preferCache) { return cardOf(w, preferCache); };
    d.identityProbe = [w](QString url, QString) { return probeIn(w, std::move(url)); };
    d.syncFromNasSession = [w] { return syncIn(w); };
    d.pendingFocus = &w->pendingFocus;
    d.publishState = [w](const DashboardState&) { ++w->published; };
    d.checkTombstoneById = [w](const QString& id) { w->tombstoneChecks.append(id); };
    return std::make_unique<DashboardController>(std::move(d));
  }
  // Lets posted calls and the load run; advances no time.
  void settle() { test::drainEvents(); }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), w_.timers);
  }
  // Sets the fields without calling the watchers. It describes the connection the controller finds
  // when built; use setConnection for a change afterwards.
  void connectTo(const QString& id) {
    w_.profile = World::profileOf(id);
    w_.connection.transport = ConnTransport::lan;
    w_.connection.baseUrl = QStringLiteral("http://127.0.0.1:1");
  }
  // The reference points into the controller's current state, so use it before anything changes
  // that state. An unknown id records a test failure and yields a blank row, so the test carries
  // on instead of reading past the list.
  const NasSummary& rowOf(const DashboardController& c, const QString& id) {
    for (const NasSummary& r : c.state().nasList)
      if (r.id == id) return r;
    static NasSummary none;
    ADD_FAILURE() << "no row " << id.toStdString();
    return none;
  }

  World w_;
};

// The active NAS is second in the list, so picking the first row would fail here. Details calls
// add up as one from the load, one as polling starts, then one at 5000 ms and one at 10000 ms,
// which also gives the four history samples.
TEST_F(DashboardControllerTest, LoadSelectsTheActiveNasThenPollsEveryFiveSeconds) {
  w_.list = {World::row("a"), World::row("b")};
  connectTo("b");
  auto c = build();
  settle();
  EXPECT_FALSE(c->state().isLoading);
  EXPECT_EQ(c->state().selectedNasId, "b");
  EXPECT_TRUE(rowOf(*c, "b").online);
  EXPECT_TRUE(rowOf(*c, "b").probed);
  EXPECT_EQ(c->state().vitalsHistory.value("b").size(), 1);
  EXPECT_FALSE(c->state().recentFilesLoading);
  // Compares the whole record, so a second write of the same id would fail too.
  EXPECT_EQ(*w_.selectedSlot, QStringList{"b"});

  c->startPolling();
  settle();
  EXPECT_EQ(w_.detailCalls["b"], 2);  // a tick at once
  w_.timers.advance(4999);
  EXPECT_EQ(w_.detailCalls["b"], 2);
  w_.timers.advance(1);
  EXPECT_EQ(w_.detailCalls["b"], 3);
  w_.timers.advance(5000);
  EXPECT_EQ(w_.detailCalls["b"], 4);
  c->stopPolling();
  w_.timers.advance(20000);
  EXPECT_EQ(w_.detailCalls["b"], 4);
  EXPECT_EQ(c->state().vitalsHistory.value("b").size(), 4);
}

// Events come at 0, 1000 and 2000 ms and each restarts the two-second wait. The loop ends at 3000
// ms, so 999 ms more reaches 3999 without a tick, and the next millisecond gives the single tick
// at 4000. Polling is never started, so no other tick can mix in.
TEST_F(DashboardControllerTest, DriveEventsOneSecondApartTickOnceTwoSecondsAfterTheLast) {
  w_.list = {World::row("a")};
  connectTo("a");
  auto c = build();
  settle();
  const int before = w_.detailCalls["a"];
  for (int i = 0; i < 3; ++i) {
    w_.driveEvent();
    w_.timers.advance(1000);
  }
  EXPECT_EQ(w_.detailCalls["a"], before);
  w_.timers.advance(999);
  EXPECT_EQ(w_.detailCalls["a"], before);
  w_.timers.advance(1);
  EXPECT_EQ(w_.detailCalls["a"], before + 1);
  w_.timers.advance(10000);
  EXPECT_EQ(w_.detailCalls["a"], before + 1);
}

TEST_F(DashboardControllerTest, FailedDetailsMarkOfflineAtLoadAndOnTheSecondPollingFailure) {
  w_.list = {World::row("a")};
  connectTo("a");
  w_.failing = {"a"};
  auto c = build();
  settle();
  EXPECT_FALSE(rowOf(*c, "a").online);  // a failed load: at once
  EXPECT_TRUE(rowOf(*c, "a").probed);
  EXPECT_EQ(w_.tombstoneChecks, QStringList{"a"});
  run(c->tick());  // already counts as the second
  EXPECT_EQ(w_.tombstoneChecks, (QStringList{"a", "a"}));

  // A success restarts the failure count. The next failure leaves the row online and asks for no
  // tombstone check; the one after it does both, taking the checks from two to three.
  w_.failing.clear();
  run(c->tick());
  EXPECT_TRUE(rowOf(*c, "a").online);
  w_.failing = {"a"};
  run(c->tick());
  EXPECT_TRUE(rowOf(*c, "a").online);  // one failure after a success
  EXPECT_EQ(w_.tombstoneChecks.size(), 2);
  run(c->tick());
  EXPECT_FALSE(rowOf(*c, "a").online);
  EXPECT_EQ(w_.tombstoneChecks.size(), 3);
}

TEST_F(DashboardControllerTest, RouteLostMarksOfflineAndRegainedTicksOnceWithoutALoad) {
  w_.list = {World::row("a")};
  connectTo("a");
  auto c = build();
  settle();
  const int lists = w_.listCalls;
  const int details = w_.detailCalls["a"];
  // The row goes offline inside this call, with no event drain or failed poll needed.
  w_.setConnection(NasConnectionState::offline());
  EXPECT_FALSE(rowOf(*c, "a").online);
  EXPECT_EQ(w_.tombstoneChecks, QStringList{"a"});
  NasConnectionState back;
  back.transport = ConnTransport::lan;
  back.baseUrl = QStringLiteral("http://127.0.0.1:1");
  w_.setConnection(back);
  // The tick after the route returns needs the event loop, unlike the offline mark above. One more
  // details call and an unchanged list count show that it was a tick and not a load.
  settle();
  EXPECT_EQ(w_.detailCalls["a"], details + 1);
  EXPECT_EQ(w_.listCalls, lists);
  EXPECT_TRUE(rowOf(*c, "a").online);
  EXPECT_TRUE(w_.cardReads.isEmpty());
}

TEST_F(DashboardControllerTest, RecoveryShowsAttentionUntilTheFoldClearsIt) {
  w_.list = {World::row("a")};
  connectTo("a");
  w_.failing = {"a"};
  auto c = build();
  settle();
  // Copies the live connection so that transport and URL stay the same and the recovery is the
  // only difference.
  NasConnectionState degraded = w_.connection;
  degraded.recovery = NasRecovery{};
  degraded.recovery->kind = QStringLiteral("db_repair");
  w_.setConnection(degraded);
  EXPECT_TRUE(rowOf(*c, "a").online);
  EXPECT_TRUE(rowOf(*c, "a").needsAttention);
  // Two failing ticks, because a second failure in a row is what marks a row offline outside
  // recovery.
  run(c->tick());
  run(c->tick());  // failing vitals: still attention, the overlay keeps it
  EXPECT_TRUE(rowOf(*c, "a").online);
  EXPECT_TRUE(rowOf(*c, "a").needsAttention);

  const int published = w_.published;
  NasConnectionState same = degraded;
  same.verifying = true;  // neither recovery nor URL changed: no fold
  w_.setConnection(same);
  EXPECT_EQ(w_.published, published);

  NasConnectionState healthy = degraded;
  healthy.recovery.reset();
  w_.setConnection(healthy);
  EXPECT_FALSE(rowOf(*c, "a").needsAttention);
}

// Walks one list through the fold: no recovery leaves it equal, recovery on b replaces that row,
// the same recovery again changes nothing, and its end clears the mark. The flag starts out true
// to prove that the fold also writes false.
TEST_F(DashboardControllerTest, TheFoldReportsWhetherItChangedARow) {
  const QList<NasSummary> list = {World::row("a", true, true), World::row("b")};
  bool changed = true;
  const QList<NasSummary> same = DashboardController::foldRecovery(list, QString("a"), false, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(same, list);
  const QList<NasSummary> folded = DashboardController::foldRecovery(list, QString("b"), true, &changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(folded[1].online && folded[1].probed && folded[1].needsAttention);
  DashboardController::foldRecovery(folded, QString("b"), true, &changed);
  EXPECT_FALSE(changed);
  const QList<NasSummary> cleared = DashboardController::foldRecovery(folded, QString("b"), false, &changed);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(cleared[1].needsAttention);
}

// Samples are numbered 0 to 60 and the history holds 60, so sample 0 falls out and 1 becomes the
// oldest.
TEST_F(DashboardControllerTest, TheSixtyFirstSampleDropsTheFirst) {
  QHash<QString, QList<SystemVitals>> history;
  for (int i = 0; i < 61; ++i) {
    SystemVitals v;
    v.uptimeText = QString::number(i);
    history = DashboardController::appendVitalsHistory("a", v, std::move(history));
  }
  ASSERT_EQ(history.value("a").size(), 60);
  EXPECT_EQ(history.value("a").first().uptimeText, "1");
  EXPECT_EQ(history.value("a").last().uptimeText, "60");
}

TEST_F(DashboardControllerTest, PendingFocusIsTakenWhetherOrNotARowHasIt) {
  struct Case {
    QString pending;
    QString selected;
  };
  // With "zz" no row matches, so the selection falls back to the active NAS, yet the pending id is
  // still used up and cannot take effect on a later load.
  for (const Case& k : {Case{"b", "b"}, Case{"zz", "a"}}) {
    w_.driveWatchers.clear();
    w_.connectionWatchers.clear();
    w_.list = {World::row("a"), World::row("b")};
    connectTo("a");
    w_.pendingFocus.set(k.pending);
    auto c = build();
    settle();
    EXPECT_EQ(c->state().selectedNasId, k.selected) << k.pending.toStdString();
    EXPECT_FALSE(w_.pendingFocus.value().has_value());
  }
}

// The steps share one controller and build on each other: the rows, the active NAS and the
// configured list carry over, so their order matters.
TEST_F(DashboardControllerTest, SwitchingTable) {
  // The active NAS: nothing configured.
  w_.list = {World::row("a", true, true), World::row("b"), World::row("c")};
  connectTo("a");
  w_.card = AccountCard{};
  // Each NAS gets its own loopback address, so answeringUrls can let one answer while the others
  // stay silent.
  w_.card->nases = {World::entry("a", "127.0.0.2"), World::entry("b", "127.0.0.3"), World::entry("c", "127.0.0.4")};
  auto c = build();
  settle();
  run(c->selectNas("a"));
  EXPECT_TRUE(w_.configured.isEmpty());

  // An unprobed NAS that answers no identity probe: no configure, no error.
  run(c->selectNas("b"));
  EXPECT_TRUE(w_.configured.isEmpty());
  EXPECT_FALSE(c->state().switchError.has_value());
  EXPECT_EQ(w_.profile->deviceId, "a");

  // It answers but is unreachable: back on the previous NAS with the text.
  w_.answeringUrls = {"http://127.0.0.3:8080"};
  w_.unreachable = {"b"};
  run(c->selectNas("b"));
  EXPECT_EQ(w_.configured, (QList<std::optional<QString>>{QString("b"), QString("a")}));
  EXPECT_EQ(c->state().switchError, "Could not connect to Name of b. Reconnected to your previous NAS.");
  // Neither the failed switch nor the way back runs the sign-in sync.
  EXPECT_EQ(w_.syncs, 0);
  c->dismissSwitchError();
  EXPECT_FALSE(c->state().switchError.has_value());

  // The failed switch left that row offline, and a probed offline row stays put.
  w_.unreachable.clear();
  run(c->selectNas("b"));
  EXPECT_EQ(w_.configured.size(), 2);

  // Reachable: switched, and the sign-in follows.
  w_.answeringUrls.insert("http://127.0.0.4:8080");
  run(c->selectNas("c"));
  EXPECT_EQ(w_.profile->deviceId, "c");
  EXPECT_EQ(w_.syncs, 1);
  EXPECT_FALSE(c->state().switchError.has_value());
}

TEST_F(DashboardControllerTest, ACardReadHeldPastTwoSecondsFallsBackToTheCache) {
  w_.list = {World::row("a", true, true), World::row("b", true, true)};
  connectTo("a");
  w_.card = AccountCard{};
  w_.card->nases = {World::entry("b", "127.0.0.3")};
  w_.heldCloudCard = Pending<>::create();
  auto c = build();
  settle();
  auto task = c->selectNas("b");
  // The task has already run up to the held cloud read. Passing the 2000 ms limit makes it give up
  // on that read and ask again with prefer-cache, hence the flags false, then true.
  w_.timers.advance(3000);
  settle();
  EXPECT_EQ(w_.cardReads, (QList<bool>{false, true}));
  // Checked before the cloud read is released, so the switch cannot have waited for it.
  EXPECT_EQ(w_.profile->deviceId, "b");
  w_.heldCloudCard->set();
  run(std::move(task));
  // The held read ends while the world it reads is still there.
  settle();
}

TEST_F(DashboardControllerTest, KnownDetailsNeedNoLoadingMark) {
  w_.list = {World::row("a", true, true)};
  connectTo("a");
  auto c = build();
  settle();
  int loadingMarks = 0;
  // Adds isLoading as 0 or 1 at each state change. It is connected after the load has settled, so
  // only marks made by the selection count.
  QObject::connect(c.get(), &DashboardController::stateChanged, [&] { loadingMarks += c->state().isLoading; });
  run(c->selectNas("a"));
  EXPECT_EQ(loadingMarks, 0);
}

TEST_F(DashboardControllerTest, ASelectionMadeWhileTheLoadWaitsSurvivesIt) {
  w_.list = {World::row("a"), World::row("b", true, true)};
  connectTo("a");
  // Set before build() so that the load itself stalls on the details of a, leaving a window in
  // which b can be selected.
  w_.heldDetails.insert("a", Pending<>::create());
  auto c = build();
  settle();
  w_.card = AccountCard{};
  w_.card->nases = {World::entry("b", "127.0.0.3")};
  run(c->selectNas("b"));
  EXPECT_EQ(c->state().selectedNasId, "b");
  w_.heldDetails.value("a")->set();
  settle();
  EXPECT_EQ(c->state().selectedNasId, "b");
  // The late load still stores what it fetched; only its choice of selection gives way.
  EXPECT_TRUE(c->state().details.contains("a"));
  EXPECT_TRUE(c->state().details.contains("b"));
}

// The mirrored id lives outside the controller, so disposal has to write an empty one or the old
// selection would linger. The record is read after a drain, so a posted write counts too.
TEST_F(DashboardControllerTest, DisposalEmptiesTheMirroredSelection) {
  w_.list = {World::row("a")};
  connectTo("a");
  auto c = build();
  settle();
  c.reset();
  settle();
  EXPECT_EQ(*w_.selectedSlot, (QStringList{"a", ""}));
}

TEST(DashboardModuleTest, AnotherCloudUserDisposesTheController) {
  // Declared before the module and so destroyed after it, as the controller needs its timers to
  // outlive it.
  test::VirtualTimerSource timers;
  DashboardDeps deps;
  deps.timers = &timers;
  DashboardModule module(std::move(deps));
  module.cloudUserChanged("u1");
  DashboardController* first = &module.dashboardController();
  module.cloudUserChanged("u1");
  EXPECT_EQ(module.dashboardControllerIfMade(), first);
  module.cloudUserChanged("u2");
  EXPECT_EQ(module.dashboardControllerIfMade(), nullptr);
  // Makes a controller again, since without one the null check after signing out would prove
  // nothing.
  module.dashboardController();
  module.cloudUserChanged("");  // signed out
  EXPECT_EQ(module.dashboardControllerIfMade(), nullptr);
  // The test's only event drain comes after both controllers are disposed, so anything they left
  // queued has to cope with their absence.
  test::drainEvents();
}

}  // namespace
}  // namespace lk
