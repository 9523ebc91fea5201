// The dashboard's background pass over the real account-card store and tombstone
// checker at the fake cloud, the real rediscovery over a scripted mDNS, a scripted
// data plane and a recording notifier, on virtual time.

#include "features/dashboard/dashboard_background_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/account/account_card_test_fixture.h"
#include "core/account/tombstones.h"
#include "core/api/api_exception.h"
#include "core/network/fake_mdns_client.h"
#include "core/network/mdns_scanner.h"
#include "core/network/nas_rediscovery.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/dashboard_repository.h"
#include "support/recording_local_notifier.h"

namespace lk {
namespace {

using test::nasEntry;

QCoro::Task<QList<FileEntry>> noFiles() { co_return QList<FileEntry>(); }
QCoro::Task<ClientLink> noLink() { co_return ClientLink::other; }
QCoro::Task<void> nothing() { co_return; }

// What the scripted data plane answers for one NAS.
enum class Session { unreachable, answersWithoutSignIn, signedIn, raises };

class BackgroundProbeTest : public test::CardStoreFixture {
protected:
  void SetUp() override {
    CardStoreFixture::SetUp();
    checker = std::make_unique<TombstoneChecker>(client);
    CardNasEntry a = nasEntry("nas-a", "owner");
    CardNasEntry t = nasEntry("nas-t");
    t.name = QStringLiteral("Attic");
    t.tombstoneKind = QStringLiteral("reset");
    CardNasEntry c = nasEntry("nas-c");
    c.name = QStringLiteral("Cellar");
    c.registryKey = QStringLiteral("reg-c");
    c.lan.ips = {QStringLiteral("192.0.2.30"), QStringLiteral("192.0.2.31")};
    c.lan.port = 17070;
    c.cloudflare.enabled = true;
    c.cloudflare.url = QStringLiteral("https://cellar.example");
    card.nases = {a, t, c};
    card.activeDeviceId = QStringLiteral("nas-a");
    putCloudCard(card);
    active->deviceId = QStringLiteral("nas-a");
  }
  void TearDown() override {
    controller.reset();
    // A rediscovery the pass started outlives the controller: its mDNS windows end on
    // the virtual clock, so that no scan is left suspended when the fixture goes.
    timers.advance(10000);
    settle();
    // A card write nobody waits for may still be on the wire: it ends before the
    // timers its client runs on.
    cloud.server().clearFaults();
    cloud.server().release("PUT", "/v1/account-card");
    settle();
  }

  DashboardController& make() {
    controller.reset();
    DashboardController::Deps d;
    d.timers = &timers;
    d.getNasList = [this] { return nasList(); };
    d.getDetails = [this](QString) { return details(); };
    d.listRecentFiles = [] { return noFiles(); };
    d.currentProfile = [this]() -> std::optional<ConnectionProfile> { return active; };
    d.connectionState = [] { return NasConnectionState(); };
    d.configure = [this](std::optional<ConnectionProfile> p) {
      configured.append(p ? p->deviceId : QStringLiteral("none"));
      active = p;
      return nothing();
    };
    d.readCard = [this](bool preferCache) { return store->readDetailed(preferCache); };
    d.watchDeviceOnline = [this](QObject*, std::function<void(bool)> fn) { onlineWatchers.push_back(fn); };
    DashboardBackgroundDeps& b = d.background;
    b.ensureSession = [this](CardNasEntry entry) { return session(std::move(entry)); };
    b.invalidateSession = [this](const QString& id) { invalidated.append(id); };
    b.beginForget = [this](const QString& id) { forgotten.append(id); };
    b.purgeNas = [this](QString id) {
      purged.append(id);
      return nothing();
    };
    b.rediscover = [this](QString id, int port, std::function<QCoro::Task<bool>(NasDevice)> verify, QStringList hosts) {
      return rediscovery.rediscover(std::move(id), port, std::move(verify), std::move(hosts));
    };
    b.healthProbe = [this](QString url) { return health(std::move(url)); };
    b.checkTombstone = [this](QString key) { return checker->check(std::move(key)); };
    b.notifiedStore = [this] { return marks; };
    b.notifier = [this]() -> LocalNotifier* { return &notifier; };
    b.upsertNas = [this](CardNasEntry entry, bool makeActive) {
      return store->upsertNas(std::move(entry), makeActive);
    };
    b.removeNas = [this](QString id) { return store->removeNas(std::move(id)); };
    b.clearActiveTokens = [this] {
      cleared.append(QStringLiteral("tokens"));
      return nothing();
    };
    b.clearCachedProfile = [this] {
      cleared.append(QStringLiteral("profile"));
      return nothing();
    };
    b.invalidateAccountCard = [this] { ++cardInvalidations; };
    controller = std::make_unique<DashboardController>(std::move(d));
    EXPECT_TRUE(test::waitUntil([&] { return !controller->state().isLoading; }));
    settle();
    return *controller;
  }

