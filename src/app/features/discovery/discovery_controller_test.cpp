#include "features/discovery/discovery_controller.h"

#include <QLoggingCategory>
#include <QMessageLogContext>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/account/revocation_store.h"
#include "core/api/cloud_api_client.h"
#include "core/api/nas_dio.h"
#include "core/identity/firebase_token.h"
#include "core/identity/fixed_device_model_test_fake.h"
#include "core/identity/install_identity.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "core/network/connectivity_service.h"
#include "core/network/fake_mdns_client.h"
#include "core/network/lan_sweep.h"
#include "core/network/local_nas_port.h"
#include "core/network/mdns_scanner.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "features/auth/auth_repository.h"
#include "features/discovery/discovery_module.h"
#include "support/connection_manager_fixture.h"

// Readable failure output for lists of ids.
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << list.join(", ").toStdString(); }
namespace lk {
inline void PrintTo(const NasDevice& d, std::ostream* os) {
  *os << (d.id + " " + d.name + " " + d.ip + ":" + QString::number(d.port) + " claimed " + QString::number(d.claimed) +
          " online " + QString::number(d.online) + " lanIp " + d.lanIp.value_or("-"))
             .toStdString();
}
}  // namespace lk

namespace lk {
namespace {

namespace fk = lk::fakes;
using connmgr_test::q;

// This computer's NAS answers on 127.0.185.1 (its address for these tests); the LAN the
// sweep covers is 127.0.185.0/24. The NAS devices of the auto-connect tests are on
// 127.0.186.x.
constexpr const char* kLocalHost = "127.0.185.1";
constexpr const char* kSweepPrefix = "127.0.185";
const QString kService = QString::fromLatin1(MdnsScanner::kServiceType);

QStringList& debugLines() {
  static QStringList lines;
  return lines;
}

void keepDiscoveryLines(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category && QLatin1String(context.category) == QLatin1String(DiscoveryController::kLogCategory))
    debugLines().append(message);
}

QCoro::Task<std::optional<ConnectionProfile>> ready(std::optional<ConnectionProfile> profile) { co_return profile; }
QCoro::Task<void> nothing() { co_return; }

ConnectionProfile lanProfile(const QString& id, const QString& name, QStringList ips, int port) {
  ConnectionProfile p;
  p.deviceId = id;
  p.deviceName = name;
  p.lan.ips = std::move(ips);
  p.lan.port = port;
  return p;
}

// The discovery module over the real sources (a scripted mDNS client, the probes of a
// local NAS on its own address, the sweep on an injected prefix), the real connection
// manager, the fake cloud's card, registry and revocations, and the real sign-in
// endpoints of the NAS; only the sign-in state's two steps are recorders.
class DiscoveryTest : public connmgr_test::ConnectionManagerFixture {
protected:
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    idleMs_ = 100;  // no TLS here; the fakes' exchanges hold the clock
    fk::installCloudRoutes(cloud);
    uid = QString::fromStdString(cloud.addUser("ada@example.com", "Ada").uid);
    idToken = QString::fromStdString(cloud.issueIdToken(uid.toStdString()));
    service->user = test::cloudUser(uid.toLocal8Bit().constData(), "Ada");
    service->token = idToken;
    cloudClient = CloudApiClient::create(
        QString::fromStdString(cloud.baseUrl()), [this] { return cloudToken(); }, timers_);
    cardStore = std::make_shared<RestAccountCardStore>(
        RestAccountCardStore::Deps{[this] { return currentUid(); }, cloudClient, storage_});
    registry = std::make_shared<CardDeviceRegistry>(cardStore, timers_);
    revocations = std::make_shared<RestRevocationStore>(
        RestRevocationStore::Deps{[this] { return currentUid(); }, cloudClient, cardStore,
                                  std::make_shared<RevocationPendingStore>(storage_), &timers_});
    start();
    module = std::make_unique<DiscoveryModule>(DiscoveryDeps{
        .mdns = &scanner,
        .sweep = &sweep,
        .probes = &localProbes,
        .localNasPort = &localPort,
        .connectivity = &link,
        .connection = manager_.get(),
        .secureStorage = [this]() -> std::shared_ptr<SecureStorage> { return storage_; },
        .firebaseToken = [this] { return &token; },
        .authRepository = [this] { return authRepository(); },
        .authController = {},
        .deviceRegistry = [this]() -> std::shared_ptr<DeviceRegistry> { return registry; },
        .revocationStore = [this]() -> std::shared_ptr<RevocationStore> { return revocations; },
    });
    previousHandler = qInstallMessageHandler(keepDiscoveryLines);
    debugLines().clear();
  }
  void TearDown() override {
    qInstallMessageHandler(previousHandler);
    controller.reset();
    module.reset();
    test::drainEvents();
    for (auto& client : clients) client->close();
    cloudClient.reset();
    ConnectionManagerFixture::TearDown();
  }

