/*
 * Sets up a complete discovery environment for each test and takes it down again. SetUp signs a
 * user in at the fake cloud, builds the card, registry and revocation stores on that session,
 * starts the connection manager, and then hands all of it to the module as raw pointers and
 * callbacks. A test usually scripts its mDNS answers with announce(), calls build() for a
 * controller and reads the recorders. Most callbacks read the fixture's fields when called, so a
 * change made in mid-test shows at the next call.
 */
#pragma once

// The discovery tests' fixture: the discovery module over real sources, the real
// connection manager, the fake cloud and the real sign-in endpoints of the NAS.

#include "features/discovery/discovery_controller.h"

#include <QLoggingCategory>
#include <QMessageLogContext>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/account/nas_identity_hydration.h"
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
#include "core/network/nas_route_state.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "features/auth/auth_repository.h"
#include "features/discovery/discovery_module.h"
#include "support/connection_manager_fixture.h"

// Readable failure output for lists of ids.
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << list.join(", ").toStdString(); }
namespace lk {
// Sits in the device's own namespace, where GoogleTest finds it by argument-dependent lookup. The
// flags print as 0 or 1.
inline void PrintTo(const NasDevice& d, std::ostream* os) {
  *os << (d.id + " " + d.name + " " + d.ip + ":" + QString::number(d.port) + " claimed " + QString::number(d.claimed) +
          " online " + QString::number(d.online) + " lanIp " + d.lanIp.value_or("-"))
             .toStdString();
}
}  // namespace lk

namespace lk::discovery_test {

namespace fk = lk::fakes;
using connmgr_test::q;

// This computer's NAS answers on 127.0.185.1 (its address for these tests); the LAN the
// sweep covers is 127.0.185.0/24. The NAS devices of the auto-connect tests are on
// 127.0.186.x.
constexpr const char* kLocalHost = "127.0.185.1";
// Three octets, without a trailing dot. They match the start of kLocalHost, so the local NAS lies
// inside the swept range.
constexpr const char* kSweepPrefix = "127.0.185";
const QString kService = QString::fromLatin1(MdnsScanner::kServiceType);

// A static, because a Qt message handler is a plain function and can't capture the fixture. The
// list outlives a single test, which is why SetUp clears it.
inline QStringList& debugLines() {
  static QStringList lines;
  return lines;
}

// Messages of other categories are dropped, not passed to the previous handler, so other Qt
// warnings stay silent while a test runs.
inline void keepDiscoveryLines(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category && QLatin1String(context.category) == QLatin1String(DiscoveryController::kLogCategory))
    debugLines().append(message);
}

inline QCoro::Task<std::optional<ConnectionProfile>> ready(std::optional<ConnectionProfile> profile) {
  co_return profile;
}
inline QCoro::Task<void> nothing() { co_return; }