  QCoro::Task<QList<NasSummary>> nasList() {
    auto read = co_await store->readDetailed(false);
    co_return read.card ? DashboardRepository::rowsFromCard(*read.card, false) : QList<NasSummary>();
  }
  QCoro::Task<NasDetails> details() {
    NasDetails d;
    d.vitals.uptimeText = QStringLiteral("up");
    co_return d;
  }
  QCoro::Task<NasPlaneResult> session(CardNasEntry entry) {
    ++sessions[entry.deviceId];
    NasPlaneResult r;
    const Session how = answers.value(entry.deviceId, Session::unreachable);
    if (how == Session::raises) throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("cut"));
    r.ok = how != Session::unreachable;
    r.transport = ConnTransport::cloudflare;
    co_return r;
  }
  QCoro::Task<bool> health(QString url) {
    healthAsked.append(url);
    co_return true;
  }

  // Runs the event loop until the fakes are quiet and no unawaited work is left to
  // start (the rediscovery's mDNS windows run on virtual time: advance() ends them).
  void settle() {
    for (int i = 0; i < 3; ++i) {
      test::drainEvents();
      ASSERT_TRUE(test::waitUntil([] { return fakes::activeExchanges() == 0; }));
    }
    test::drainEvents();
  }
  void tick() {
    run(controller->tick());
    settle();
  }
  void at(qint64 second) {
    const qint64 now = timers.now().toMSecsSinceEpoch() - start.toMSecsSinceEpoch();
    ASSERT_GE(second * 1000, now);
    timers.advance(second * 1000 - now);
    settle();
  }
  // Unawaited work that talks to the cloud ends when it ends.
  bool eventually(const std::function<bool()>& pred) {
    return test::waitUntil([&] {
      test::drainEvents();
      return pred();
    });
  }
  int scans() const { return script->starts; }
  std::optional<NasSummary> row(const QString& id) const {
    for (const NasSummary& r : controller->state().nasList)
      if (r.id == id) return r;
    return std::nullopt;
  }
  void announce(const QString& id, const QString& address, quint16 port) {
    const QString service = QString::fromLatin1(MdnsScanner::kServiceType);
    const QString full = QStringLiteral("cellar._larkspen._tcp.local");
    const QString host = QStringLiteral("cellar-host.local");
    script->add({service, MdnsRecordType::PTR, full, 0, {}, {}});
    script->add({full, MdnsRecordType::SRV, host, port, {}, {}});
    script->add({full, MdnsRecordType::TXT, {}, 0, QStringLiteral("device_id=") + id, {}});
    script->add({host, MdnsRecordType::A, {}, 0, {}, address});
  }
  int tombstoneAsks(const char* key) {
    return cloud.server().requestCount("GET", std::string("/v1/registry/") + key + "/tombstone");
  }

