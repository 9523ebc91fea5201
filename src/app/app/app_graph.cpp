#include "app/app_graph.h"
#include "app/app_graph_detail.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QWindow>

#include "app/router/router_sources.h"
#include "core/account/account_card_notifier.h"
#include "core/account/account_wipe_targets.h"
#include "core/account/card_account_services.h"
#include "core/account/revocation_store.h"
#include "core/account/tombstones.h"
#include "core/api/auth_interceptor.h"
#include "core/api/cloud_api_client.h"
#include "core/api/nas_dio.h"
#include "core/api/nas_purge_generations.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "core/api/realtime_token_access.h"
#include "core/api/sse_client.h"
#include "core/api/token_store.h"
#include "core/bugreport/bug_report_http_interceptor.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/shake_to_report.h"
#include "core/identity/firebase_token.h"
#include "core/identity/install_identity.h"
#include "core/identity/mock_firebase_auth_service.h"
#include "core/identity/users_registry.h"
#include "core/nas_plane/nas_sign_in_keeper.h"
#include "core/network/client_link.h"
#include "core/network/connection_manager.h"
#include "core/network/device_connectivity.h"
#include "core/network/discovery_platform.h"
#include "core/network/local_nas_port.h"
#include "core/network/nas_rediscovery.h"
#include "core/network/network_identity.h"
#include "core/network/p2p_stats.h"
#include "core/network/recovery_acknowledgement.h"
#include "core/p2p/ffi_p2p_client.h"
#include "core/storage/libsecret_storage.h"
#include "core/storage/memory_secure_storage.h"
#include "core/storage/refusal_remembering_storage.h"
#include "core/theme/theme_mode_controller.h"
#include "core/theme/theme_mode_store.h"
#include "core/tray/app_tray.h"
#include "core/utils/shell/notice_queue.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/sign_in_factory.h"
#include "features/files/files_repository.h"
#include "packages/larkspen_desktop_open/desktop_open.h"
#include "platform/share/desktop_share_delegate.h"  // bug reports: mail, else a saved copy
#include "platform/share/quick_save_copy_dialog.h"
// background audio
#include "features/audio/mpv_audio_engine.h"
// open dispatcher: the viewer routes an open pushes, and the file browser's opens
#include "packages/larkspen_phone_pdf/phone_pdf.h"  // PDF viewer
#include "features/media/media_library.h"
#include "features/sync/sync_agent.h"
#include "features/sync/sync_pair_store.h"
#include "core/notifications/platform_local_notifier.h"  // local notifications