// Fills the identity and the LAN route; the remaining fields keep their defaults.
inline ConnectionProfile lanProfile(const QString& id, const QString& name, QStringList ips, int port) {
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
  // The order matters: the user exists before a token is issued for it, the card store before the
  // registry and revocations that share it, and the manager before the module.
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    idleMs_ = 100;  // no TLS here; the fakes' exchanges hold the clock
    fk::installCloudRoutes(cloud);
    uid = QString::fromStdString(cloud.addUser("ada@example.com", "Ada").uid);
    idToken = QString::fromStdString(cloud.issueIdToken(uid.toStdString()));
    // The same uid and token as the cloud's, so the app's sign-in and the cloud's requests speak
    // for one user.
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
    hydrator = std::make_shared<NasIdentityHydrator>(NasIdentityHydrator::Deps{
        .purge = &purge_,
        .timers = &timers_,
        .fetchProfile =
            [this](std::shared_ptr<HttpClient> client) {
              // A caller without a client gets one for the NAS that is active at that moment.
              return fetchNasConnectionProfile(client ? client : signedInClient());
            },
        .persist = [this](ConnectionProfile p) { return ConnectionProfile::persist(*storage_, std::move(p)); },
        .clearCached = [this] { return ConnectionProfile::clear(*storage_); },
        .configure = [this](ConnectionProfile p) { return manager_->configure(std::move(p)); },
        .store = cardStore,
    });
    // `manager_.get()` is read right here, so the manager must already exist. The empty
    // authController and cachedProfile are deliberate: build() records the sign-in steps instead,
    // and an empty cachedProfile means the stored profile.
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
        .cachedProfile = {},
        .accountCardStore = [this]() -> std::shared_ptr<AccountCardStore> { return cardStore; },
        .hydrator = [this] { return hydrator; },
        .setPendingFocus = [this](const QString& deviceId) { focused.append(deviceId); },
        .invalidateDashboard = [this] { ++dashboardInvalidations; },
    });
    // Installed after the setup and followed by a clear, so a test starts with no lines from the
    // setup or from an earlier test.
    previousHandler = qInstallMessageHandler(keepDiscoveryLines);
    debugLines().clear();
  }
  // Goes from user to used: the controller before the module it was built from, and the module
  // before the manager it points to, which is left to the base class at the end. Events are
  // drained while the clients and the cloud client are still there.
  void TearDown() override {
    qInstallMessageHandler(previousHandler);
    controller.reset();
    module.reset();
    hydrator.reset();
    test::drainEvents();
    for (auto& client : clients) client->close();
    cloudClient.reset();
    ConnectionManagerFixture::TearDown();
  }

  // The result holds a value even when uid is an empty string; it is never nullopt. The same goes
  // for cloudToken().
  QCoro::Task<std::optional<QString>> currentUid() {
    const std::optional<QString> copy = uid;
    co_return copy;
  }
  QCoro::Task<std::optional<QString>> cloudToken() {
    const std::optional<QString> copy = idToken;
    co_return copy;
  }
  // The active NAS's client with its stored session, as the main client is.
  std::shared_ptr<HttpClient> signedInClient() {
    // The address is read on each call, so after a change of the active NAS a new client is needed
    // to follow it. The list keeps the client for TearDown to close.
    auto client = buildNasDio(QUrl(manager_->activeUrl()), std::make_shared<ActiveNasTokenStore>(tokens_), {}, timers_);
    clients.push_back(client);
    return client;
  }
  std::shared_ptr<AuthRepository> authRepository() {
    // Built without the session store, unlike signedInClient(); the store goes to the repository
    // instead.
    auto client = buildBareNasDio(QUrl(manager_->activeUrl()), timers_);
    clients.push_back(client);
    return std::make_shared<AuthRepository>(client, std::make_shared<ActiveNasTokenStore>(tokens_), identity);
  }

  // The module's controller with the sign-in state's steps recorded.
  DiscoveryController& build(std::function<void(DiscoveryControllerDeps&)> change = {}) {
    // Calling this again destroys the previous controller, so a reference from an earlier call
    // must not be used afterwards.
    DiscoveryControllerDeps d = module->controllerDeps();
    d.syncFromNasSession = [this] {
      ++syncs;
      return nothing();
    };
    d.enterTotpGate = [this](bool setup, QString totpToken) { gates.append({setup, totpToken}); };
    // Paired counters: one finished claim leaves openClaims at 0 and closedClaims at 1, while a
    // claim never ended leaves openClaims at 1.
    d.beginClaim = [this] { ++openClaims; };
    d.endClaim = [this] {
      --openClaims;
      ++closedClaims;
    };
    // Runs last, so a test can replace the recorders above as well as the module's own steps.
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
    // The records form a chain: PTR leads to the instance name, whose SRV gives host and port and
    // whose TXT gives id and name; the host's A record then gives the address. With instance
    // "desk" the host is "desk-host.local", at port 7072.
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
  // Built from `service`, so it has to be declared after it.
  FirebaseTokenNotifier token{service};
  test::FixedDeviceModel model;
  InstallIdentity identity{*storage_, model};
  std::shared_ptr<CloudApiClient> cloudClient;
  std::shared_ptr<RestAccountCardStore> cardStore;
  std::shared_ptr<CardDeviceRegistry> registry;
  std::shared_ptr<RestRevocationStore> revocations;
  std::vector<std::shared_ptr<HttpClient>> clients;

  // Shared with the scanner's client factory, so records added by announce() after construction
  // still reach it.
  std::shared_ptr<FakeMdnsClient::Script> script = std::make_shared<FakeMdnsClient::Script>();
  MdnsScanner scanner{FakeMdnsClient::factory(timers_, script)};
  // The sweep's probes wait on real time: a virtual clock that jumps while loopback
  // connections are being refused would cut them short.
  QtTimerSource sweepTimers;
  // Counts how often the sweep asked for its prefix, which shows whether a sweep got under way.
  int prefixAsks = 0;
  LanSweep sweep{sweepTimers, [this] {
                   ++prefixAsks;
                   return QStringList{QString::fromLatin1(kSweepPrefix)};
                 }};
  FixedConnectivityService link{{ConnectivityKind::ethernet}};
  // Declared before localProbes, whose endpoint takes this NAS's port during construction.
  fk::FakeNas localNas{fk::FakeNas::Options{.host = kLocalHost, .deviceId = "nas-local", .name = "Desk"}};
  NasProbes localProbes{timers_, LocalNasEndpoint{QString::fromLatin1(kLocalHost), {localNas.port()}}};
  LocalNasPortNotifier localPort{std::make_shared<SecureLocalNasPortStore>(storage_)};
  std::unique_ptr<DiscoveryModule> module;
  std::unique_ptr<DiscoveryController> controller;
  std::shared_ptr<NasIdentityHydrator> hydrator;
  int syncs = 0;
  int openClaims = 0;
  int closedClaims = 0;
  QStringList focused;
  int dashboardInvalidations = 0;
  // One entry per call of the gate, in call order: the setup flag and the TOTP token.
  QList<QPair<bool, QString>> gates;
  QtMessageHandler previousHandler = nullptr;
};

}  // namespace lk::discovery_test