  QDateTime start = timers.now();
  AccountCard card;
  std::optional<ConnectionProfile> active = ConnectionProfile();
  QHash<QString, Session> answers;
  QHash<QString, int> sessions;
  QStringList invalidated, forgotten, purged, configured, cleared, healthAsked;
  int cardInvalidations = 0;
  std::vector<std::function<void(bool)>> onlineWatchers;
  std::shared_ptr<FakeMdnsClient::Script> script = std::make_shared<FakeMdnsClient::Script>();
  MdnsScanner scanner{FakeMdnsClient::factory(timers, script)};
  NasRediscovery rediscovery{
      NasRediscovery::Sources{[this] { return scanner.scan(); }, [] { return noLink(); }, {}, {}}};
  std::unique_ptr<TombstoneChecker> checker;  // over the fixture's client, made in SetUp
  std::shared_ptr<SecureTombstoneNotifiedStore> marks = std::make_shared<SecureTombstoneNotifiedStore>(storage);
  test::RecordingLocalNotifier notifier;
  std::unique_ptr<DashboardController> controller;
};

TEST_F(BackgroundProbeTest, EachPassChecksOnlyTheThirdAndTheRemovedOneIsNoticedOnce) {
  answers[QStringLiteral("nas-c")] = Session::answersWithoutSignIn;
  make();
  tick();
  tick();
  EXPECT_EQ(sessions.keys(), QStringList{"nas-c"});
  EXPECT_EQ(sessions.value(QStringLiteral("nas-c")), 3);  // the load's pass and two ticks
  const std::optional<NasSummary> c = row(QStringLiteral("nas-c"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->online && c->probed);
  EXPECT_EQ(c->transport, ConnTransport::cloudflare);
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "NAS removed");
  EXPECT_EQ(notifier.shown[0].body, QStringLiteral("\"Attic\" was factory-reset — all accounts removed."));
  EXPECT_EQ(notifier.shown[0].channel, LocalNotificationChannel::serverPush);
  EXPECT_EQ(notifier.shown[0].route, std::nullopt);
  EXPECT_TRUE(run(marks->wasNotified(QStringLiteral("nas-t"))));

  // A new controller (or a restart over the same storage) shows none.
  make();
  tick();
  EXPECT_EQ(notifier.shown.size(), 1u);
  // After another owner signed in (the marks are wiped), it may show again.
  run(marks->clearAll());
  make();
  EXPECT_EQ(notifier.shown.size(), 2u);
}

TEST_F(BackgroundProbeTest, AFailingNasGoesOfflineFromTheSecondFailureAndIsLookedForOnSchedule) {
  make();  // the load's pass: failure 1, rediscovery at 0 s
  EXPECT_EQ(sessions.value(QStringLiteral("nas-c")), 1);
  EXPECT_FALSE(row(QStringLiteral("nas-c"))->probed);  // one failure leaves the row
  EXPECT_EQ(scans(), 1);
  at(5);
  tick();
  EXPECT_TRUE(row(QStringLiteral("nas-c"))->probed);
  EXPECT_FALSE(row(QStringLiteral("nas-c"))->online);
  // Every tick fails; a rediscovery at the first tick after each pause.
  const struct {
    qint64 second;
    int scans;
  } ticks[] = {{10, 1},  {29, 1},   {30, 2},   {35, 2},   {85, 2},   {90, 3},  {385, 3},
               {390, 4}, {1285, 4}, {1290, 5}, {2185, 5}, {2190, 6}, {3090, 7}};
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.second);
    at(t.second);
    tick();
    EXPECT_EQ(scans(), t.scans);
  }
  // An answer clears the schedule: the next failure looks at once.
  answers[QStringLiteral("nas-c")] = Session::answersWithoutSignIn;
  tick();
  EXPECT_TRUE(row(QStringLiteral("nas-c"))->online);
  answers[QStringLiteral("nas-c")] = Session::unreachable;
  tick();
  EXPECT_EQ(scans(), 8);
  EXPECT_TRUE(row(QStringLiteral("nas-c"))->online);  // one failure again
  // The network coming back clears every schedule and count.
  for (auto& fn : onlineWatchers) fn(false);
  tick();
  EXPECT_EQ(scans(), 8);
  EXPECT_FALSE(row(QStringLiteral("nas-c"))->online);
  for (auto& fn : onlineWatchers) fn(true);
  tick();
  EXPECT_EQ(scans(), 9);
  // A raised error drops the session and counts, but looks for nothing.
  answers[QStringLiteral("nas-c")] = Session::raises;
  tick();
  tick();
  EXPECT_EQ(scans(), 9);
  EXPECT_EQ(invalidated, (QStringList{"nas-c", "nas-c"}));
  EXPECT_FALSE(row(QStringLiteral("nas-c"))->online);
}