  QCoro::Task<std::optional<QString>> currentUid() {
    const std::optional<QString> copy = uid;
    co_return copy;
  }
  QCoro::Task<std::optional<QString>> cloudToken() {
    const std::optional<QString> copy = idToken;
    co_return copy;
  }
  std::shared_ptr<AuthRepository> authRepository() {
    auto client = buildBareNasDio(QUrl(manager_->activeUrl()), timers_);
    clients.push_back(client);
    return std::make_shared<AuthRepository>(client, std::make_shared<ActiveNasTokenStore>(tokens_), identity);
  }

  // The module's controller with the sign-in state's steps recorded.
  DiscoveryController& build(std::function<void(DiscoveryControllerDeps&)> change = {}) {
    DiscoveryControllerDeps d = module->controllerDeps();
    d.syncFromNasSession = [this] {
      ++syncs;
      return nothing();
    };
    d.enterTotpGate = [this](bool setup, QString totpToken) { gates.append({setup, totpToken}); };
    if (change) change(d);
    controller = std::make_unique<DiscoveryController>(std::move(d));
    return *controller;
  }
  QStringList idsOf(const QList<NasDevice>& devices) {
    QStringList out;
    for (const NasDevice& d : devices) out.append(d.id);
    return out;
  }
  // An mDNS instance of that id, name and address.
  void announce(const QString& instance, const QString& id, const QString& name, const QString& address) {
    const QString full = instance + QStringLiteral("._larkspen._tcp.local");
    const QString host = instance + QStringLiteral("-host.local");
    script->add({kService, MdnsRecordType::PTR, full, 0, {}, {}});
    script->add({full, MdnsRecordType::SRV, host, 7072, {}, {}});
    script->add(
        {full, MdnsRecordType::TXT, {}, 0, QStringLiteral("device_id=%1;name=%2;status=active").arg(id, name), {}});
    script->add({host, MdnsRecordType::A, {}, 0, {}, address});
  }
  int revocationDeletes() { return cloud.server().requestCount("DELETE", "/v1/registry/{key}/revocations/{id}"); }
  void settleManager() { run(manager_->probe()); }

  fk::FakeCloud cloud;
  QString uid;
  QString idToken;
  std::shared_ptr<test::ScriptedAuthService> service = std::make_shared<test::ScriptedAuthService>();
  FirebaseTokenNotifier token{service};
  test::FixedDeviceModel model;
  InstallIdentity identity{*storage_, model};
  std::shared_ptr<CloudApiClient> cloudClient;
  std::shared_ptr<RestAccountCardStore> cardStore;
  std::shared_ptr<CardDeviceRegistry> registry;
  std::shared_ptr<RestRevocationStore> revocations;
  std::vector<std::shared_ptr<HttpClient>> clients;

  std::shared_ptr<FakeMdnsClient::Script> script = std::make_shared<FakeMdnsClient::Script>();
  MdnsScanner scanner{FakeMdnsClient::factory(timers_, script)};
  // The sweep's probes wait on real time: a virtual clock that jumps while loopback
  // connections are being refused would cut them short.
  QtTimerSource sweepTimers;
  int prefixAsks = 0;
  LanSweep sweep{sweepTimers, [this] {
                   ++prefixAsks;
                   return QStringList{QString::fromLatin1(kSweepPrefix)};
                 }};
  FixedConnectivityService link{{ConnectivityKind::ethernet}};
  fk::FakeNas localNas{fk::FakeNas::Options{.host = kLocalHost, .deviceId = "nas-local", .name = "Desk"}};
  NasProbes localProbes{timers_, LocalNasEndpoint{QString::fromLatin1(kLocalHost), {localNas.port()}}};
  LocalNasPortNotifier localPort{std::make_shared<SecureLocalNasPortStore>(storage_)};
  std::unique_ptr<DiscoveryModule> module;
  std::unique_ptr<DiscoveryController> controller;
  int syncs = 0;
  QList<QPair<bool, QString>> gates;
  QtMessageHandler previousHandler = nullptr;
};

struct ScanCase {
  const char* name;
  ConnectivityKinds link;
  bool linkFails = false;
  std::optional<ConnectionProfile> cached;
  QStringList ids;
  std::function<void(const QList<NasDevice>&)> check;
};