namespace lk {

std::shared_ptr<HttpInterceptor> graph_detail::installedBugReportInterceptor() {
  if (!LarkspenBugReport::isInstalled()) return nullptr;
  return std::make_shared<BugReportHttpInterceptor>(LarkspenBugReport::dioInterceptor());
}

QCoro::Task<void> graph_detail::nothingToDo() { co_return; }

namespace {

using graph_detail::installedBugReportInterceptor;
using graph_detail::nothingToDo;

// Keeps the binding alive until its sessions are closed.
QCoro::Task<void> closeAllSessions(std::shared_ptr<P2PClient> p2p) { co_await p2p->closeAll(); }

// files browser: the event stream's view of the active NAS's sign-in, read at each
// call so a store or client rebuilt meanwhile is the one used.
class ActiveNasRealtimeTokens final : public RealtimeTokenAccess {
public:
  ActiveNasRealtimeTokens(std::function<std::shared_ptr<RevocableTokenStore>()> store,
                          std::function<std::shared_ptr<HttpClient>()> client)
      : store_(std::move(store)), client_(std::move(client)) {}
  QCoro::Task<std::optional<QString>> accessToken() override {
    std::shared_ptr<RevocableTokenStore> store = store_();
    if (!store) co_return std::nullopt;
    const std::optional<QString> token = co_await store->access();
    co_return token;
  }
  QCoro::Task<bool> renew() override {
    std::shared_ptr<HttpClient> client = client_();
    if (!client) co_return false;
    const bool renewed = co_await refreshThroughClient(std::move(client));
    co_return renewed;
  }

private:
  std::function<std::shared_ptr<RevocableTokenStore>()> store_;
  std::function<std::shared_ptr<HttpClient>()> client_;
};

// The desktop's default browser.
QCoro::Task<bool> openInBrowser(QUrl url) { co_return QDesktopServices::openUrl(url); }

// The NAS on this computer as a route to the given device, once the remembered port
// and id are read.
QCoro::Task<std::optional<LocalNasRoute>> localNasRouteOf(QPointer<LocalNasPortNotifier> local, QString host,
                                                          QString deviceId) {
  if (!local) co_return std::nullopt;
  co_await local->waitRestored();
  if (!local || deviceId.isEmpty() || local->deviceId() != deviceId) co_return std::nullopt;
  const std::optional<int> port = local->port();
  if (!port) co_return std::nullopt;
  LocalNasRoute route;
  route.host = host;
  route.port = *port;
  co_return route;
}

QCoro::Task<std::optional<QString>> currentUidOf(std::shared_ptr<FirebaseAuthService> auth) {
  if (!auth) co_return std::nullopt;
  const std::optional<FirebaseAuthUser> user = co_await auth->getCurrentUser();
  if (!user) co_return std::nullopt;
  co_return user->uid;
}

}  // namespace

AppGraph::AppGraph(Overrides overrides, QObject* parent) : QObject(parent), c_(std::make_unique<Core>()) {
  c_->config_ = overrides.config ? *overrides.config : AppConfig::fromEnvironment();
  c_->timers_ = overrides.timers ? overrides.timers : std::make_shared<QtTimerSource>();
  c_->messenger_ = overrides.messenger ? overrides.messenger : ChannelMessenger::instance();
  c_->secureStorageBackend_ = std::move(overrides.secureStorage);
  c_->p2p_ = std::move(overrides.p2p);
  c_->p2pChosen_ = c_->p2p_ != nullptr;
  c_->paths_ = overrides.paths ? std::move(overrides.paths) : std::make_shared<StandardAppPaths>();
  c_->seams_ = std::move(overrides.seams);
  c_->phoneBackupInBackground_ = overrides.phoneBackupInBackground;
  c_->photoLibrary_ = overrides.photoLibrary;            // backup screens
  c_->phoneFolderSource_ = overrides.phoneFolderSource;  // backup screens
  c_->appUpdatePlatform_ = overrides.appUpdatePlatform;  // phone-app notice
  c_->backupRoutesOpen_ = overrides.backupRoutesOpen;    // backup screens
  c_->firebaseAuthOverride_ = std::move(overrides.firebaseAuth);
  c_->cloud_ = std::move(overrides.cloudApi);
  c_->accountCardStore_ = std::move(overrides.accountCardStore);
  c_->deviceRegistry_ = std::move(overrides.deviceRegistry);
  c_->urlOpener_ = overrides.urlOpener ? std::move(overrides.urlOpener) : UrlOpener(openInBrowser);
  c_->clipboard_ = overrides.clipboard ? std::move(overrides.clipboard) : std::make_shared<SystemClipboard>();
  c_->filesEncryption_ = std::move(overrides.filesEncryption);  // files browser
  c_->documentsFolder_ = std::move(overrides.documentsFolder);  // save
  c_->openSwitches_ = overrides.openSwitches;                   // open kinds
  // video player: handed to the player module, which adds libmpv's when none.
  c_->playerPlatformFactory_ = std::move(overrides.playerPlatformFactory);
  // background audio
  c_->audioEngineFactory_ = std::move(overrides.audioEngineFactory);
  if (!c_->audioEngineFactory_)
    c_->audioEngineFactory_ = []() -> std::unique_ptr<JustAudioEngine> { return std::make_unique<MpvAudioEngine>(); };
  if (!c_->seams_.initAudio)
    c_->seams_.initAudio = [factory = c_->audioEngineFactory_] { return initLarkspenAudioJob(factory); };
  // local notifications: the desktop's notifier, set up once at start.
  if (!c_->seams_.initLocalNotifications) c_->seams_.initLocalNotifications = [this] { return localNotifier().init(); };
  // The stored shake-to-report switch, read once at start.
  if (!c_->seams_.readShakeToReport) c_->seams_.readShakeToReport = [this] { return shakeToReportStore()->read(); };
  // open cache
  installOpenCacheSeams();
  installOpenDispatchSeams();
  // drive mounting
  c_->nativeMounter_ = std::move(overrides.nativeMounter);
  installMountSeams();
  installSettingsSeams();  // settings
  installOfflineSeams();   // offline files
  installSyncSeams();      // folder sync
  installE2eeSeams();      // encryption
  installSharingSeams();   // sharing
  // photo backup
  installPhoneBackupSeams();
  // PDF viewer
  c_->phonePdf_ = std::move(overrides.phonePdf);
  c_->pdfStreams_ = overrides.pdfStreams;
  // A test run never probes the machine's own NAS ports: another program may serve there.
  if (overrides.localNas)
    c_->localNas_ = std::move(*overrides.localNas);
  else if (isTestRun())
    c_->localNas_ = LocalNasEndpoint::none();
  if (overrides.start) {
    applyStartValues(std::move(*overrides.start));
  } else {
    // Until the start-up installs its own, the identity counts as settled.
    c_->startValues_.firebaseInitSettled = Pending<void>::create();
    c_->startValues_.firebaseInitSettled->set();
  }
}

AppGraph::AppGraph(QObject* parent) : AppGraph(Overrides{}, parent) {}

const AppConfig& AppGraph::config() const { return c_->config_; }
TimerSource& AppGraph::timers() { return *c_->timers_; }
std::shared_ptr<TimerSource> AppGraph::timersShared() const { return c_->timers_; }
QObject* AppGraph::messenger() const { return c_->messenger_; }
std::shared_ptr<AppPaths> AppGraph::paths() const { return c_->paths_; }
// The bound owner: sign-out clears it among its first steps.
QString AppGraph::signedInUserId() const {
  return c_->userNamespace_ ? c_->userNamespace_->currentUid().value_or(QString()) : QString();
}

void AppGraph::setScreenContext(QQuickItem* screen) { c_->screen_ = screen; }
QQuickItem* AppGraph::screenContext() const { return c_->screen_; }
const OpenSwitches& AppGraph::openSwitches() const { return c_->openSwitches_; }
const AppGraph::StartValues& AppGraph::startValues() const { return c_->startValues_; }
bool AppGraph::phoneBackupInBackground() const { return c_->phoneBackupInBackground_; }
AppSeams& AppGraph::seams() { return c_->seams_; }
std::shared_ptr<Pending<void>> AppGraph::firebaseInitSettled() const { return c_->startValues_.firebaseInitSettled; }
void AppGraph::setFirebaseInitSettled(std::shared_ptr<Pending<void>> signal) {
  c_->startValues_.firebaseInitSettled = std::move(signal);
}
const UrlOpener& AppGraph::urlOpener() const { return c_->urlOpener_; }

std::shared_ptr<Clipboard> AppGraph::clipboard() const { return c_->clipboard_; }

AppGraph::~AppGraph() {
  // The library closes its sessions on its own worker; nobody waits for it.
  if (c_->p2p_) runDetached(closeAllSessions(c_->p2p_));
  // files browser: the browser's loads read the services below; the stream ends first.
  if (c_->realtimeDispatcher_) c_->realtimeDispatcher_->setFilesBrowser(nullptr);
  // Drive mounting and opening: their passes read the connection and the clients.
  // Feature modules, users before what they use.
  nasRemoval_.reset();     // its dialogs' steps read the settings, the card and sign-in
  ssoAdmin_.reset();       // its loads read the settings repository
  backupAdmin_.reset();    // its loads read the settings repository
  adminLogs_.reset();      // its lists read the settings repository
  adminPanel_.reset();     // its models read the settings
  update_.reset();         // the dispatcher's update sink; its pop-up tag reads the settings
  pushOpener_.reset();     // it reads the dashboard, the settings and the router
  accountLock_.reset();    // its operations read the push service, sign-in and e2ee
  push_.reset();           // it appends to the notification list
  notifications_.reset();  // it is the dispatcher's sink until it goes
  discovery_.reset();      // its auto-connect reads the sign-in and the manager
  dashboard_.reset();      // the drive groups and the sidebar read what it published
  sharing_.reset();        // its lists read the main client and the settings
  settings_.reset();
  mount_.reset();
  pdf_.reset();
  incomingModule_.reset();
  open_.reset();  // the dispatcher and the window's side of an open go first
  media_.reset();
  phoneBackup_.reset();
  sync_.reset();  // the tray and the identity guard reach it through checked steps
  audio_.reset();
  player_.reset();
  members_.reset();
  shell_.reset();
  search_.reset();
  drives_.reset();
  e2ee_.reset();     // its uploads go through the files module's uploaders
  offline_.reset();  // its uploads read the files repository
  files_.reset();
  c_->realtimeEvents_.reset();
  // account deletion: its confirmations read the sign-in and the cloud.
  accountDeletion_.reset();
  // Sign-in first: its runs and listeners read the services below.
  // Router: it reads the sign-in state and the manager.
  c_->router_.reset();
  c_->recoveryAck_.reset();
  auth_.reset();
  c_->accountCard_.reset();
  c_->cloud_.reset();
  c_->firebaseToken_.reset();
  c_->signInKeeper_.reset();
  c_->identityGuard_.reset();
  // Users before what they use: the queue and the client read the manager, the
  // manager reads the probes, the identity and the discovery platform.
  c_->dataPlane_.reset();
  c_->offlineQueue_.reset();
  c_->dio_.reset();
  c_->connection_.reset();
  c_->rediscovery_.reset();
  c_->clientLinkMonitor_.reset();
  c_->networkIdentity_.reset();
  // Requests still running end with the graph, their callers gone already (the
  // probes and the sweep close their own clients as they go): none may keep a
  // network thread going past the application.
  c_->clients_.closeAll();
}

std::shared_ptr<SecureStorage> AppGraph::secureStorage() {
  if (!c_->secureStorage_) {
    auto backend = c_->secureStorageBackend_;
    // A test run never touches the user's keyring unless a test injects one.
    if (!backend)
      backend = isTestRun() ? std::shared_ptr<SecureStorage>(std::make_shared<MemorySecureStorage>())
                            : std::shared_ptr<SecureStorage>(std::make_shared<LibsecretStorage>());
    c_->secureStorage_ = std::make_shared<RefusalRememberingStorage>(std::move(backend));
  }
  return c_->secureStorage_;
}

std::shared_ptr<NasTokenStore> AppGraph::nasTokenStore() {
  if (!c_->nasTokens_) c_->nasTokens_ = std::make_shared<NasTokenStore>(secureStorage());
  return c_->nasTokens_;
}

std::shared_ptr<RevocableTokenStore> AppGraph::tokenStore() {
  if (!c_->activeTokens_) c_->activeTokens_ = std::make_shared<ActiveNasTokenStore>(nasTokenStore());
  return c_->activeTokens_;
}

NasPurgeGenerations& AppGraph::purgeGenerations() {
  if (!c_->purge_) c_->purge_ = std::make_unique<NasPurgeGenerations>();
  return *c_->purge_;
}

LocalNasPortNotifier& AppGraph::localNasPort() {
  if (!c_->localNasPort_) {
    c_->localNasPort_ =
        std::make_unique<LocalNasPortNotifier>(std::make_shared<SecureLocalNasPortStore>(secureStorage()));
    connect(c_->localNasPort_.get(), &LocalNasPortNotifier::portChanged, this, &AppGraph::rebuildDioIfMoved);
  }
  return *c_->localNasPort_;
}

ClientLinkMonitor& AppGraph::clientLinkMonitor() {
  if (!c_->clientLinkMonitor_) {
    networkIdentity();  // makes the discovery platform whose connectivity it follows
    c_->clientLinkMonitor_ = std::make_unique<ClientLinkMonitor>(*c_->discovery_->connectivity);
  }
  return *c_->clientLinkMonitor_;
}

NasProbes& AppGraph::nasProbes() {
  if (!c_->probes_) c_->probes_ = std::make_unique<NasProbes>(*c_->timers_, c_->localNas_);
  return *c_->probes_;
}

NetworkIdentity& AppGraph::networkIdentity() {
  if (!c_->networkIdentity_) {
    if (!c_->discovery_)
      c_->discovery_ = std::make_unique<DiscoveryPlatform>(makeDiscoveryPlatform(*c_->timers_, isTestRun()));
    c_->networkIdentity_ =
        std::make_unique<NetworkIdentity>(*c_->discovery_->connectivity, *c_->discovery_->interfaces, *c_->timers_);
  }
  return *c_->networkIdentity_;
}

NasRediscovery& AppGraph::rediscovery() {
  if (!c_->rediscovery_) {
    networkIdentity();  // the discovery platform with it
    c_->mdns_ = std::make_unique<MdnsScanner>(c_->discovery_->mdnsClientFactory);
    c_->sweep_ = std::make_unique<LanSweep>(*c_->timers_, c_->discovery_->sweepPrefixes);
    c_->rediscovery_ = std::make_unique<NasRediscovery>(
        NasRediscovery::sourcesFrom(*c_->mdns_, *c_->discovery_->connectivity, *c_->sweep_));
  }
  return *c_->rediscovery_;
}

std::shared_ptr<P2PClient> AppGraph::p2pClient() {
  if (!c_->p2pChosen_) {
    c_->p2pChosen_ = true;
    c_->p2p_ = p2pClientProvider(c_->config_);  // none in a test run
  }
  return c_->p2p_;
}

std::shared_ptr<P2PStats> AppGraph::p2pStats() {
  if (!c_->p2pStats_) c_->p2pStats_ = std::make_shared<P2PStats>(secureStorage());
  return c_->p2pStats_;
}

ConnectionManager& AppGraph::connectionManager() {
  if (c_->connection_) return *c_->connection_;
  ConnectionManager::Deps deps;
  deps.timers = c_->timers_.get();
  deps.probes = &nasProbes();
  deps.tokens = nasTokenStore();
  deps.purge = &purgeGenerations();
  TimerSource* timers = c_->timers_.get();
  OwnedHttpClients* clients = &c_->clients_;
  deps.probeClientFactory = [timers, clients] { return clients->create(HttpClientOptions{}, *timers); };
  std::shared_ptr<SecureStorage> storage = secureStorage();
  deps.loadCached = [storage] { return ConnectionProfile::loadCached(*storage); };
  deps.persist = [storage](ConnectionProfile profile) {
    return ConnectionProfile::persist(*storage, std::move(profile));
  };
  deps.p2p = p2pClient();
  deps.p2pStats = p2pStats();
  deps.networkIdentity = &networkIdentity();
  NasRediscovery* rediscover = &rediscovery();
  deps.rediscover = [rediscover](QString id, int port, ConnectionManager::Verify verify, QStringList hosts) {
    return rediscover->rediscover(std::move(id), port, std::move(verify), std::move(hosts));
  };
  ConnectivityService* connectivity = c_->discovery_->connectivity.get();
  deps.clientLink = [connectivity] { return checkClientLink(*connectivity); };
  NasProbes* probes = &nasProbes();
  LocalNasPortNotifier* local = &localNasPort();
  TaskScope::Life life = scope_.life();
  deps.findLocalRecovery = [probes, local, life] {
    return probes->findLocalRecovery(
        nullptr,
        [local, life](int port, const QString& deviceId) {
          if (life) local->found(port, deviceId);
        },
        life ? local->port() : std::nullopt);
  };
  const QString localHost = c_->localNas_.host;
  deps.localNasRoute = [local, localHost](QString deviceId) {
    return localNasRouteOf(local, localHost, std::move(deviceId));
  };
  deps.account = accountServices();
  c_->connection_ = std::make_unique<ConnectionManager>(std::move(deps));
  connect(c_->connection_.get(), &ConnectionManager::stateChanged, this, [this] {
    rebuildDioIfMoved();
    if (c_->offlineQueue_) c_->offlineQueue_->onConnectionState(c_->connection_->state());
    if (AuthController* auth = auth_ ? auth_->authControllerIfMade() : nullptr) auth->activeUrlMaybeChanged();
  });
  return *c_->connection_;
}

QUrl AppGraph::dioBaseUrl() {
  const QString active = c_->connection_ ? c_->connection_->activeUrl() : QString();
  if (!active.isEmpty()) return QUrl(active);
  return QUrl(c_->localNas_.baseUrlFor(localNasPort().port()));
}

std::shared_ptr<HttpClient> AppGraph::dio() {
  if (c_->dio_) return c_->dio_;
  MainNasDioConfig config;
  c_->dioUrl_ = dioBaseUrl();
  config.activeUrl = c_->connection_ ? QUrl(c_->connection_->activeUrl()) : QUrl();
  config.localNasUrl = QUrl(c_->localNas_.baseUrlFor(localNasPort().port()));
  // The client may outlive the graph: each callback checks it is still there.
  TaskScope::Life life = scope_.life();
  // Read at each request, not when the client was built.
  config.isOffline = [this, life] {
    return life && c_->connection_ && c_->connection_->activeUrl().isEmpty() && c_->connection_->profile().has_value();
  };
  config.tokenStore = tokenStore();
  config.onAuthFailure = [this, life] {
    if (!life) return;
    // Not inside the failing request's chain: the sign-out drops what it runs on.
    QMetaObject::invokeMethod(
        this, [this] { signOut(); }, Qt::QueuedConnection);
  };
  if (c_->connection_) {
    config.nasAnswered = [this, life](const QUrl& url) {
      if (life && c_->connection_) c_->connection_->nasAnswered(url.toString());
    };
  }
  config.bugReport = installedBugReportInterceptor();
  c_->dio_ = c_->clients_.adopt(buildMainNasDio(config, *c_->timers_));
  return c_->dio_;
}

std::function<std::shared_ptr<HttpClient>()> AppGraph::dioProvider() {
  return [this, life = scope_.life()]() -> std::shared_ptr<HttpClient> { return life ? dio() : nullptr; };
}

void AppGraph::rebuildDioIfMoved() {
  if (!c_->dio_ || dioBaseUrl() == c_->dioUrl_) return;
  c_->dio_.reset();
  if (files_) files_->mainClientRebuilt();  // files repository
  // open cache: built anew with the repository.
  if (open_) open_->rebuildOpenCacheService();
  emit dioChanged();
}

OfflineQueue& AppGraph::offlineQueue() {
  if (!c_->offlineQueue_) {
    c_->offlineQueue_ = std::make_unique<OfflineQueue>(
        *c_->timers_,
        // files repository: replays go to the repository current at each call.
        [ops = makeOfflineFileOps([this, life = scope_.life()]() -> std::shared_ptr<FilesRepository> {
           return life ? files().filesRepository() : nullptr;
         })] { return ops.get(); },
        [this, life = scope_.life()] {
          OfflineQueue::Owner owner;
          if (!life) return owner;
          if (c_->connection_ && c_->connection_->profile()) owner.deviceId = c_->connection_->profile()->deviceId;
          owner.userId = signedInUserId();
          return owner;
        });
    c_->offlineQueue_->onConnectionState(connectionManager().state());
  }
  return *c_->offlineQueue_;
}

InstallIdentity& AppGraph::installIdentity() {
  if (!c_->installIdentity_) {
    desktopOpen();
    c_->installIdentity_ = std::make_unique<InstallIdentity>(*secureStorage(), *c_->desktopOpenClient_);
  }
  return *c_->installIdentity_;
}

NasDataPlane& AppGraph::nasDataPlane() {
  if (c_->dataPlane_) return *c_->dataPlane_;
  NasDataPlane::Deps deps;
  deps.timers = c_->timers_.get();
  deps.tokens = nasTokenStore();
  deps.purge = &purgeGenerations();
  deps.p2p = p2pClient();
  deps.account = accountServices();
  NasProbes* probes = &nasProbes();
  deps.identityProbe = [probes](QString baseUrl, QString deviceId) {
    return probes->probeNasIdentity(std::move(baseUrl), std::move(deviceId));
  };
  deps.resolve = makeEndpointResolveFn(deps.identityProbe);
  deps.healthProbe = [probes](QString baseUrl) { return probes->probeNasHealth(std::move(baseUrl)); };
  deps.recognize = makeNasRecognizeFn(*c_->timers_, installIdentity(), installedBugReportInterceptor, &c_->clients_);
  deps.clients = &c_->clients_;
  ConnectionManager* manager = &connectionManager();
  ConnectivityService* connectivity = c_->discovery_->connectivity.get();
  deps.clientLink = [connectivity] { return checkClientLink(*connectivity); };
  deps.activeDeviceId = [manager]() -> std::optional<QString> {
    if (!manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  deps.activeState = [manager] { return manager->state(); };
  deps.mainClient = dioProvider();
  deps.bugReport = installedBugReportInterceptor;
  deps.networkIdentity = &networkIdentity();
  c_->dataPlane_ = std::make_unique<NasDataPlane>(std::move(deps));
  return *c_->dataPlane_;
}

UserNamespace& AppGraph::userNamespace() {
  if (!c_->userNamespace_) c_->userNamespace_ = std::make_unique<UserNamespace>(c_->paths_->applicationSupportDir());
  return *c_->userNamespace_;
}

UsersRegistry& AppGraph::usersRegistry() {
  if (!c_->usersRegistry_) c_->usersRegistry_ = std::make_unique<UsersRegistry>(userNamespace(), *c_->timers_);
  return *c_->usersRegistry_;
}

LocalIdentityGuard& AppGraph::localIdentityGuard() {
  if (c_->identityGuard_) return *c_->identityGuard_;
  LocalIdentityWipeTargets targets;
  // The account card, revocations and tombstone notices, the backup stores and the sync
  // pairs come from their own parts below.
  std::shared_ptr<SecureStorage> storage = secureStorage();
  targets.clearConnectionCache = [storage] { return ConnectionProfile::clear(*storage); };
  std::shared_ptr<RevocableTokenStore> active = tokenStore();
  targets.clearActiveTokens = [active] { return active->clear(); };
  std::shared_ptr<NasTokenStore> all = nasTokenStore();
  targets.clearAllNasTokens = [all] { return all->clearAll(); };
  NasDataPlane* plane = &nasDataPlane();
  targets.purgeAllSessions = [plane] { plane->purgeAllSessions(); };
  ConnectionManager* manager = &connectionManager();
  targets.configureWithoutProfile = [manager] { return manager->configure(std::nullopt); };
  LocalIdentityGuard::Deps deps;
  deps.storage = storage;
  deps.timers = c_->timers_.get();
  deps.userNamespace = &userNamespace();
  deps.registry = &usersRegistry();
  setAccountWipeSteps(targets, {accountCardStore(), revocationPendingStore(), tombstoneNotifiedStore()});
  setPhoneBackupWipeSteps(targets, phoneBackup().wipeStores());
  targets.clearSyncPairs = sync().clearSyncPairsStep();
  deps.wipeSteps = localIdentityWipeSteps(std::move(targets));
  // Offline namespaces and mandates: the module is reached when the steps run.
  TaskScope::Life life = scope_.life();
  deps.migrateOfflineNamespace = [this, life](QString uid, std::optional<QString> previousOwner) {
    if (!life) return nothingToDo();
    return offline().migrateNamespace(std::move(uid), std::move(previousOwner));
  };
  deps.cancelMandateForOwner = [this, life](QString uid) {
    if (!life) return nothingToDo();
    return offline().cancelMandateForOwner(std::move(uid));
  };
  c_->identityGuard_ = std::make_unique<LocalIdentityGuard>(std::move(deps));
  return *c_->identityGuard_;
}

NasSignInKeeper& AppGraph::nasSignInKeeper() {
  if (c_->signInKeeper_) return *c_->signInKeeper_;
  NasSignInKeeper::Deps deps;
  deps.timers = c_->timers_.get();
  deps.tokens = nasTokenStore();
  ConnectionManager* manager = &connectionManager();
  deps.probe = [manager] { return manager->probe(); };
  deps.activeProfile = [manager] { return manager->profile(); };
  NasDataPlane* plane = &nasDataPlane();
  deps.ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); };
  std::shared_ptr<CardAccountServices> account = accountServices();
  deps.readCardNases = [account] { return account->readCardNases(true); };
  c_->signInKeeper_ = std::make_unique<NasSignInKeeper>(std::move(deps));
  return *c_->signInKeeper_;
}

// The sign-in state's sign-out runs every step (AuthModule::authAccountDeps).
void AppGraph::signOut() { auth().authController().signOut(); }

void AppGraph::requestSignOut() {
  if (!c_->seams_.presentLogoutGate) {
    signOut();
    return;
  }
  c_->seams_.presentLogoutGate([this, life = scope_.life()] {
    if (life) signOut();
  });
}

ThemeModeController& AppGraph::themeMode() {
  if (!c_->themeMode_) c_->themeMode_ = std::make_unique<ThemeModeController>(ThemeMode::system, themeModeStore());
  return *c_->themeMode_;
}

std::shared_ptr<ThemeModeStore> AppGraph::themeModeStore() {
  if (!c_->themeModeStore_) c_->themeModeStore_ = std::make_shared<SecureThemeModeStore>(secureStorage());
  return c_->themeModeStore_;
}

QCoro::Task<void> AppGraph::restoreThemeMode() {
  const ThemeMode stored = co_await scope_(themeModeStore()->read());
  themeMode().restore(stored);
}

ShakeSwitch& AppGraph::shakeToReport() {
  if (!c_->shakeToReport_) c_->shakeToReport_ = std::make_unique<ShakeSwitch>(startValues().initialShakeToReport);
  return *c_->shakeToReport_;
}

std::shared_ptr<ShakeToReportStore> AppGraph::shakeToReportStore() {
  if (!c_->shakeToReportStore_) c_->shakeToReportStore_ = std::make_shared<SecureShakeToReportStore>(secureStorage());
  return c_->shakeToReportStore_;
}

MethodChannel& AppGraph::incomingChannel() {
  if (!c_->incoming_)
    c_->incoming_ =
        std::make_unique<MethodChannel>(QStringLiteral("larkspen/incoming"), ChannelMessenger::app, c_->messenger_);
  return *c_->incoming_;
}

MethodChannel& AppGraph::desktopOpenChannel() {
  if (!c_->desktopOpen_)
    c_->desktopOpen_ = std::make_unique<MethodChannel>(QStringLiteral("io.larkspen/desktop_open"),
                                                       ChannelMessenger::app, c_->messenger_);
  return *c_->desktopOpen_;
}

DesktopOpenApi& AppGraph::desktopOpen() {
  if (!c_->desktopOpenClient_) c_->desktopOpenClient_ = std::make_unique<DesktopOpen>(desktopOpenChannel());
  return *c_->desktopOpenClient_;
}

QCoro::Task<void> AppGraph::start() {
  if (c_->started_) co_return;
  c_->started_ = true;
  // The route to the active NAS is looked for from the start.
  connectionManager();
  // Drives mounted when the intent was last written come back.
  mount().mountController();
  // The notification list follows the realtime events and the sign-ins from here on.
  notifications();
  // NAS updates: the dispatcher's update events reach the controller from here on.
  update();
  // sync: the pairs controller loads from start-up (the bug report's signals read it).
  sync().syncPairsController();
  // Revocations a transient failure kept back go out again, not awaited.
  scope_.start(retryPendingRevocationsBestEffort(revocationStore(), revocationPendingStore()));
}

void AppGraph::applyStartValues(StartValues values) {
  // In the start-up's order: the ready signal, the theme, the shake switch, the mount
  // question, the hand-off hints.
  if (!values.firebaseInitSettled) {
    values.firebaseInitSettled = Pending<void>::create();
    values.firebaseInitSettled->set();
  }
  c_->startValues_.firebaseInitSettled = std::move(values.firebaseInitSettled);
  c_->startValues_.initialThemeMode = values.initialThemeMode;
  themeMode().restore(values.initialThemeMode);
  c_->startValues_.initialShakeToReport = values.initialShakeToReport;
  c_->startValues_.mountAskPrompt = std::move(values.mountAskPrompt);
  c_->startValues_.initialNasHint = std::move(values.initialNasHint);
  c_->startValues_.initialHandoffStep = std::move(values.initialHandoffStep);
}

std::shared_ptr<FirebaseAuthService> AppGraph::firebaseAuthService() {
  if (!c_->firebaseAuth_) {
    if (c_->firebaseAuthOverride_) {
      c_->firebaseAuth_ = c_->firebaseAuthOverride_;
    } else if (mockFirebaseRequested()) {
      c_->firebaseAuth_ = std::make_shared<MockFirebaseAuthService>();
    } else {
      c_->firebaseAuth_ = makeBrowserLoopbackAuthService(signInDeps());
    }
    connect(c_->firebaseAuth_.get(), &FirebaseAuthService::handedBack, this, &AppGraph::signInHandedBack);
  }
  return c_->firebaseAuth_;
}

void AppGraph::invalidateFirebaseAuthService() {
  // The phone codes are the identity's: built again with the next one.
  if (auth_) auth_->invalidatePhoneOtp();
  c_->firebaseAuth_.reset();
  if (c_->firebaseToken_) c_->firebaseToken_->setService(firebaseAuthService());
}

FirebaseTokenNotifier& AppGraph::firebaseToken() {
  if (!c_->firebaseToken_) c_->firebaseToken_ = std::make_unique<FirebaseTokenNotifier>(firebaseAuthService());
  return *c_->firebaseToken_;
}

std::function<QCoro::Task<std::optional<QString>>()> AppGraph::freshFirebaseIdToken() {
  return [this, life = scope_.life()]() -> QCoro::Task<std::optional<QString>> {
    if (!life) return lk::freshFirebaseIdToken(nullptr, *c_->timers_);
    return lk::freshFirebaseIdToken(firebaseAuthService(), *c_->timers_);
  };
}

std::shared_ptr<CloudApiClient> AppGraph::cloudApiClient() {
  if (c_->cloud_) return c_->cloud_;
  if (isTestRun() || !c_->config_.cloudConfigured()) {
    c_->cloud_ = CloudApiClient::inert(*c_->timers_);
    return c_->cloud_;
  }
  TaskScope::Life life = scope_.life();
  // A deleted account signs the user out, once the deletion went through.
  c_->cloud_ = CloudApiClient::create(c_->config_.cloudBaseUrl, freshFirebaseIdToken(), *c_->timers_, [this, life] {
    if (life) signOut();
  });
  return c_->cloud_;
}

DeviceConnectivity& AppGraph::deviceConnectivity() {
  if (!c_->deviceConnectivity_) {
    networkIdentity();  // the discovery platform with it
    c_->deviceConnectivity_ = std::make_unique<DeviceConnectivity>(*c_->discovery_->connectivity);
  }
  return *c_->deviceConnectivity_;
}

// Router.
RecoveryAcknowledgement& AppGraph::recoveryAcknowledgement() {
  if (!c_->recoveryAck_) c_->recoveryAck_ = std::make_unique<RecoveryAcknowledgement>(connectionManager());
  return *c_->recoveryAck_;
}

Router& AppGraph::router() {
  if (c_->router_) return *c_->router_;
  AuthController* auth = &this->auth().authController();
  RouterSources sources;
  sources.authState = [auth] { return auth->state(); };
  sources.connection = &connectionManager();
  sources.acknowledgement = &recoveryAcknowledgement();
  sources.backupRoutesOpen = c_->backupRoutesOpen_;  // backup screens
  c_->router_ = makeAppRouter(std::move(sources));
  connect(auth, &AuthController::stateChanged, c_->router_.get(), &Router::authStateChanged);
  return *c_->router_;
}
// Router end.

NoticeQueue& AppGraph::notices() {
  if (!c_->notices_) c_->notices_ = std::make_unique<NoticeQueue>(*c_->timers_);
  return *c_->notices_;
}

std::function<QCoro::Task<std::optional<QString>>()> AppGraph::currentUid() {
  return [this, life = scope_.life()] { return currentUidOf(life ? firebaseAuthService() : nullptr); };
}

std::shared_ptr<AccountCardStore> AppGraph::accountCardStore() {
  if (c_->accountCardStore_) return c_->accountCardStore_;
  if (isTestRun())
    c_->accountCardStore_ = std::make_shared<NoopAccountCardStore>();
  else
    c_->accountCardStore_ = std::make_shared<RestAccountCardStore>(
        RestAccountCardStore::Deps{currentUid(), cloudApiClient(), secureStorage()});
  return c_->accountCardStore_;
}

std::shared_ptr<DeviceRegistry> AppGraph::deviceRegistry() {
  if (c_->deviceRegistry_) return c_->deviceRegistry_;
  if (isTestRun())
    c_->deviceRegistry_ = std::make_shared<NoopDeviceRegistry>();
  else
    c_->deviceRegistry_ = std::make_shared<CardDeviceRegistry>(accountCardStore(), *c_->timers_);
  return c_->deviceRegistry_;
}

std::shared_ptr<RevocationPendingStore> AppGraph::revocationPendingStore() {
  if (!c_->revocationPending_) c_->revocationPending_ = std::make_shared<RevocationPendingStore>(secureStorage());
  return c_->revocationPending_;
}

std::shared_ptr<RevocationStore> AppGraph::revocationStore() {
  if (c_->revocations_) return c_->revocations_;
  if (isTestRun())
    c_->revocations_ = std::make_shared<NoopRevocationStore>();
  else
    c_->revocations_ = std::make_shared<RestRevocationStore>(RestRevocationStore::Deps{
        currentUid(), cloudApiClient(), accountCardStore(), revocationPendingStore(), c_->timers_.get()});
  return c_->revocations_;
}

std::shared_ptr<TombstoneNotifiedStore> AppGraph::tombstoneNotifiedStore() {
  if (!c_->tombstoneMarks_) c_->tombstoneMarks_ = std::make_shared<SecureTombstoneNotifiedStore>(secureStorage());
  return c_->tombstoneMarks_;
}

TombstoneChecker& AppGraph::tombstoneChecker() {
  if (!c_->tombstoneChecker_) c_->tombstoneChecker_ = std::make_unique<TombstoneChecker>(cloudApiClient());
  return *c_->tombstoneChecker_;
}

std::shared_ptr<NasIdentityHydrator> AppGraph::nasIdentityHydrator() {
  if (c_->hydrator_) return c_->hydrator_;
  NasIdentityHydrator::Deps deps;
  deps.purge = &purgeGenerations();
  deps.timers = c_->timers_.get();
  TaskScope::Life life = scope_.life();
  // No client: the active NAS's main client.
  deps.fetchProfile = [this, life](std::shared_ptr<HttpClient> client) {
    if (!client && life) client = dio();
    return fetchNasConnectionProfile(std::move(client));
  };
  std::shared_ptr<SecureStorage> storage = secureStorage();
  deps.persist = [storage](ConnectionProfile p) { return ConnectionProfile::persist(*storage, std::move(p)); };
  deps.clearCached = [storage] { return ConnectionProfile::clear(*storage); };
  // Asked when it runs: the manager's own deps take the account services, which take this.
  deps.configure = [this, life](ConnectionProfile p) {
    return life ? connectionManager().configure(std::move(p)) : nothingToDo();
  };
  deps.store = accountCardStore();
  c_->hydrator_ = std::make_shared<NasIdentityHydrator>(std::move(deps));
  return c_->hydrator_;
}

std::shared_ptr<CardAccountServices> AppGraph::accountServices() {
  if (c_->accountServices_) return c_->accountServices_;
  CardAccountServices::Deps deps;
  deps.store = accountCardStore();
  deps.registry = deviceRegistry();
  deps.hydrator = nasIdentityHydrator();
  deps.mainClient = dioProvider();
  deps.freshIdToken = freshFirebaseIdToken();
  deps.lastIdToken = [this, life = scope_.life()] { return life ? firebaseToken().token() : QString(); };
  c_->accountServices_ = std::make_shared<CardAccountServices>(std::move(deps));
  return c_->accountServices_;
}

AccountCardNotifier& AppGraph::accountCard() {
  if (!c_->accountCard_) {
    c_->accountCard_ = std::make_unique<AccountCardNotifier>(accountCardStore());
    // media library: a new card notifier (after sign-out) is followed too.
    if (MediaLibrary* library = media_ ? media_->mediaLibraryIfMade() : nullptr) {
      connect(c_->accountCard_.get(), &AccountCardNotifier::cardChanged, library, &MediaLibrary::cardChanged);
      library->cardChanged();
    }
    scope_.start(c_->accountCard_->build());
  }
  return *c_->accountCard_;
}

SignInDeps AppGraph::signInDeps() {
  return SignInDeps{&c_->config_,  secureStorage().get(), c_->timers_.get(),
                    &c_->clients_, &installIdentity(),    c_->urlOpener_};
}

// The active NAS's event stream.

RealtimeSignals& AppGraph::realtimeSignals() {
  if (!c_->realtimeSignals_) c_->realtimeSignals_ = std::make_unique<RealtimeSignals>();
  return *c_->realtimeSignals_;
}

RealtimeDispatcher& AppGraph::realtimeDispatcher() {
  if (!c_->realtimeDispatcher_) c_->realtimeDispatcher_ = std::make_unique<RealtimeDispatcher>(realtimeSignals());
  return *c_->realtimeDispatcher_;
}

RealtimeEvents& AppGraph::realtimeEvents() {
  if (c_->realtimeEvents_) return *c_->realtimeEvents_;
  TaskScope::Life life = scope_.life();
  c_->realtimeTokens_ = std::make_unique<ActiveNasRealtimeTokens>(
      [this, life]() -> std::shared_ptr<RevocableTokenStore> { return life ? tokenStore() : nullptr; }, dioProvider());
  TimerSource* timers = c_->timers_.get();
  // The graph's clients: closing them at its end ends a stream still being read, or
  // its frames would outlive the application.
  OwnedHttpClients* clients = &c_->clients_;
  c_->realtimeEvents_ = std::make_unique<RealtimeEvents>(
      *c_->timers_, *c_->realtimeTokens_, realtimeDispatcher(),
      [timers, clients](const QString& baseUrl, const QString& token) -> std::shared_ptr<SseSource> {
        return std::make_shared<SseClient>(baseUrl, token, *timers, clients);
      });
  ConnectionManager* manager = &connectionManager();
  c_->realtimeEvents_->setConnectionState(manager->activeUrl());
  // Every new connection state rebuilds the run (a listened stream reconnects at once).
  connect(manager, &ConnectionManager::stateChanged, c_->realtimeEvents_.get(),
          [events = c_->realtimeEvents_.get(), manager] { events->setConnectionState(manager->activeUrl()); });
  // Sign-out ends the run; the next active URL starts one for whoever still listens.
  connect(this, &AppGraph::signedOut, c_->realtimeEvents_.get(),
          [events = c_->realtimeEvents_.get()] { events->setConnectionState(QString()); });
  return *c_->realtimeEvents_;
}

// tray

namespace {
// The main window the tray shows and closes (the host's root window).
QWindow* rootWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == QLatin1String("rootWindow")) return window;
  return nullptr;
}
}  // namespace