TEST_F(BackgroundProbeTest, RediscoveryAtANewAddressWritesTheCardAndTurnsTheRowOnline) {
  announce(QStringLiteral("nas-c"), QStringLiteral("192.0.2.31"), 17071);
  make();
  at(2);  // the mDNS windows
  EXPECT_EQ(healthAsked, QStringList{"http://192.0.2.31:17071"});
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return row(QStringLiteral("nas-c"))->online;
  }));
  const std::optional<AccountCard> written = cloudCard();
  ASSERT_TRUE(written);
  const CardNasEntry* c = written->find(QStringLiteral("nas-c"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->lan.ips, (QStringList{"192.0.2.31", "192.0.2.30"}));
  EXPECT_EQ(c->lan.port, 17071);
  EXPECT_TRUE(c->lan.healthy);
  EXPECT_EQ(c->name, "Cellar");  // mDNS gives no name
  EXPECT_TRUE(c->cloudflare.enabled);
  EXPECT_EQ(c->cloudflare.url, "https://cellar.example");
  EXPECT_EQ(c->registryKey, QStringLiteral("reg-c"));
  EXPECT_GE(c->lastSeen, CardTime(start));
  EXPECT_LE(c->lastSeen, CardTime(timers.now()));
  EXPECT_TRUE(row(QStringLiteral("nas-c"))->online);
  // Found: the schedule is gone, the next failure looks again at once.
  tick();
  EXPECT_EQ(scans(), 2);
}

TEST_F(BackgroundProbeTest, ALoadBetweenRediscoveryAndItsWriteKeepsTheRowAsTheLoadLeftIt) {
  announce(QStringLiteral("nas-c"), QStringLiteral("192.0.2.31"), 17071);
  make();  // the load's pass fails once and starts the rediscovery
  cloud.server().setFault("PUT", "/v1/account-card", fakes::Fault{.hold = true});
  timers.advance(2000);  // the mDNS windows end: found, its write parks at the cloud
  ASSERT_TRUE(eventually([&] { return cloud.server().heldCount("PUT", "/v1/account-card") == 1; }));
  // A load meanwhile; its own rediscovery finds nothing.
  script->answers.clear();
  test::Started<void> load(controller->refresh());
  ASSERT_TRUE(eventually([&] { return load.done(); }));
  load.result();
  ASSERT_TRUE(row(QStringLiteral("nas-c")));
  EXPECT_FALSE(row(QStringLiteral("nas-c"))->online);
  cloud.server().clearFaults();
  EXPECT_EQ(cloud.server().release("PUT", "/v1/account-card"), 1);
  ASSERT_TRUE(eventually([&] {
    const std::optional<AccountCard> written = cloudCard();
    const CardNasEntry* c = written ? written->find(QStringLiteral("nas-c")) : nullptr;
    return c && c->lan.port == 17071;
  }));
  settle();
  EXPECT_FALSE(row(QStringLiteral("nas-c"))->online);
}

TEST_F(BackgroundProbeTest, TombstonesAreAskedOnceWithAKeyWrittenMarkedAndNoticed) {
  cloud.withState([](fakes::CloudState& s) { s.tombstones["reg-c"] = {{"kind", "reset"}, {"device_name", "Studio"}}; });
  make();
  ASSERT_TRUE(eventually([&] { return notifier.shown.size() == 2; }));
  settle();
  const std::optional<AccountCard> written = cloudCard();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find(QStringLiteral("nas-c"))->tombstoneKind, QStringLiteral("reset"));
  EXPECT_EQ(row(QStringLiteral("nas-c"))->tombstoneKind, QStringLiteral("reset"));
  ASSERT_EQ(notifier.shown.size(), 2u);  // Attic's, then Studio's
  EXPECT_EQ(notifier.shown[1].body, QStringLiteral("\"Studio\" was factory-reset — all accounts removed."));
  EXPECT_EQ(notifier.shown[1].channel, LocalNotificationChannel::serverPush);
  EXPECT_EQ(tombstoneAsks("reg-c"), 1);
  // Now removed on the card: not checked, not asked again.
  const int before = sessions.value(QStringLiteral("nas-c"));
  tick();
  EXPECT_EQ(sessions.value(QStringLiteral("nas-c")), before);
  EXPECT_EQ(tombstoneAsks("reg-c"), 1);
  EXPECT_EQ(notifier.shown.size(), 2u);
}