TEST_F(DiscoveryTest, ScanMergesTheSourcesByIdInTheirOrder) {
  localNas.claim(localNas.addUser("owner@example.test", "Owner", "owner").id);
  // The NAS on this computer seen on the LAN too, a NAS that mDNS and the sweep both
  // find, one only the sweep finds, and a remembered NAS that answers elsewhere.
  fk::FakeNas localOnLan{fk::FakeNas::Options{.host = "127.0.185.2", .port = kFirstNasPort, .deviceId = "nas-local"}};
  fk::FakeNas both{
      fk::FakeNas::Options{.host = "127.0.185.3", .port = kFirstNasPort, .deviceId = "nas-lan", .name = "Swept"}};
  fk::FakeNas sweptOnly{fk::FakeNas::Options{.host = "127.0.185.4", .port = kFirstNasPort, .deviceId = "nas-swept"}};
  fk::FakeNas remembered{fk::FakeNas::Options{.host = "127.0.185.10", .deviceId = "nas-cached"}};
  announce("a", "nas-local", "Announced local", "192.0.2.1");
  announce("b", "nas-dup", "One", "192.0.2.2");
  announce("c", "nas-lan", "Announced", "192.0.2.3");
  announce("d", "nas-dup", "Two", "192.0.2.4");
  const int rememberedPort = remembered.port();
  const ConnectionProfile cachedElsewhere =
      lanProfile("nas-cached", "Cellar", {"127.0.185.9", "127.0.185.10"}, rememberedPort);  // nobody at .9: refused
  const int closedPort = fk::closedLoopbackPort();
  const ConnectionProfile cachedGone = lanProfile("nas-gone", "Attic", {"127.0.185.11", "127.0.185.12"}, closedPort);
  const ConnectionProfile cachedFound = lanProfile("nas-lan", "Old name", {"127.0.185.10"}, rememberedPort);
  const ConnectionProfile cachedNoAddress = lanProfile("nas-empty", "Empty", {}, rememberedPort);

  const std::vector<ScanCase> cases = {
      {"every source, the cached NAS healthy at its second address",
       {ConnectivityKind::ethernet},
       false,
       cachedElsewhere,
       {"nas-local", "nas-dup", "nas-lan", "nas-swept", "nas-cached"},
       [&](const QList<NasDevice>& d) {
         // This computer's NAS: first, once, with the local probe's data.
         EXPECT_EQ(d[0].ip, kLocalHost);
         EXPECT_EQ(d[0].port, localNas.port());
         EXPECT_EQ(d[0].name, "Desk");
         EXPECT_TRUE(d[0].claimed);
         EXPECT_TRUE(d[0].claimedBy.has_value());
         // Two announcements of one id: the first place, the last data.
         EXPECT_EQ(d[1].name, "Two");
         EXPECT_EQ(d[1].ip, "192.0.2.4");
         // The sweep's data at the mDNS place.
         EXPECT_EQ(d[2].name, "Swept");
         EXPECT_EQ(d[2].ip, "127.0.185.3");
         EXPECT_EQ(d[2].port, kFirstNasPort);
         // The cached NAS: the healthy candidate's host.
         EXPECT_EQ(d[4], (NasDevice{.id = "nas-cached",
                                    .name = "Cellar",
                                    .ip = "127.0.185.10",
                                    .port = rememberedPort,
                                    .platform = NasPlatform::desktop,
                                    .claimed = true,
                                    .online = true}));
       }},
      {"wifi sweeps too, the cached NAS gone",
       {ConnectivityKind::wifi},
       false,
       cachedGone,
       {"nas-local", "nas-dup", "nas-lan", "nas-swept", "nas-gone"},
       [&](const QList<NasDevice>& d) {
         EXPECT_EQ(d[4], (NasDevice{.id = "nas-gone",
                                    .name = "Attic",
                                    .ip = "127.0.185.11",
                                    .port = closedPort,
                                    .platform = NasPlatform::desktop,
                                    .claimed = true,
                                    .online = false}));
       }},
      {"another link: no sweep, the cached NAS already found",
       {ConnectivityKind::vpn},
       false,
       cachedFound,
       {"nas-local", "nas-dup", "nas-lan"},
       [&](const QList<NasDevice>& d) {
         EXPECT_EQ(d[2].name, "Announced");  // mDNS's data, not the cached name
       }},
      {"no link: no sweep, a cached profile without addresses",
       {ConnectivityKind::none},
       false,
       cachedNoAddress,
       {"nas-local", "nas-dup", "nas-lan"},
       {}},
      {"a failing link check: no sweep",
       {ConnectivityKind::ethernet},
       true,
       std::nullopt,
       {"nas-local", "nas-dup", "nas-lan"},
       {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    link.deliver(c.link);
    link.setFailing(c.linkFails);
    storage_->values().remove(QString::fromLatin1(ConnectionProfile::kCacheKey));
    if (c.cached) run(ConnectionProfile::persist(*storage_, *c.cached));
    const int asksBefore = prefixAsks;
    DiscoveryController& discovery = build();
    run(discovery.scan());
    const QList<NasDevice>& devices = discovery.state().devices;
    EXPECT_EQ(idsOf(devices), c.ids);
    const bool swept = c.ids.contains("nas-swept");
    EXPECT_EQ(prefixAsks - asksBefore, swept ? 1 : 0);
    if (c.check && devices.size() == c.ids.size()) c.check(devices);
  }
  // The first case only: the cached NAS found by another source is not probed.
  EXPECT_EQ(remembered.server().requestCount("GET", "/api/v1/health"), 1);
}

TEST_F(DiscoveryTest, ScanReplacesTheListOnceAndKeepsTheSelectionAndFlags) {
  announce("a", "nas-one", "One", "192.0.2.1");
  link.deliver({ConnectivityKind::other});
  DiscoveryController& discovery = build([](DiscoveryControllerDeps& d) {
    d.cachedProfile = [] { return ready(std::nullopt); };
    d.localNasProbe = []() -> QCoro::Task<std::optional<NasDevice>> { throw std::runtime_error("probe failed"); };
  });
  int changes = 0;
  QObject::connect(&discovery, &DiscoveryController::stateChanged, [&] { ++changes; });
  const NasDevice picked{.id = "nas-picked", .name = "Picked", .ip = "192.0.2.9", .port = 17071};
  discovery.select(picked);
  discovery.rearmJustClaimed();
  changes = 0;
  run(discovery.scan());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(idsOf(discovery.state().devices), QStringList{"nas-one"});  // a failing source finds nothing
  EXPECT_EQ(discovery.state().selected, picked);
  EXPECT_TRUE(discovery.state().justClaimed);
  EXPECT_EQ(prefixAsks, 0);
}

TEST_F(DiscoveryTest, ProfilesForADevice) {
  NasDevice local{.id = "nas-a", .name = "Desk", .ip = "127.0.0.1", .port = 17071, .lanIp = QString("192.0.2.5")};
  EXPECT_EQ(DiscoveryController::realIp(local), "192.0.2.5");
  local.lanIp = QString();
  EXPECT_EQ(DiscoveryController::realIp(local), "127.0.0.1");
  const ConnectionProfile p = DiscoveryController::profileFor(local);
  EXPECT_EQ(p.deviceId, "nas-a");
  EXPECT_EQ(p.deviceName, "Desk");
  EXPECT_EQ(p.lan, (EndpointDetails{{"127.0.0.1"}, 17071, true}));
  EXPECT_EQ(p.cloudflare, CloudflareDetails());
  EXPECT_EQ(p.customDomain, CustomDomainDetails());
  EXPECT_EQ(p.p2p, P2PDetails());

  // The cached profile of the same device: its address first, the cached ones that
  // differ after it, the cached name and remote blocks kept.
  ConnectionProfile cached = lanProfile("nas-a", "Cellar", {"192.0.2.8", "127.0.0.1", "192.0.2.9"}, 7070);
  cached.cloudflare.enabled = true;
  cached.cloudflare.url = QStringLiteral("https://tunnel.example.test");
  DiscoveryController& discovery =
      build([&](DiscoveryControllerDeps& d) { d.loadCachedProfile = [cached] { return ready(cached); }; });
  const ConnectionProfile merged = run(discovery.profileForAutoConnect(local));
  EXPECT_EQ(merged.lan.ips, (QStringList{"127.0.0.1", "192.0.2.8", "192.0.2.9"}));
  EXPECT_EQ(merged.lan.port, 17071);
  EXPECT_TRUE(merged.lan.healthy);
  EXPECT_EQ(merged.deviceName, "Cellar");
  EXPECT_EQ(merged.cloudflare, cached.cloudflare);
  local.id = QStringLiteral("nas-other");
  EXPECT_EQ(run(discovery.profileForAutoConnect(local)), DiscoveryController::profileFor(local));
}

class AutoConnectTest : public DiscoveryTest {
protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    fk::installDataPlaneRoutes(nas);
    fk::dataPlaneState(nas).registryKey = "reg-auto";
  }
  NasDevice device() const {
    return NasDevice{.id = q(nas.deviceId()),
                     .name = "Cellar",
                     .ip = "127.0.186.2",
                     .port = nas.port(),
                     .claimed = true,
                     .online = true};
  }
  int recognitions() { return nas.server().requestCount("POST", "/api/v1/auth/recognize"); }

  fk::FakeNas nas{fk::FakeNas::Options{.host = "127.0.186.2", .deviceId = "nas-auto", .name = "Cellar"}};
};

TEST_F(AutoConnectTest, AMemberIsSignedInRememberedAndHisRevocationWithdrawn) {
  fk::addMembership(nas, uid.toStdString(), "ada@example.com");
  DiscoveryController& discovery = build();
  discovery.select(device());
  EXPECT_TRUE(run(discovery.tryAutoConnect()));

  EXPECT_TRUE(discovery.state().connected);
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(gates.isEmpty());
  EXPECT_EQ(revocationDeletes(), 1);
  const std::optional<ConnectionProfile> cached = run(ConnectionProfile::loadCached(*storage_));
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, DiscoveryController::profileFor(device()));
  const std::optional<AccountCard> card = run(cardStore->read(false));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->activeDeviceId, "nas-auto");
  ASSERT_TRUE(card->find("nas-auto"));
  EXPECT_EQ(manager_->profile()->deviceId, "nas-auto");
  // The ID token went to the NAS, and into no log line.
  const auto bodies = fk::dataPlaneState(nas).recognizeBodies;
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].value("id_token", ""), idToken.toStdString());
  for (const QString& line : debugLines()) EXPECT_FALSE(line.contains(idToken));
}