SyncPairStore& AppGraph::syncPairStore() { return sync().syncPairStore(); }

SyncAgent& AppGraph::syncAgent() { return sync().syncAgent(); }

ShareDelegate& AppGraph::shareDelegate() {
  if (!c_->shareDelegate_) {
    c_->saveCopyDialog_ = std::make_unique<QuickSaveCopyDialog>(QuickSaveCopyDialog::Deps{
        .engine = []() -> QQmlEngine* {
          QWindow* window = rootWindow();
          return window ? qmlEngine(window) : nullptr;
        },
        .window = [] { return rootWindow(); },
    });
    c_->shareDelegate_ = std::make_unique<DesktopShareDelegate>(
        desktopOpen(), [dialog = c_->saveCopyDialog_.get()](QString name) { return dialog->ask(std::move(name)); });
  }
  return *c_->shareDelegate_;
}

AppTray& AppGraph::appTray() {
  if (!c_->appTray_) {
    TaskScope::Life life = scope_.life();
    c_->appTray_ = std::make_unique<AppTray>(AppTray::Deps{
        .timers = c_->timers_.get(),
        .store = [this, life]() -> SyncPairStore* { return life ? &syncPairStore() : nullptr; },
        .agent = [this, life]() -> SyncAgent* { return life ? &syncAgent() : nullptr; },
        .window = [] { return rootWindow(); },
    });
  }
  return *c_->appTray_;
}

// PDF viewer: the renderer on its channel (the pdf module reads it).
std::shared_ptr<PhonePdfApi> AppGraph::phonePdf() {
  if (c_->phonePdf_) return c_->phonePdf_;
  c_->phonePdfChannel_ = std::make_unique<MethodChannel>(QString::fromLatin1(PhonePdf::kChannelName),
                                                         ChannelMessenger::app, c_->messenger_);
  c_->phonePdf_ = std::make_shared<PhonePdf>(*c_->phonePdfChannel_);
  return c_->phonePdf_;
}

}  // namespace lk