TEST_F(BackgroundProbeTest, AliveOrKeylessNasAreNotAskedAgainAndOtherKindsReadAsUninstalled) {
  card.nases[2].registryKey = std::nullopt;
  CardNasEntry d = nasEntry("nas-d");
  d.name = QStringLiteral("Den");
  d.registryKey = QStringLiteral("reg-d");
  card.nases.append(d);
  putCloudCard(card);
  make();
  ASSERT_TRUE(eventually([&] { return tombstoneAsks("reg-d") == 1; }));
  at(5);
  tick();
  tick();
  settle();
  EXPECT_EQ(tombstoneAsks("reg-d"), 1);  // alive: once per controller
  EXPECT_EQ(tombstoneAsks("reg-c"), 0);
  make();
  EXPECT_TRUE(eventually([&] { return tombstoneAsks("reg-d") == 2; }));  // a new controller asks again

  cloud.withState([](fakes::CloudState& s) { s.tombstones["reg-d"] = {{"kind", "uninstall"}}; });
  make();
  ASSERT_TRUE(eventually([&] { return notifier.shown.size() == 2; }));
  EXPECT_EQ(notifier.shown[1].body, QStringLiteral("\"Den\" was uninstalled and all its data wiped."));
}

TEST_F(BackgroundProbeTest, TwoRemovedInOnePassGiveTwoNoticesOnOneChannel) {
  card.nases[2].tombstoneKind = QStringLiteral("uninstall");
  putCloudCard(card);
  make();
  ASSERT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(notifier.shown[0].channel, notifier.shown[1].channel);
  EXPECT_EQ(notifier.shown[1].body, QStringLiteral("\"Cellar\" was uninstalled and all its data wiped."));
  EXPECT_TRUE(sessions.isEmpty());
}

TEST_F(BackgroundProbeTest, RemovingTheActiveRemovedNasForgetsItOrShowsTheRefusal) {
  make();
  // A cloud that refuses: the row stays, with the text.
  fault("PUT", 503, R"({"code":"UNAVAILABLE"})");
  run(controller->removeTombstonedNas(QStringLiteral("nas-a")));
  EXPECT_EQ(controller->state().switchError,
            QStringLiteral("Could not remove this NAS from your account. Check your connection and try again."));
  EXPECT_TRUE(row(QStringLiteral("nas-a")));
  EXPECT_TRUE(cleared.isEmpty());
  cloud.server().clearFaults();

  run(controller->removeTombstonedNas(QStringLiteral("nas-a")));
  EXPECT_FALSE(row(QStringLiteral("nas-a")));
  EXPECT_EQ(forgotten, (QStringList{"nas-a", "nas-a"}));
  EXPECT_EQ(purged, QStringList{"nas-a"});
  EXPECT_EQ(cleared, (QStringList{"tokens", "profile"}));
  EXPECT_EQ(configured, QStringList{"none"});
  EXPECT_EQ(active, std::nullopt);
  EXPECT_EQ(cardInvalidations, 1);
  EXPECT_EQ(cloudCard()->find(QStringLiteral("nas-a")), nullptr);

  // Another NAS than the active one leaves the connection alone.
  run(controller->removeTombstonedNas(QStringLiteral("nas-t")));
  EXPECT_EQ(configured, QStringList{"none"});
  EXPECT_EQ(cleared, (QStringList{"tokens", "profile"}));
}

}  // namespace
}  // namespace lk