TEST_F(AutoConnectTest, ASecondFactorEntersTheGateWithoutWithdrawing) {
  fk::addMembership(nas, uid.toStdString(), "ada@example.com");
  fk::dataPlaneState(nas).totpRequired[uid.toStdString()] = true;
  DiscoveryController& discovery = build();
  discovery.select(device());
  EXPECT_TRUE(run(discovery.tryAutoConnect()));

  ASSERT_EQ(gates.size(), 1);
  EXPECT_FALSE(gates[0].first);  // verification, not set-up
  EXPECT_FALSE(gates[0].second.isEmpty());
  EXPECT_EQ(fk::dataPlaneState(nas).totpTokens.count(gates[0].second.toStdString()), 1u);
  EXPECT_TRUE(discovery.state().connected);
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(revocationDeletes(), 0);
  EXPECT_TRUE(run(ConnectionProfile::loadCached(*storage_)));
}

TEST_F(AutoConnectTest, NotAMemberOrAFailureLeavesTheManagerWithoutAProfile) {
  DiscoveryController& discovery = build();
  discovery.select(device());
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  settleManager();
  EXPECT_FALSE(manager_->profile());
  EXPECT_FALSE(discovery.state().connected);
  EXPECT_EQ(debugLines(),
            QStringList{"tryAutoConnect: recognize returned RecognizeResultStatus.notFound for nas-auto"});
  EXPECT_FALSE(run(ConnectionProfile::loadCached(*storage_)));

  // The NAS answers the recognition with an error of its own.
  debugLines().clear();
  fk::addMembership(nas, uid.toStdString(), "ada@example.com");
  nas.server().setFault("POST", "/api/v1/auth/recognize",
                        fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL_DB","message":"db down"})"});
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  settleManager();
  EXPECT_FALSE(manager_->profile());
  ASSERT_EQ(debugLines().size(), 1);
  EXPECT_TRUE(debugLines()[0].startsWith("tryAutoConnect failed for nas-auto: ApiException: "))
      << debugLines()[0].toStdString();
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(revocationDeletes(), 0);
}

TEST_F(AutoConnectTest, NoSelectionSendsNothing) {
  DiscoveryController& discovery = build();
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  EXPECT_EQ(recognitions(), 0);
  EXPECT_EQ(service->tokenCalls, 0);
  EXPECT_TRUE(debugLines().isEmpty());
}

TEST_F(AutoConnectTest, JustClaimedIsConsumedOnceAndRearmed) {
  DiscoveryController& discovery = build();
  EXPECT_FALSE(discovery.consumeJustClaimed());
  discovery.rearmJustClaimed();
  EXPECT_TRUE(discovery.consumeJustClaimed());
  EXPECT_FALSE(discovery.consumeJustClaimed());
  discovery.rearmJustClaimed();
  discovery.rearmJustClaimed();
  EXPECT_TRUE(discovery.consumeJustClaimed());
  EXPECT_FALSE(discovery.state().justClaimed);
}

TEST_F(AutoConnectTest, TheGraphsModuleBuildsOneControllerForTheRun) {
  DiscoveryController& first = module->discoveryController();
  EXPECT_EQ(&module->discoveryController(), &first);
}

}  // namespace
}  // namespace lk
