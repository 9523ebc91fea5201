#include "features/discovery/discovery_module.h"

#include <QPointer>

#include <utility>

#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/account/nas_identity_hydration.h"
#include "core/account/revocation_store.h"
#include "core/identity/firebase_token.h"
#include "core/network/client_link.h"
#include "core/network/connection_manager.h"
#include "core/network/lan_sweep.h"
#include "core/network/local_nas_port.h"
#include "core/network/mdns_scanner.h"
#include "core/network/nas_probes.h"
#include "core/storage/secure_storage.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_state.h"
#include "features/discovery/device_connect_flow.h"
#include "features/discovery/discovery_controller.h"
#include "features/discovery/claim/qr_scanner.h"
#include "features/discovery/local_claim_info_controller.h"
#include "features/discovery/recovery_screen_flow.h"

namespace lk {
namespace {

// The storage is taken by value: loadCached gets a mere reference, and the coroutine frame keeps
// the object alive across the await.
QCoro::Task<std::optional<ConnectionProfile>> loadCachedFrom(std::shared_ptr<SecureStorage> storage) {
  if (!storage) co_return std::nullopt;
  auto profile = co_await ConnectionProfile::loadCached(*storage);
  co_return profile;
}

// Holds the storage through the write in the same way; without storage the profile is silently not
// kept.
QCoro::Task<void> persistTo(std::shared_ptr<SecureStorage> storage, ConnectionProfile profile) {
  if (!storage) co_return;
  co_await ConnectionProfile::persist(*storage, std::move(profile));
}

// Without a notifier the token is empty, which the controller's dependencies define as no
// signed-in user. The pointer is not owned and must stay valid until the refresh ends.
QCoro::Task<QString> refreshFrom(FirebaseTokenNotifier* token) {
  if (!token) co_return QString();
  auto fresh = co_await token->refreshToken();
  co_return fresh;
}

QCoro::Task<void> rememberIn(std::shared_ptr<DeviceRegistry> registry, ConnectionProfile profile) {
  if (!registry) co_return;
  co_await registry->remember(std::move(profile));
}

QCoro::Task<void> withdrawIn(std::shared_ptr<RevocationStore> store, QString deviceId,
                             std::optional<QString> registryKey) {
  if (!store) co_return;
  co_await withdrawRevocationBestEffort(std::move(store), std::move(deviceId), std::move(registryKey));
}

// The controller is not owned here, so it has to outlive the sync that was started on it.
QCoro::Task<void> syncOn(AuthController* auth) {
  if (!auth) co_return;
  co_await auth->syncFromNasSession();
}

// claimOrJoin tells the hydrator which kind of contact with the NAS this was.
QCoro::Task<void> hydrateWith(std::shared_ptr<NasIdentityHydrator> hydrator, ConnectionProfile profile) {
  if (!hydrator) co_return;
  co_await hydrator->hydrate(std::move(profile), NasTouch::claimOrJoin);
}

// No store reads as no card, and retireStaleEntry then has nothing to clear.
QCoro::Task<std::optional<AccountCard>> readFrom(std::shared_ptr<AccountCardStore> store, bool preferCache) {
  if (!store) co_return std::nullopt;
  auto card = co_await store->read(preferCache);
  co_return card;
}

// False here also covers the case without a store, so it does not prove that the card was read.
QCoro::Task<bool> removeFrom(std::shared_ptr<AccountCardStore> store, QString deviceId) {
  if (!store) co_return false;
  const bool removed = co_await store->removeNas(std::move(deviceId));
  co_return removed;
}

}  // namespace

// The factory reads deps_ through this when it runs, so the module must stay at its address for as
// long as claim info controllers may be built.
DiscoveryModule::DiscoveryModule(DiscoveryDeps deps)
    : deps_(std::move(deps)), localClaimInfo_([this](const std::monostate&) {
        LocalClaimInfoControllerDeps d;
        d.fetch = localClaimInfoFetcher();
        ConnectionManager* connection = deps_.connection;
        // No connection manager counts as no recovery.
        d.hasRecovery = [connection] { return connection && connection->state().recovery.has_value(); };
        d.timers = deps_.timers;
        return std::make_unique<LocalClaimInfoController>(std::move(d));
      }) {}

DiscoveryModule::~DiscoveryModule() = default;

DiscoveryController& DiscoveryModule::discoveryController() {
  // Built on first use and kept: later calls return the same object, so references handed out stay
  // valid while the module lives.
  if (!controller_) controller_ = std::make_unique<DiscoveryController>(controllerDeps());
  return *controller_;
}

// Captures copies and not the module, so the fetcher does not depend on the module's life. The
// QPointer turns null when the notifier is destroyed, but probes is dereferenced unchecked and
// must be non-null and outlive the fetcher.
std::function<QCoro::Task<std::optional<LocalClaimInfo>>()> DiscoveryModule::localClaimInfoFetcher() {
  NasProbes* probes = deps_.probes;
  QPointer<LocalNasPortNotifier> port = deps_.localNasPort;
  const LocalNasEndpoint endpoint = deps_.localNas;
  return [probes, port, endpoint] { return fetchLocalClaimInfoOnce(*probes, port, endpoint); };
}

DiscoveryScreenDeps DiscoveryModule::screenDeps() {
  // The closures below test life before they read deps_; the short-circuit keeps them from
  // following this once the module has gone.
  TaskScope::Life life = scope_.life();
  DiscoveryScreenDeps d;
  d.discovery = &discoveryController();
  d.fetchLocalClaimInfo = localClaimInfoFetcher();
  // Asks for the controller on each call, so the answer follows the current sign-in. Without one
  // it gives nullopt, which equals no status: both predicates below are then false.
  const auto status = [this, life]() -> std::optional<AuthStatus> {
    AuthController* auth = life && deps_.authController ? deps_.authController() : nullptr;
    if (!auth) return std::nullopt;
    return auth->state().status;
  };
  d.isFullyAuthenticated = [status] { return status() == AuthStatus::fullyAuthenticated; };
  d.isFirebaseOnly = [status] { return status() == AuthStatus::firebaseOnly; };
  // Navigation is dropped without an error when the module has gone or no router function was
  // supplied.
  d.go = [this, life](QString location) {
    if (life && deps_.routerGo) deps_.routerGo(location);
  };
  d.push = [this, life](QString location) {
    if (life && deps_.routerPush) deps_.routerPush(location);
  };
  return d;
}

std::shared_ptr<QrScanner> DiscoveryModule::qrScanner() {
  if (!qrScanner_) qrScanner_ = std::make_shared<ChannelQrScanner>(deps_.messenger);
  return qrScanner_;
}

RecoveryRouteDeps DiscoveryModule::recoveryRouteDeps() {
  TaskScope::Life life = scope_.life();
  RecoveryRouteDeps d;
  d.connection = deps_.connection;
  d.probes = deps_.probes;
  d.acknowledgement = deps_.recoveryAcknowledgement;
  d.openUrl = deps_.urlOpener;
  d.releasePageUrl = deps_.releasePageUrl;
  d.timers = deps_.timers;
  d.routerGo = [this, life](const QString& location) {
    if (life && deps_.routerGo) deps_.routerGo(location);
  };
  return d;
}

// The pointers copied first are used without a null check inside the closures, so they must be set
// and outlive the controller. Services behind an accessor are resolved anew on each call, so one
// created or replaced later is picked up.
DiscoveryControllerDeps DiscoveryModule::controllerDeps() {
  MdnsScanner* mdns = deps_.mdns;
  LanSweep* sweep = deps_.sweep;
  NasProbes* probes = deps_.probes;
  LocalNasPortNotifier* local = deps_.localNasPort;
  ConnectivityService* connectivity = deps_.connectivity;
  ConnectionManager* connection = deps_.connection;
  TaskScope::Life life = scope_.life();
  // Shared by the load and persist closures, which pass on null storage once the module has gone.
  const auto storage = [this, life]() -> std::shared_ptr<SecureStorage> {
    return life && deps_.secureStorage ? deps_.secureStorage() : nullptr;
  };
  DiscoveryControllerDeps d;
  d.mdnsScan = [mdns] { return mdns->scan(); };
  d.isDesktopPlatform = true;
  d.localNasProbe = [probes, local] { return probes->probeAndRememberLocalNas(local); };
  d.clientLinkCheck = [connectivity] { return checkClientLink(*connectivity); };
  // No extra ports and no device id to stop at; the sweep's own prefixes.
  d.lanSweep = [sweep] { return sweep->sweepLanForNas(LanSweep::Options{}); };
  d.healthProbe = [probes](QString baseUrl) { return probes->probeNasHealth(std::move(baseUrl)); };
  d.servingOrigin = [] { return std::optional<QString>(); };  // a desktop build has none
  d.identityProbe = [probes](QString baseUrl, QString deviceId) {
    return probes->probeNasIdentity(std::move(baseUrl), std::move(deviceId));
  };
  d.loadCachedProfile = [storage] { return loadCachedFrom(storage()); };
  // A replacement affects the scan's lookup alone; auto-connect keeps reading storage. The loader
  // must be assigned before this line, or the fallback would copy an empty function.
  d.cachedProfile = deps_.cachedProfile ? deps_.cachedProfile : d.loadCachedProfile;
  d.persistProfile = [storage](ConnectionProfile profile) { return persistTo(storage(), std::move(profile)); };
  // nullopt is passed through too: that is how abandonClaim unconfigures the manager.
  d.configure = [connection](std::optional<ConnectionProfile> profile) {
    return connection->configure(std::move(profile));
  };
  d.refreshIdToken = [this, life] {
    return refreshFrom(life && deps_.firebaseToken ? deps_.firebaseToken() : nullptr);
  };
  // A null result makes connect and the live access calls throw SessionStateError.
  d.authRepository = [this, life]() -> std::shared_ptr<AuthRepository> {
    return life && deps_.authRepository ? deps_.authRepository() : nullptr;
  };
  d.remember = [this, life](ConnectionProfile profile) {
    return rememberIn(life && deps_.deviceRegistry ? deps_.deviceRegistry() : nullptr, std::move(profile));
  };
  d.withdrawRevocation = [this, life](QString deviceId, std::optional<QString> registryKey) {
    return withdrawIn(life && deps_.revocationStore ? deps_.revocationStore() : nullptr, std::move(deviceId),
                      std::move(registryKey));
  };
  d.syncFromNasSession = [this, life] {
    return syncOn(life && deps_.authController ? deps_.authController() : nullptr);
  };
  d.enterTotpGate = [this, life](bool setupRequired, QString totpToken) {
    AuthController* auth = life && deps_.authController ? deps_.authController() : nullptr;
    if (auth) auth->enterTotpGate(setupRequired, totpToken);
  };
  d.beginClaim = [this, life] {
    if (AuthController* auth = life && deps_.authController ? deps_.authController() : nullptr) auth->beginClaim();
  };
  // ClaimBracket keeps its own copy of this closure and may run it after the controller has gone,
  // so the life check matters most here.
  d.endClaim = [this, life] {
    if (AuthController* auth = life && deps_.authController ? deps_.authController() : nullptr) auth->endClaim();
  };
  d.hydrateNasIdentity = [this, life](ConnectionProfile profile) {
    return hydrateWith(life && deps_.hydrator ? deps_.hydrator() : nullptr, std::move(profile));
  };
  // Looked up separately for the read and for each removal, as retireStaleEntry calls both over
  // several awaits.
  const auto cardStore = [this, life]() -> std::shared_ptr<AccountCardStore> {
    return life && deps_.accountCardStore ? deps_.accountCardStore() : nullptr;
  };
  d.readCard = [cardStore](bool preferCache) { return readFrom(cardStore(), preferCache); };
  d.removeNas = [cardStore](QString deviceId) { return removeFrom(cardStore(), std::move(deviceId)); };
  d.setPendingFocus = [this, life](QString deviceId) {
    if (life && deps_.setPendingFocus) deps_.setPendingFocus(deviceId);
  };
  d.invalidateDashboard = [this, life] {
    if (life && deps_.invalidateDashboard) deps_.invalidateDashboard();
  };
  return d;
}

}  // namespace lk
