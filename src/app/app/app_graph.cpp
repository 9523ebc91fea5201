#include "app/app_graph.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QWindow>

#include "app/router/router_sources.h"
#include "core/account/account_card_notifier.h"
#include "core/account/account_card_store.h"
#include "core/account/account_wipe_targets.h"
#include "core/account/card_account_services.h"
#include "core/account/device_registry.h"
#include "core/account/nas_identity_hydration.h"
#include "core/account/revocation_store.h"
#include "core/account/tombstones.h"
#include "core/api/api_exception.h"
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
#include "core/channels/method_channel.h"
#include "core/http/http_client.h"
#include "core/identity/device_model_source.h"
#include "core/identity/firebase_token.h"
#include "core/identity/install_identity.h"
#include "core/identity/local_identity_guard.h"
#include "core/identity/mock_firebase_auth_service.h"
#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/nas_plane/data_plane_account.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/nas_plane/nas_plane_recognize.h"
#include "core/nas_plane/nas_sign_in_keeper.h"
#include "core/network/client_link.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/network/device_connectivity.h"
#include "core/network/discovery_platform.h"
#include "core/network/lan_sweep.h"
#include "core/network/local_nas_port.h"
#include "core/network/mdns_scanner.h"
#include "core/network/nas_device.h"
#include "core/network/nas_probes.h"
#include "core/network/nas_rediscovery.h"
#include "core/network/network_identity.h"
#include "core/network/offline_queue.h"
#include "core/network/p2p_stats.h"
#include "core/network/recovery_acknowledgement.h"
#include "core/p2p/ffi_p2p_client.h"
#include "core/p2p/p2p_client.h"
#include "core/storage/libsecret_storage.h"
#include "core/storage/memory_secure_storage.h"
#include "core/storage/refusal_remembering_storage.h"
#include "core/theme/theme_mode_controller.h"
#include "core/theme/theme_mode_store.h"
#include "core/tray/app_tray.h"
#include "core/tray/sync_pairs.h"
#include "core/utils/app_paths.h"
#include "core/utils/controller_family.h"
#include "core/utils/detached.h"
#include "core/utils/shell/notice_queue.h"
#include "features/account_deletion/delete_account_controller.h"
#include "features/account_deletion/delete_account_link.h"
#include "features/account_deletion/phone_reauth_panel.h"
#include "features/auth/auth_autologin_deps.h"
#include "features/auth/auth_factory.h"
#include "features/auth/auth_repository.h"
#include "features/auth/login/login_flow.h"
#include "features/auth/phone/phone_flows.h"
#include "features/auth/profile/profile_flow.h"
#include "features/auth/settings_repository.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "features/auth/signin/phone_otp_service.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_factory.h"
#include "features/auth/totp/totp_flows.h"
#include "features/auth/totp_status_state.h"
#include "features/drives/drive_groups.h"
#include "features/drives/drives_repository.h"
#include "features/files/details/details_controller.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_controller.h"
#include "features/files/files_encryption.h"
#include "features/files/files_entry_actions.h"
#include "features/files/files_notice_host.h"
#include "features/files/files_repository.h"
#include "features/files/permissions/acl_editor_controller.h"
#include "features/files/prompts/file_actions.h"
#include "features/files/save/picker_requests.h"
#include "features/files/save/save_to_device.h"
#include "features/files/upload/nas_uploaders.h"
#include "features/members/avatar_service.h"
#include "features/members/cloud_member_lists.h"
#include "features/open/cache/open_cache_clearing.h"
#include "features/open/cache/open_cache_kept.h"
#include "features/open/cache/open_cache_service.h"
#include "features/open/external_opener.h"
#include "features/open/handoff_url.h"
#include "features/search/global_search.h"
#include "features/sharing/sharing_repository.h"
#include "features/shell/shell_controller.h"
#include "packages/larkspen_desktop_open/desktop_open.h"
#include "features/player/media_kit_player.h"  // video player
// background audio
#include "features/audio/mpv_audio_engine.h"
// open dispatcher, viewer scope, local files
#include "app/router/app_routes.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/open/dispatch/open_requests.h"
#include "features/open/local/local_open_registry.h"
// incoming files, video screen
#include "features/incoming/incoming_channel.h"
#include "features/incoming/incoming_handler.h"
#include "features/player/screen/video_player_screen_model.h"
#include "features/audio/screen/audio_player_screen_model.h"  // audio screen
#include "features/viewer/viewer_error.h"
#include "features/viewer/viewer_scope.h"
#include "features/pdf/viewer/pdf_viewer_model.h"   // PDF viewer
#include "packages/larkspen_phone_pdf/phone_pdf.h"  // PDF viewer
#include "features/media/media_library.h"
// image carousel
#include "features/media/carousel/image_carousel_controller.h"
#include "features/media/albums/media_albums.h"
// photo timeline
#include "features/media/gallery/gallery_controller.h"
#include "features/media/map/media_geo_points.h"  // photo map
// favourites and folder media
#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "features/media/gallery/media_folders.h"  // media folders row
// drive mounting
#include "features/mount/mount_ask_prompt.h"
#include "features/mount/mount_controller.h"
#include "features/mount/mount_credentials.h"
#include "features/mount/mount_intent.h"
#include "features/mount/native_mounter.h"

namespace lk {
namespace {

// The bug reporter's interceptor for a client built now; none before it is installed.
std::shared_ptr<HttpInterceptor> installedBugReportInterceptor() {
  if (!LarkspenBugReport::isInstalled()) return nullptr;
  return std::make_shared<BugReportHttpInterceptor>(LarkspenBugReport::dioInterceptor());
}

// Keeps the binding alive until its sessions are closed.
QCoro::Task<void> closeAllSessions(std::shared_ptr<P2PClient> p2p) { co_await p2p->closeAll(); }

QCoro::Task<void> nothingToDo() { co_return; }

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

// Auto-login: no registered NAS, and a returning sign-in's hydration of the NAS.
QCoro::Task<QList<ConnectionProfile>> noRegisteredProfiles() { co_return QList<ConnectionProfile>(); }
QCoro::Task<void> hydrateQuietly(std::shared_ptr<NasIdentityHydrator> hydrator, ConnectionProfile profile, QString role,
                                 std::optional<QString> registryKey) {
  co_await hydrator->hydrate(std::move(profile), NasTouch::returningLogin, nullptr, std::move(registryKey),
                             std::move(role));
}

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

// login screen: the identity's look at its sign-in page (kept alive while it looks).
QCoro::Task<bool> signInPageReachableOf(std::shared_ptr<FirebaseAuthService> auth) {
  if (!auth) co_return true;
  const bool reachable = co_await auth->signInPageReachable();
  co_return reachable;
}

QCoro::Task<std::optional<QString>> currentUidOf(std::shared_ptr<FirebaseAuthService> auth) {
  if (!auth) co_return std::nullopt;
  const std::optional<FirebaseAuthUser> user = co_await auth->getCurrentUser();
  if (!user) co_return std::nullopt;
  co_return user->uid;
}

}  // namespace

// drive mounting: the sign-out's session as the mount controller revokes with it.
std::optional<SignedOutSession> mountSessionOf(SignedOutNasSession session);

AppGraph::AppGraph(Overrides overrides, QObject* parent)
    : QObject(parent),
      config_(overrides.config ? *overrides.config : AppConfig::fromEnvironment()),
      timers_(overrides.timers ? overrides.timers : std::make_shared<QtTimerSource>()),
      messenger_(overrides.messenger ? overrides.messenger : ChannelMessenger::instance()),
      secureStorageBackend_(std::move(overrides.secureStorage)),
      p2p_(std::move(overrides.p2p)),
      p2pChosen_(p2p_ != nullptr),
      paths_(overrides.paths ? std::move(overrides.paths) : std::make_shared<StandardAppPaths>()),
      seams_(std::move(overrides.seams)),
      phoneBackupInBackground_(overrides.phoneBackupInBackground),
      firebaseAuthOverride_(std::move(overrides.firebaseAuth)),
      cloud_(std::move(overrides.cloudApi)),
      accountCardStore_(std::move(overrides.accountCardStore)),
      deviceRegistry_(std::move(overrides.deviceRegistry)),
      urlOpener_(overrides.urlOpener ? std::move(overrides.urlOpener) : UrlOpener(openInBrowser)) {
  filesEncryption_ = std::move(overrides.filesEncryption);  // files browser
  documentsFolder_ = std::move(overrides.documentsFolder);  // save
  openSwitches_ = overrides.openSwitches;                   // open kinds
  // video player
  playerPlatformFactory_ = std::move(overrides.playerPlatformFactory);
  if (!playerPlatformFactory_)
    playerPlatformFactory_ = []() -> std::unique_ptr<PlayerPlatform> { return std::make_unique<MediaKitPlayer>(); };
  // background audio
  audioEngineFactory_ = std::move(overrides.audioEngineFactory);
  if (!audioEngineFactory_)
    audioEngineFactory_ = []() -> std::unique_ptr<JustAudioEngine> { return std::make_unique<MpvAudioEngine>(); };
  if (!seams_.initAudio) seams_.initAudio = [factory = audioEngineFactory_] { return initLarkspenAudioJob(factory); };
  // open cache
  installOpenCacheSeams();
  installOpenDispatchSeams();
  // drive mounting
  nativeMounter_ = std::move(overrides.nativeMounter);
  installMountSeams();
  // PDF viewer
  phonePdf_ = std::move(overrides.phonePdf);
  pdfStreams_ = overrides.pdfStreams;
  // A test run never probes the machine's own NAS ports: another program may serve there.
  if (overrides.localNas)
    localNas_ = std::move(*overrides.localNas);
  else if (isTestRun())
    localNas_ = LocalNasEndpoint::none();
  if (overrides.start) {
    applyStartValues(std::move(*overrides.start));
  } else {
    // Until the start-up installs its own, the identity counts as settled.
    startValues_.firebaseInitSettled = Pending<void>::create();
    startValues_.firebaseInitSettled->set();
  }
}

AppGraph::AppGraph(QObject* parent) : AppGraph(Overrides{}, parent) {}

AppGraph::~AppGraph() {
  // The library closes its sessions on its own worker; nobody waits for it.
  if (p2p_) runDetached(closeAllSessions(p2p_));
  // files browser: the browser's loads read the services below; the stream ends first.
  if (realtimeDispatcher_) realtimeDispatcher_->setFilesBrowser(nullptr);
  // Drive mounting and opening: their passes read the connection and the clients.
  mountController_.reset();
  openDispatcher_.reset();
  openRequests_.reset();
  // photo timeline and albums: their requests read the media library.
  mediaFolders_.reset();  // media folders row: its flags read the timeline
  folderMedia_.reset();
  favouritesController_.reset();
  galleryController_.reset();
  mediaGeoPoints_.reset();  // photo map
  mediaAlbums_.reset();
  mediaLibrary_.reset();  // media library: its lists and sessions read the services below
  filesController_.reset();
  realtimeEvents_.reset();
  // account deletion: its confirmations read the sign-in and the cloud.
  deleteAccount_.reset();
  // Sign-in first: its runs and listeners read the services below.
  // Router: it reads the sign-in state and the manager.
  router_.reset();
  recoveryAck_.reset();
  auth_.reset();
  accountCard_.reset();
  cloud_.reset();
  firebaseToken_.reset();
  signInKeeper_.reset();
  identityGuard_.reset();
  // Users before what they use: the queue and the client read the manager, the
  // manager reads the probes, the identity and the discovery platform.
  dataPlane_.reset();
  offlineQueue_.reset();
  uploaders_.reset();
  dio_.reset();
  connection_.reset();
  rediscovery_.reset();
  networkIdentity_.reset();
  // Requests still running end with the graph, their callers gone already (the
  // probes and the sweep close their own clients as they go): none may keep a
  // network thread going past the application.
  clients_.closeAll();
}

std::shared_ptr<SecureStorage> AppGraph::secureStorage() {
  if (!secureStorage_) {
    auto backend = secureStorageBackend_;
    // A test run never touches the user's keyring unless a test injects one.
    if (!backend)
      backend = isTestRun() ? std::shared_ptr<SecureStorage>(std::make_shared<MemorySecureStorage>())
                            : std::shared_ptr<SecureStorage>(std::make_shared<LibsecretStorage>());
    secureStorage_ = std::make_shared<RefusalRememberingStorage>(std::move(backend));
  }
  return secureStorage_;
}

std::shared_ptr<NasTokenStore> AppGraph::nasTokenStore() {
  if (!nasTokens_) nasTokens_ = std::make_shared<NasTokenStore>(secureStorage());
  return nasTokens_;
}

std::shared_ptr<RevocableTokenStore> AppGraph::tokenStore() {
  if (!activeTokens_) activeTokens_ = std::make_shared<ActiveNasTokenStore>(nasTokenStore());
  return activeTokens_;
}

NasPurgeGenerations& AppGraph::purgeGenerations() {
  if (!purge_) purge_ = std::make_unique<NasPurgeGenerations>();
  return *purge_;
}

LocalNasPortNotifier& AppGraph::localNasPort() {
  if (!localNasPort_) {
    localNasPort_ = std::make_unique<LocalNasPortNotifier>(std::make_shared<SecureLocalNasPortStore>(secureStorage()));
    connect(localNasPort_.get(), &LocalNasPortNotifier::portChanged, this, &AppGraph::rebuildDioIfMoved);
  }
  return *localNasPort_;
}

NasProbes& AppGraph::nasProbes() {
  if (!probes_) probes_ = std::make_unique<NasProbes>(*timers_, localNas_);
  return *probes_;
}

NetworkIdentity& AppGraph::networkIdentity() {
  if (!networkIdentity_) {
    if (!discovery_) discovery_ = std::make_unique<DiscoveryPlatform>(makeDiscoveryPlatform(*timers_, isTestRun()));
    networkIdentity_ = std::make_unique<NetworkIdentity>(*discovery_->connectivity, *discovery_->interfaces, *timers_);
  }
  return *networkIdentity_;
}

NasRediscovery& AppGraph::rediscovery() {
  if (!rediscovery_) {
    networkIdentity();  // the discovery platform with it
    mdns_ = std::make_unique<MdnsScanner>(discovery_->mdnsClientFactory);
    sweep_ = std::make_unique<LanSweep>(*timers_, discovery_->sweepPrefixes);
    rediscovery_ =
        std::make_unique<NasRediscovery>(NasRediscovery::sourcesFrom(*mdns_, *discovery_->connectivity, *sweep_));
  }
  return *rediscovery_;
}

std::shared_ptr<P2PClient> AppGraph::p2pClient() {
  if (!p2pChosen_) {
    p2pChosen_ = true;
    p2p_ = p2pClientProvider(config_);  // none in a test run
  }
  return p2p_;
}

std::shared_ptr<P2PStats> AppGraph::p2pStats() {
  if (!p2pStats_) p2pStats_ = std::make_shared<P2PStats>(secureStorage());
  return p2pStats_;
}

ConnectionManager& AppGraph::connectionManager() {
  if (connection_) return *connection_;
  ConnectionManager::Deps deps;
  deps.timers = timers_.get();
  deps.probes = &nasProbes();
  deps.tokens = nasTokenStore();
  deps.purge = &purgeGenerations();
  TimerSource* timers = timers_.get();
  OwnedHttpClients* clients = &clients_;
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
  ConnectivityService* connectivity = discovery_->connectivity.get();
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
  const QString localHost = localNas_.host;
  deps.localNasRoute = [local, localHost](QString deviceId) {
    return localNasRouteOf(local, localHost, std::move(deviceId));
  };
  deps.account = accountServices();
  connection_ = std::make_unique<ConnectionManager>(std::move(deps));
  connect(connection_.get(), &ConnectionManager::stateChanged, this, [this] {
    rebuildDioIfMoved();
    if (offlineQueue_) offlineQueue_->onConnectionState(connection_->state());
    if (auth_) auth_->activeUrlMaybeChanged();
  });
  return *connection_;
}

QUrl AppGraph::dioBaseUrl() {
  const QString active = connection_ ? connection_->activeUrl() : QString();
  if (!active.isEmpty()) return QUrl(active);
  return QUrl(localNas_.baseUrlFor(localNasPort().port()));
}

std::shared_ptr<HttpClient> AppGraph::dio() {
  if (dio_) return dio_;
  MainNasDioConfig config;
  dioUrl_ = dioBaseUrl();
  config.activeUrl = connection_ ? QUrl(connection_->activeUrl()) : QUrl();
  config.localNasUrl = QUrl(localNas_.baseUrlFor(localNasPort().port()));
  // The client may outlive the graph: each callback checks it is still there.
  TaskScope::Life life = scope_.life();
  // Read at each request, not when the client was built.
  config.isOffline = [this, life] {
    return life && connection_ && connection_->activeUrl().isEmpty() && connection_->profile().has_value();
  };
  config.tokenStore = tokenStore();
  config.onAuthFailure = [this, life] {
    if (!life) return;
    // Not inside the failing request's chain: the sign-out drops what it runs on.
    QMetaObject::invokeMethod(
        this, [this] { signOut(); }, Qt::QueuedConnection);
  };
  if (connection_) {
    config.nasAnswered = [this, life](const QUrl& url) {
      if (life && connection_) connection_->nasAnswered(url.toString());
    };
  }
  config.bugReport = installedBugReportInterceptor();
  dio_ = clients_.adopt(buildMainNasDio(config, *timers_));
  return dio_;
}

std::function<std::shared_ptr<HttpClient>()> AppGraph::dioProvider() {
  return [this, life = scope_.life()]() -> std::shared_ptr<HttpClient> { return life ? dio() : nullptr; };
}

void AppGraph::rebuildDioIfMoved() {
  if (!dio_ || dioBaseUrl() == dioUrl_) return;
  dio_.reset();
  filesRepository_.reset();  // files repository
  // open cache: built anew with the repository.
  rebuildOpenCacheService();
  emit dioChanged();
}

OfflineQueue& AppGraph::offlineQueue() {
  if (!offlineQueue_) {
    offlineQueue_ = std::make_unique<OfflineQueue>(
        *timers_,
        // files repository: replays go to the repository current at each call.
        [ops = makeOfflineFileOps([this, life = scope_.life()]() -> std::shared_ptr<FilesRepository> {
           return life ? filesRepository() : nullptr;
         })] { return ops.get(); },
        [this, life = scope_.life()] {
          OfflineQueue::Owner owner;
          if (!life) return owner;
          if (connection_ && connection_->profile()) owner.deviceId = connection_->profile()->deviceId;
          owner.userId = signedInUserId_;
          return owner;
        });
    offlineQueue_->onConnectionState(connectionManager().state());
  }
  return *offlineQueue_;
}

InstallIdentity& AppGraph::installIdentity() {
  if (!installIdentity_) {
    desktopOpen();
    installIdentity_ = std::make_unique<InstallIdentity>(*secureStorage(), *desktopOpenClient_);
  }
  return *installIdentity_;
}

NasDataPlane& AppGraph::nasDataPlane() {
  if (dataPlane_) return *dataPlane_;
  NasDataPlane::Deps deps;
  deps.timers = timers_.get();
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
  deps.recognize = makeNasRecognizeFn(*timers_, installIdentity(), installedBugReportInterceptor, &clients_);
  deps.clients = &clients_;
  ConnectionManager* manager = &connectionManager();
  ConnectivityService* connectivity = discovery_->connectivity.get();
  deps.clientLink = [connectivity] { return checkClientLink(*connectivity); };
  deps.activeDeviceId = [manager]() -> std::optional<QString> {
    if (!manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  deps.activeState = [manager] { return manager->state(); };
  deps.mainClient = dioProvider();
  deps.bugReport = installedBugReportInterceptor;
  deps.networkIdentity = &networkIdentity();
  dataPlane_ = std::make_unique<NasDataPlane>(std::move(deps));
  return *dataPlane_;
}

UserNamespace& AppGraph::userNamespace() {
  if (!userNamespace_) userNamespace_ = std::make_unique<UserNamespace>(paths_->applicationSupportDir());
  return *userNamespace_;
}

UsersRegistry& AppGraph::usersRegistry() {
  if (!usersRegistry_) usersRegistry_ = std::make_unique<UsersRegistry>(userNamespace(), *timers_);
  return *usersRegistry_;
}

LocalIdentityGuard& AppGraph::localIdentityGuard() {
  if (identityGuard_) return *identityGuard_;
  LocalIdentityWipeTargets targets;
  // The account card, revocations, tombstone notices, sync pairs and backup stores
  // join with their subsystems.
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
  deps.timers = timers_.get();
  deps.userNamespace = &userNamespace();
  deps.registry = &usersRegistry();
  setAccountWipeSteps(targets, {accountCardStore(), revocationPendingStore(), tombstoneNotifiedStore()});
  deps.wipeSteps = localIdentityWipeSteps(std::move(targets));
  identityGuard_ = std::make_unique<LocalIdentityGuard>(std::move(deps));
  return *identityGuard_;
}

NasSignInKeeper& AppGraph::nasSignInKeeper() {
  if (signInKeeper_) return *signInKeeper_;
  NasSignInKeeper::Deps deps;
  deps.timers = timers_.get();
  deps.tokens = nasTokenStore();
  ConnectionManager* manager = &connectionManager();
  deps.probe = [manager] { return manager->probe(); };
  deps.activeProfile = [manager] { return manager->profile(); };
  NasDataPlane* plane = &nasDataPlane();
  deps.ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); };
  std::shared_ptr<CardAccountServices> account = accountServices();
  deps.readCardNases = [account] { return account->readCardNases(true); };
  signInKeeper_ = std::make_unique<NasSignInKeeper>(std::move(deps));
  return *signInKeeper_;
}

// The sign-in state's sign-out runs every step (authAccountDeps below).
void AppGraph::signOut() { authController().signOut(); }

void AppGraph::requestSignOut() {
  if (!seams_.presentLogoutGate) {
    signOut();
    return;
  }
  seams_.presentLogoutGate([this, life = scope_.life()] {
    if (life) signOut();
  });
}

ThemeModeController& AppGraph::themeMode() {
  if (!themeMode_) themeMode_ = std::make_unique<ThemeModeController>(ThemeMode::system, themeModeStore());
  return *themeMode_;
}

std::shared_ptr<ThemeModeStore> AppGraph::themeModeStore() {
  if (!themeModeStore_) themeModeStore_ = std::make_shared<SecureThemeModeStore>(secureStorage());
  return themeModeStore_;
}

QCoro::Task<void> AppGraph::restoreThemeMode() {
  const ThemeMode stored = co_await scope_(themeModeStore()->read());
  themeMode().restore(stored);
}

MethodChannel& AppGraph::incomingChannel() {
  if (!incoming_)
    incoming_ = std::make_unique<MethodChannel>(QStringLiteral("larkspen/incoming"), ChannelMessenger::app, messenger_);
  return *incoming_;
}

MethodChannel& AppGraph::desktopOpenChannel() {
  if (!desktopOpen_)
    desktopOpen_ =
        std::make_unique<MethodChannel>(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::app, messenger_);
  return *desktopOpen_;
}

DesktopOpenApi& AppGraph::desktopOpen() {
  if (!desktopOpenClient_) desktopOpenClient_ = std::make_unique<DesktopOpen>(desktopOpenChannel());
  return *desktopOpenClient_;
}

namespace {
// This program's desktop-file id, from the desktop file name its host set.
QString thisDesktopAppId() {
  const QString name = QGuiApplication::desktopFileName();
  if (name.isEmpty() || name.endsWith(QLatin1String(".desktop"))) return name;
  return name + QStringLiteral(".desktop");
}
}  // namespace

ExternalOpener& AppGraph::externalOpener() {
  if (!externalOpener_) externalOpener_ = std::make_unique<DesktopDefaultAppOpener>(desktopOpen(), thisDesktopAppId());
  return *externalOpener_;
}

DesktopAppChooser& AppGraph::desktopAppChooser() {
  if (!appChooser_) appChooser_ = std::make_unique<DesktopAppChooser>(desktopOpen(), thisDesktopAppId());
  return *appChooser_;
}

QCoro::Task<void> AppGraph::start() {
  if (started_) co_return;
  started_ = true;
  // The route to the active NAS is looked for from the start.
  connectionManager();
  // Drives mounted when the intent was last written come back.
  mountController();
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
  startValues_.firebaseInitSettled = std::move(values.firebaseInitSettled);
  startValues_.initialThemeMode = values.initialThemeMode;
  themeMode().restore(values.initialThemeMode);
  startValues_.initialShakeToReport = values.initialShakeToReport;
  startValues_.mountAskPrompt = std::move(values.mountAskPrompt);
  startValues_.initialNasHint = std::move(values.initialNasHint);
  startValues_.initialHandoffStep = std::move(values.initialHandoffStep);
}

std::shared_ptr<FirebaseAuthService> AppGraph::firebaseAuthService() {
  if (!firebaseAuth_) {
    if (firebaseAuthOverride_) {
      firebaseAuth_ = firebaseAuthOverride_;
    } else if (mockFirebaseRequested()) {
      firebaseAuth_ = std::make_shared<MockFirebaseAuthService>();
    } else {
      firebaseAuth_ = makeBrowserLoopbackAuthService(signInDeps());
    }
    connect(firebaseAuth_.get(), &FirebaseAuthService::handedBack, this, &AppGraph::signInHandedBack);
  }
  return firebaseAuth_;
}

void AppGraph::invalidateFirebaseAuthService() {
  // The phone codes are the identity's: built again with the next one.
  phoneOtp_.reset();
  firebaseAuth_.reset();
  if (firebaseToken_) firebaseToken_->setService(firebaseAuthService());
}

FirebaseTokenNotifier& AppGraph::firebaseToken() {
  if (!firebaseToken_) firebaseToken_ = std::make_unique<FirebaseTokenNotifier>(firebaseAuthService());
  return *firebaseToken_;
}

std::function<QCoro::Task<std::optional<QString>>()> AppGraph::freshFirebaseIdToken() {
  return [this, life = scope_.life()]() -> QCoro::Task<std::optional<QString>> {
    if (!life) return lk::freshFirebaseIdToken(nullptr, *timers_);
    return lk::freshFirebaseIdToken(firebaseAuthService(), *timers_);
  };
}

std::shared_ptr<CloudApiClient> AppGraph::cloudApiClient() {
  if (cloud_) return cloud_;
  if (isTestRun() || !config_.cloudConfigured()) {
    cloud_ = CloudApiClient::inert(*timers_);
    return cloud_;
  }
  TaskScope::Life life = scope_.life();
  // A deleted account signs the user out, once the deletion went through.
  cloud_ = CloudApiClient::create(config_.cloudBaseUrl, freshFirebaseIdToken(), *timers_, [this, life] {
    if (life) signOut();
  });
  return cloud_;
}

DeviceConnectivity& AppGraph::deviceConnectivity() {
  if (!deviceConnectivity_) {
    networkIdentity();  // the discovery platform with it
    deviceConnectivity_ = std::make_unique<DeviceConnectivity>(*discovery_->connectivity);
  }
  return *deviceConnectivity_;
}

AuthController& AppGraph::authController() {
  if (auth_) return *auth_;
  AuthControllerDeps deps;
  TaskScope::Life life = scope_.life();
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> {
    return life ? firebaseAuthService() : nullptr;
  };
  deps.token = &firebaseToken();
  ConnectionManager* manager = &connectionManager();
  deps.activeUrl = [manager] { return manager->activeUrl(); };
  deps.initSettled = startValues_.firebaseInitSettled;
  deps.onSignOut = [this, life] {
    if (life) emit signedOut();
  };
  deps.account = authAccountDeps();
  // Auto-login and NAS recognition.
  if (!deps.account.authRepository)
    deps.account.authRepository = [this, life]() -> std::shared_ptr<AuthRepository> {
      return life ? authRepository() : nullptr;
    };
  deps.autoLogin = autoLoginDeps();
  if (!deps.account.lockEncryption)
    deps.account.lockEncryption = [this, life] {
      if (life && seams_.lockEncryptionSession) seams_.lockEncryptionSession();
    };
  if (!deps.account.invalidateSettings)
    deps.account.invalidateSettings = [this, life] {
      if (!life) return;
      if (seams_.invalidateSettingsController) seams_.invalidateSettingsController();
      if (totpStatus_) totpStatus_->invalidate();  // TOTP status
    };
  auth_ = makeAuthController(std::move(deps));
  return *auth_;
}

// Auto-login and NAS recognition.
std::shared_ptr<AuthRepository> AppGraph::authRepository() {
  std::shared_ptr<HttpClient> client = dio();
  if (authRepository_ && authRepositoryDio_.lock() == client) return authRepository_;
  authRepository_ = std::make_shared<AuthRepository>(client, tokenStore(), installIdentity());
  authRepositoryDio_ = client;
  return authRepository_;
}

AutoLoginDeps AppGraph::autoLoginDeps() {
  AutoLoginDeps d;
  d.timers = timers_.get();
  d.freshIdToken = freshFirebaseIdToken();
  DeviceConnectivity* connectivity = &deviceConnectivity();
  d.deviceOnline = [connectivity] { return connectivity->online(); };
  ConnectionManager* manager = &connectionManager();
  d.connectionProfile = [manager] { return manager->profile(); };
  d.connectionBaseUrl = [manager] { return manager->state().baseUrl; };
  d.configure = [manager](ConnectionProfile profile) { return manager->configure(std::move(profile)); };
  NasProbes* probes = &nasProbes();
  d.probeDeviceId = [probes](QString baseUrl, QString deviceId) {
    return probes->probeNasDeviceId(std::move(baseUrl), std::move(deviceId));
  };
  d.probeIdentity = [probes](QString baseUrl, QString deviceId) {
    return probes->probeNasIdentity(std::move(baseUrl), std::move(deviceId));
  };
  std::shared_ptr<DeviceRegistry> registry = deviceRegistry();
  d.registry = [registry] { return registry; };
  std::shared_ptr<AccountCardStore> cards = accountCardStore();
  // The test run's registry knows no NAS, and so lists none.
  const bool listsNone = std::dynamic_pointer_cast<NoopDeviceRegistry>(registry) != nullptr;
  d.registeredProfiles = [cards, listsNone]() -> QCoro::Task<QList<ConnectionProfile>> {
    if (listsNone) return noRegisteredProfiles();
    return registeredNasProfiles(cards);
  };
  d.cardStore = [cards] { return cards; };
  auto settings = std::make_shared<NasSettingsRepository>(dioProvider());
  d.settings = [settings] { return settings; };
  std::shared_ptr<NasIdentityHydrator> hydrator = nasIdentityHydrator();
  d.hydrateReturningLogin = [hydrator](ConnectionProfile profile, QString role, std::optional<QString> registryKey) {
    return hydrateQuietly(hydrator, std::move(profile), std::move(role), std::move(registryKey));
  };
  // The desktop starts without a NAS host hint.
  d.takeNasHint = [] { return std::optional<QString>(); };
  return d;
}

// Sign-in and sign-out steps.
AuthAccountDeps AppGraph::authAccountDeps() {
  AuthAccountDeps a;
  TaskScope::Life life = scope_.life();
  LocalIdentityGuard* guard = &localIdentityGuard();
  a.ensureIdentity = [guard](std::optional<QString> uid) { return guard->ensure(std::move(uid)); };
  a.phoneOtp = [this, life]() -> PhoneOtpClient* { return life ? &phoneOtp() : nullptr; };
  std::shared_ptr<RevocableTokenStore> active = tokenStore();
  a.saveActiveTokens = [active](QString access, QString refresh) {
    return active->save(std::move(access), std::move(refresh));
  };
  a.activeAccessToken = [active] { return active->access(); };
  a.clearActiveTokens = [active] { return active->clear(); };
  ConnectionManager* manager = &connectionManager();
  a.activeDeviceId = [manager]() -> std::optional<QString> {
    if (!manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  std::shared_ptr<RevocationStore> revocations = revocationStore();
  a.withdrawRevocation = [revocations](QString deviceId, std::optional<QString> registryKey) {
    return withdrawRevocationBestEffort(revocations, std::move(deviceId), std::move(registryKey));
  };
  std::shared_ptr<AccountCardStore> cards = accountCardStore();
  TimerSource* timers = timers_.get();
  a.writeCardProfile = [cards, timers](QString displayName, QString email, QString phone) {
    CardProfile profile;
    profile.displayName = std::move(displayName);
    profile.email = std::move(email);
    profile.phone = std::move(phone);
    profile.updatedAt = CardTime(timers->now().toUTC());
    return cards->writeProfile(std::move(profile));
  };
  a.removeCardNas = [cards](QString deviceId) { return cards->removeNas(std::move(deviceId)); };
  a.refreshAccountCard = [this, life] {
    if (life) scope_.start(accountCard().refresh());
  };
  auto settings = std::make_shared<NasSettingsRepository>(dioProvider());
  a.updateNasProfile = [settings](QString email, QString displayName) {
    return settings->updateProfile(std::move(email), std::move(displayName), std::nullopt);
  };
  NasPurgeGenerations* purge = &purgeGenerations();
  a.forgetPurgeGeneration = [purge](QString deviceId) { purge->forget(deviceId); };
  std::shared_ptr<DeviceRegistry> registry = deviceRegistry();
  a.forgetRegisteredDevice = [registry](QString deviceId) { return registry->forget(std::move(deviceId)); };
  a.configureWithoutProfile = [manager] { return manager->configure(std::nullopt); };
  UserNamespace* users = &userNamespace();
  a.takeOpenCacheUser = [users] {
    std::optional<QString> uid = users->currentUid();
    users->setCurrentUid(std::nullopt);
    return uid;
  };
  a.clearOpenCacheOf = [this, life, users](QString uid) {
    if (!life || !seams_.clearOpenCacheIn) return nothingToDo();
    return seams_.clearOpenCacheIn(users->dirForUid(uid));
  };
  a.purgeAllSessions = [this, life] {
    if (life && dataPlane_) dataPlane_->purgeAllSessions();
  };
  a.resetConnection = [this, life] {
    if (!life) return;
    if (connection_) connection_->signOutReset();
    if (offlineQueue_) offlineQueue_->clear();
  };
  std::shared_ptr<NasTokenStore> tokens = nasTokenStore();
  a.readLogoutTokens = [tokens](std::optional<QString> deviceId) {
    return readNasLogoutTokens(tokens, std::move(deviceId));
  };
  // A client of its own: the main client follows the route, which the sign-out resets.
  a.nasLogout = [this, life](QUrl base, NasLogoutTokens pair, std::optional<QString> pushToken) {
    if (!life) return nothingToDo();
    std::shared_ptr<HttpClient> client =
        clients_.adopt(buildBareNasDio(base, *timers_, installedBugReportInterceptor()));
    return postNasLogout(std::move(client), std::move(pair), std::move(pushToken));
  };
  a.unmountAll = [this, life](SignedOutNasSession session) {
    if (!life) return nothingToDo();
    if (seams_.unmountAllDrives) return seams_.unmountAllDrives();
    return mountController().unmountAllAtSignOut(mountSessionOf(std::move(session)));
  };
  a.clearAllNasTokens = [tokens] { return tokens->clearAll(); };
  std::shared_ptr<SecureStorage> storage = secureStorage();
  a.clearConnectionCache = [storage] { return ConnectionProfile::clear(*storage); };
  a.clearAccountCard = [cards] { return cards->clearLocal(); };
  a.invalidateAccountCard = [this, life] {
    if (life) accountCard_.reset();
  };
  return a;
}

LoginFlowDeps AppGraph::loginFlowDeps() {
  LoginFlowDeps d;
  d.auth = &authController();
  TaskScope::Life life = scope_.life();
  d.ssoSignIn = [this, life](QUrl base, QString otp) {
    if (!life) throw SignInError(QStringLiteral("The application is closing"));
    return ssoSignIn(std::move(base), std::move(otp));
  };
  ConnectionManager* manager = &connectionManager();
  d.activeUrl = [manager] { return manager->activeUrl(); };
  d.activeDeviceId = [manager]() -> std::optional<QString> {
    if (!manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  d.watchActiveUrl = [manager](QObject* context, std::function<void()> changed) {
    connect(manager, &ConnectionManager::stateChanged, context, std::move(changed));
  };
  d.fetchSsoInfo = [this, life](QString baseUrl) {
    std::shared_ptr<HttpClient> client = life ? clients_.create(HttpClientOptions{}, *timers_) : nullptr;
    return fetchSsoLoginInfo(std::move(baseUrl), std::move(client));
  };
  NasProbes* probes = &nasProbes();
  LocalNasPortNotifier* local = &localNasPort();
  const LocalNasEndpoint endpoint = localNas_;
  d.fetchLocalClaimInfo = [probes, local, endpoint] {
    return probes->fetchLocalClaimInfo(endpoint.baseUrlFor(local->port()));
  };
  d.signsInThroughBrowser = [this, life] { return life && firebaseAuthService()->signsInThroughBrowser(); };
  d.signInPageReachable = [this, life] { return signInPageReachableOf(life ? firebaseAuthService() : nullptr); };
  d.openPrivacyPolicy = [this, life] {
    if (life) scope_.start(openPrivacyPolicy(config_, urlOpener_));
  };
  return d;
}

// Router.
RecoveryAcknowledgement& AppGraph::recoveryAcknowledgement() {
  if (!recoveryAck_) recoveryAck_ = std::make_unique<RecoveryAcknowledgement>(connectionManager());
  return *recoveryAck_;
}

// Sign-in steps: the phone, profile completion and TOTP screens' flows.

PhoneFlowDeps AppGraph::phoneFlowDeps() {
  TaskScope::Life life = scope_.life();
  PhoneFlowDeps d;
  d.auth = &authController();
  d.push = [this, life](QString location) {
    if (life) router().push(location);
  };
  d.notify = [this, life](QString text) {
    if (life) notices().showText(text);
  };
  return d;
}

ProfileFlowDeps AppGraph::profileFlowDeps() {
  TaskScope::Life life = scope_.life();
  ProfileFlowDeps d;
  d.auth = &authController();
  d.notify = [this, life](QString text) {
    if (life) notices().showText(text);
  };
  return d;
}

TotpFlowDeps AppGraph::totpFlowDeps() {
  TaskScope::Life life = scope_.life();
  TotpFlowDeps d;
  d.auth = &authController();
  std::function<std::shared_ptr<HttpClient>()> client = dioProvider();
  d.settings = [client]() -> std::shared_ptr<SettingsRepository> {
    return std::make_shared<NasSettingsRepository>(client);
  };
  d.refreshTotpStatus = [this, life] {
    if (!life) return;
    if (seams_.refreshTotpStatus)
      seams_.refreshTotpStatus();
    else
      scope_.start(totpStatus().refreshTotpStatus());  // TOTP status
  };
  d.notify = [this, life](QString text) {
    if (life) notices().showText(text);
  };
  d.signOut = [this, life] {
    if (life) requestSignOut();
  };
  return d;
}

Router& AppGraph::router() {
  if (router_) return *router_;
  AuthController* auth = &authController();
  RouterSources sources;
  sources.authState = [auth] { return auth->state(); };
  sources.connection = &connectionManager();
  sources.acknowledgement = &recoveryAcknowledgement();
  router_ = makeAppRouter(std::move(sources));
  connect(auth, &AuthController::stateChanged, router_.get(), &Router::authStateChanged);
  return *router_;
}
// Router end.

NoticeQueue& AppGraph::notices() {
  if (!notices_) notices_ = std::make_unique<NoticeQueue>(*timers_);
  return *notices_;
}

// incoming files
namespace {

// The router's side of a batch: its local-file screens, a push, the root window's dialog.
class RouterIncomingNavigator : public IncomingNavigator {
public:
  explicit RouterIncomingNavigator(AppGraph& graph) : graph_(graph) {}
  void closeLocalScreens() override { graph_.router().closeLocalScreens(); }
  void push(const QString& route) override { graph_.router().push(route); }
  bool showCannotShow(const QString& title, const QString& body) override {
    emit graph_.incomingRefused(title, body);
    return true;
  }

private:
  AppGraph& graph_;
};

}  // namespace

IncomingFiles& AppGraph::incomingFiles() {
  if (!incomingFiles_) incomingFiles_ = std::make_unique<IncomingFiles>();
  return *incomingFiles_;
}

IncomingAccessEnded& AppGraph::incomingAccessEnded() {
  if (!incomingAccessEnded_) incomingAccessEnded_ = std::make_unique<IncomingAccessEnded>();
  return *incomingAccessEnded_;
}

IncomingRelease AppGraph::incomingRelease() { return incomingReleaseFor(incomingChannel()); }

void AppGraph::installIncomingFiles(std::function<QCoro::Task<void>()> raiseWindow) {
  if (incomingHandler_) return;
  incomingNavigator_ = std::make_unique<RouterIncomingNavigator>(*this);
  IncomingHandlerDeps deps;
  deps.files = &incomingFiles();
  deps.registry = &localOpenRegistry();
  deps.navigator = incomingNavigator_.get();
  deps.raiseWindow = std::move(raiseWindow);
  deps.acceptedTypes = openSwitches_.opensInInstalledApp ? registeredOpenTypesFor() : builtInOpenTypes();
  incomingListener_ = std::make_unique<IncomingFilesListener>(std::move(deps));
  incomingHandler_ = std::make_unique<IncomingChannel>(incomingChannel(), incomingFiles(), incomingAccessEnded());
  // Errors other than a host without pendingFiles go to the uncaught handler.
  runDetached(installIncomingChannel());
}

QCoro::Task<void> AppGraph::installIncomingChannel() { co_await scope_(incomingHandler_->install()); }

// video screen
namespace {

// The whole file, refused once it passes limit bytes (the stream is read as it comes).
QCoro::Task<QByteArray> readAtMost(std::shared_ptr<FilesRepository> files, QString id, std::optional<QString> nasId,
                                   qint64 limit) {
  std::unique_ptr<ChunkStream> stream = co_await files->download(std::move(id), std::nullopt, std::move(nasId));
  QByteArray bytes;
  while (true) {
    std::optional<QByteArray> chunk = co_await stream->next();
    if (!chunk) break;
    bytes.append(*chunk);
    if (bytes.size() > limit) throw SubtitleTooLarge();
  }
  co_return bytes;
}

QCoro::Task<std::optional<QString>> videoAccessToken(std::shared_ptr<RevocableTokenStore> active,
                                                     std::shared_ptr<NasTokenStore> perNas,
                                                     std::optional<QString> nasId) {
  std::optional<QString> token;
  if (nasId)
    token = co_await perNas->access(*nasId);
  else
    token = co_await active->access();
  co_return token;
}

QCoro::Task<void> openWithChooser(OpenDispatcher* dispatcher, OpenCaller* caller, FileEntry entry,
                                  std::optional<QString> nasId) {
  co_await dispatcher->openWith(*caller, std::move(entry), std::move(nasId));
}

}  // namespace

PlaybackScreenDeps AppGraph::playbackScreenDeps() {
  std::shared_ptr<FilesRepository> files = filesRepository();
  MediaLibrary* media = &mediaLibrary();
  OpenDispatcher* dispatcher = &openDispatcher();
  PlaybackScreenDeps deps;
  deps.scope = &viewerScope();
  deps.fetch = [files](QString id, std::optional<QString> nasId) {
    return files->get(std::move(id), std::move(nasId));
  };
  deps.registry = &localOpenRegistry();
  deps.opensInInstalledApp = openSwitches_.opensInInstalledApp;
  deps.release = incomingRelease();
  deps.caller = &openRequests();
  deps.openOnComputerAndLeave = [dispatcher](OpenCaller& caller, FileEntry entry) {
    return dispatcher->openOnComputerAndLeave(caller, std::move(entry));
  };
  deps.playsHere = [dispatcher](FileEntry entry) { return dispatcher->playsHere(std::move(entry)); };
  // The offline resolver the image viewer reads too.
  deps.offlinePath = [this](QString id, QString name) { return offlineCopyOf(std::move(id), std::move(name)); };
  deps.contentUrl = [media](std::optional<QString> nasId, FileEntry entry) {
    return media->mediaRepositoryForNas(nasId)->contentUrlFor(entry);
  };
  deps.accessToken = [active = tokenStore(), perNas = nasTokenStore()](std::optional<QString> nasId) {
    return videoAccessToken(active, perNas, std::move(nasId));
  };
  return deps;
}

VideoScreenDeps AppGraph::videoScreenDeps() {
  std::shared_ptr<FilesRepository> files = filesRepository();
  OpenDispatcher* dispatcher = &openDispatcher();
  VideoScreenDeps deps;
  static_cast<PlaybackScreenDeps&>(deps) = playbackScreenDeps();
  deps.player = [this]() -> PlayerController& { return videoPlayer(); };
  deps.openWith = [dispatcher](OpenCaller& caller, FileEntry entry, std::optional<QString> nasId) {
    return openWithChooser(dispatcher, &caller, std::move(entry), std::move(nasId));
  };
  deps.listFolder = [files](QString folder, int page, std::optional<QString> nasId) {
    return files->list(std::move(folder), page, std::move(nasId));
  };
  deps.download = [files](QString id, std::optional<QString> nasId, qint64 limit) {
    return readAtMost(files, std::move(id), std::move(nasId), limit);
  };
  deps.timers = timers_.get();
  return deps;
}

// audio screen
AudioScreenDeps AppGraph::audioScreenDeps() {
  AudioScreenDeps deps;
  static_cast<PlaybackScreenDeps&>(deps) = playbackScreenDeps();
  deps.handler = []() -> LarkspenAudioHandler& { return audioHandler(); };
  deps.localSong = &localSong();
  deps.accessEnded = &incomingAccessEnded();
  return deps;
}

std::function<QCoro::Task<std::optional<QString>>()> AppGraph::currentUid() {
  return [this, life = scope_.life()] { return currentUidOf(life ? firebaseAuthService() : nullptr); };
}

std::shared_ptr<AccountCardStore> AppGraph::accountCardStore() {
  if (accountCardStore_) return accountCardStore_;
  if (isTestRun())
    accountCardStore_ = std::make_shared<NoopAccountCardStore>();
  else
    accountCardStore_ = std::make_shared<RestAccountCardStore>(
        RestAccountCardStore::Deps{currentUid(), cloudApiClient(), secureStorage()});
  return accountCardStore_;
}

std::shared_ptr<DeviceRegistry> AppGraph::deviceRegistry() {
  if (deviceRegistry_) return deviceRegistry_;
  if (isTestRun())
    deviceRegistry_ = std::make_shared<NoopDeviceRegistry>();
  else
    deviceRegistry_ = std::make_shared<CardDeviceRegistry>(accountCardStore(), *timers_);
  return deviceRegistry_;
}

std::shared_ptr<RevocationPendingStore> AppGraph::revocationPendingStore() {
  if (!revocationPending_) revocationPending_ = std::make_shared<RevocationPendingStore>(secureStorage());
  return revocationPending_;
}

std::shared_ptr<RevocationStore> AppGraph::revocationStore() {
  if (revocations_) return revocations_;
  if (isTestRun())
    revocations_ = std::make_shared<NoopRevocationStore>();
  else
    revocations_ = std::make_shared<RestRevocationStore>(RestRevocationStore::Deps{
        currentUid(), cloudApiClient(), accountCardStore(), revocationPendingStore(), timers_.get()});
  return revocations_;
}

std::shared_ptr<TombstoneNotifiedStore> AppGraph::tombstoneNotifiedStore() {
  if (!tombstoneMarks_) tombstoneMarks_ = std::make_shared<SecureTombstoneNotifiedStore>(secureStorage());
  return tombstoneMarks_;
}

TombstoneChecker& AppGraph::tombstoneChecker() {
  if (!tombstoneChecker_) tombstoneChecker_ = std::make_unique<TombstoneChecker>(cloudApiClient());
  return *tombstoneChecker_;
}

std::shared_ptr<NasIdentityHydrator> AppGraph::nasIdentityHydrator() {
  if (hydrator_) return hydrator_;
  NasIdentityHydrator::Deps deps;
  deps.purge = &purgeGenerations();
  deps.timers = timers_.get();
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
  hydrator_ = std::make_shared<NasIdentityHydrator>(std::move(deps));
  return hydrator_;
}

std::shared_ptr<CardAccountServices> AppGraph::accountServices() {
  if (accountServices_) return accountServices_;
  CardAccountServices::Deps deps;
  deps.store = accountCardStore();
  deps.registry = deviceRegistry();
  deps.hydrator = nasIdentityHydrator();
  deps.mainClient = dioProvider();
  deps.freshIdToken = freshFirebaseIdToken();
  deps.lastIdToken = [this, life = scope_.life()] { return life ? firebaseToken().token() : QString(); };
  accountServices_ = std::make_shared<CardAccountServices>(std::move(deps));
  return accountServices_;
}

AccountCardNotifier& AppGraph::accountCard() {
  if (!accountCard_) {
    accountCard_ = std::make_unique<AccountCardNotifier>(accountCardStore());
    // media library: a new card notifier (after sign-out) is followed too.
    if (mediaLibrary_) {
      connect(accountCard_.get(), &AccountCardNotifier::cardChanged, mediaLibrary_.get(), &MediaLibrary::cardChanged);
      mediaLibrary_->cardChanged();
    }
    scope_.start(accountCard_->build());
  }
  return *accountCard_;
}

NasUploaders& AppGraph::uploaders() {
  if (!uploaders_) uploaders_ = std::make_unique<NasUploaders>(connectionManager(), dioProvider(), *timers_);
  return *uploaders_;
}

// --- files repository ----------------------------------------------------------------

std::shared_ptr<FilesRepository> AppGraph::filesRepository() {
  if (filesRepository_) return filesRepository_;
  TaskScope::Life life = scope_.life();
  FilesRepository::Options options;
  // Confirmed traffic of the route while a download runs.
  options.receivedBytes = [this, life](const QString& uri) {
    if (life && connection_) connection_->transferProgressed(uri, true);
  };
  options.p2p = [this, life]() -> std::shared_ptr<P2PClient> { return life ? p2pClient() : nullptr; };
  options.sessionDio = [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
    return life ? nasDataPlane().sessionDio(nasId) : nullptr;
  };
  options.handoffLinks = makeHandoffLinks();
  filesRepository_ = std::make_shared<FilesRepository>(
      dioProvider(),
      [this, life](const std::optional<QString>& nasId) -> Uploader& {
        // A holder may keep the repository past the graph.
        if (!life)
          throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                             QString::fromLatin1(api_codes::kNotConnectedMessage));
        return nasId ? uploaders().uploader(*nasId) : uploaders().active();
      },
      *timers_, std::move(options));
  return filesRepository_;
}

// --- open cache ----------------------------------------------------------------------

// Start-up empties every user's cache (and the plain one) in the background; sign-out
// empties the signed-out user's. Tests may have put recorders in.
void AppGraph::installOpenCacheSeams() {
  TaskScope::Life life = scope_.life();
  if (!seams_.clearAllOpenCaches) {
    seams_.clearAllOpenCaches = [this, life]() -> QCoro::Task<void> {
      if (!life) return nothingToDo();
      return clearAllOpenCachesQuietly(userNamespace().appSupportDir(), userNamespace().rootDir());
    };
  }
  if (!seams_.clearOpenCacheIn)
    seams_.clearOpenCacheIn = [](QString userDir) { return clearOpenCacheInQuietly(userDir); };
}

std::shared_ptr<OpenCacheService> AppGraph::openCacheService() {
  if (openCacheService_) return openCacheService_;
  TaskScope::Life life = scope_.life();
  UserNamespace* users = &userNamespace();
  std::shared_ptr<FilesRepository> repository = filesRepository();
  openCacheService_ = std::make_shared<OpenCacheService>(
      [life, users]() -> QCoro::Task<QString> {
        if (!life)
          throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                             QString::fromLatin1(api_codes::kNotConnectedMessage));
        return openCacheRootIn(users->currentAppSupportRoot());
      },
      [repository](QString id, std::optional<QString> nasId) {
        return repository->download(std::move(id), std::nullopt, std::move(nasId));
      },
      users->appSupportDir(), *timers_);
  return openCacheService_;
}

OpenCacheKept& AppGraph::openCacheKept() {
  if (!openCacheKept_) {
    openCacheKept_ = std::make_unique<OpenCacheKept>();
    openCacheKept_->setService(openCacheService());
  }
  return *openCacheKept_;
}

void AppGraph::rebuildOpenCacheService() {
  if (!openCacheService_) return;
  std::shared_ptr<OpenCacheService> old = std::exchange(openCacheService_, nullptr);
  old->dispose();
  if (openCacheKept_) openCacheKept_->setService(openCacheService());
}

SignInDeps AppGraph::signInDeps() {
  return SignInDeps{&config_, secureStorage().get(), timers_.get(), &clients_, &installIdentity(), urlOpener_};
}

QCoro::Task<OIDCCompletionPayload> AppGraph::ssoSignIn(QUrl base, QString otp) {
  auto signIn = oidcLoopback().signIn(std::move(base), std::move(otp));
  OIDCCompletionPayload payload = co_await scope_(std::move(signIn));
  emit signInHandedBack();
  co_return payload;
}

OIDCLoopbackAuthService& AppGraph::oidcLoopback() {
  if (!oidcLoopback_) oidcLoopback_ = makeOidcLoopbackAuthService(signInDeps());
  return *oidcLoopback_;
}

PhoneOtpClient& AppGraph::phoneOtp() {
  if (!phoneOtp_) phoneOtp_ = makePhoneOtpService(signInDeps(), *firebaseAuthService());
  return *phoneOtp_;
}

// --- files browser ------------------------------------------------------------------

RealtimeSignals& AppGraph::realtimeSignals() {
  if (!realtimeSignals_) realtimeSignals_ = std::make_unique<RealtimeSignals>();
  return *realtimeSignals_;
}

RealtimeDispatcher& AppGraph::realtimeDispatcher() {
  if (!realtimeDispatcher_) realtimeDispatcher_ = std::make_unique<RealtimeDispatcher>(realtimeSignals());
  return *realtimeDispatcher_;
}

RealtimeEvents& AppGraph::realtimeEvents() {
  if (realtimeEvents_) return *realtimeEvents_;
  TaskScope::Life life = scope_.life();
  realtimeTokens_ = std::make_unique<ActiveNasRealtimeTokens>(
      [this, life]() -> std::shared_ptr<RevocableTokenStore> { return life ? tokenStore() : nullptr; }, dioProvider());
  TimerSource* timers = timers_.get();
  realtimeEvents_ = std::make_unique<RealtimeEvents>(
      *timers_, *realtimeTokens_, realtimeDispatcher(),
      [timers](const QString& baseUrl, const QString& token) -> std::shared_ptr<SseSource> {
        return std::make_shared<SseClient>(baseUrl, token, *timers);
      });
  ConnectionManager* manager = &connectionManager();
  realtimeEvents_->setConnectionState(manager->activeUrl());
  // Every new connection state rebuilds the run (a listened stream reconnects at once).
  connect(manager, &ConnectionManager::stateChanged, realtimeEvents_.get(),
          [events = realtimeEvents_.get(), manager] { events->setConnectionState(manager->activeUrl()); });
  // Sign-out ends the run; the next active URL starts one for whoever still listens.
  connect(this, &AppGraph::signedOut, realtimeEvents_.get(),
          [events = realtimeEvents_.get()] { events->setConnectionState(QString()); });
  return *realtimeEvents_;
}

FilesEncryption& AppGraph::filesEncryption() {
  if (!filesEncryption_) filesEncryption_ = std::make_shared<LockedFilesEncryption>();
  return *filesEncryption_;
}

DriveBrowseCache& AppGraph::driveBrowseCache() {
  if (!driveBrowseCache_) {
    driveBrowseCache_ = std::make_unique<DriveBrowseCache>(*timers_);
    // One user's listings never show for the next.
    connect(this, &AppGraph::signedOut, driveBrowseCache_.get(), &DriveBrowseCache::clear);
  }
  return *driveBrowseCache_;
}

FilesController& AppGraph::filesController() {
  if (filesController_) return *filesController_;
  TaskScope::Life life = scope_.life();
  ConnectionManager* manager = &connectionManager();
  filesController_ = makeFilesController({
      .repository = [this, life]() -> std::shared_ptr<FilesRepository> { return life ? filesRepository() : nullptr; },
      .cache = &driveBrowseCache(),
      .encryption = &filesEncryption(),
      .activeDeviceId = [manager]() -> std::optional<QString> {
        if (!manager->profile()) return std::nullopt;
        return manager->profile()->deviceId;
      },
      .timers = timers_.get(),
      // The controller goes before the uploaders when the graph closes.
      .uploaderFor = [this](const QString& nasId) -> Uploader& { return uploaders().uploader(nasId); },
      .offlineQueue = [this, life]() -> OfflineQueue* { return life ? &offlineQueue() : nullptr; },
      .offline = [manager] { return manager->state().transport == ConnTransport::offline; },
  });
  // File operations: the browser's notices go to the window's notice area.
  new FilesNoticeHost(*filesController_, notices(), filesController_.get());
  realtimeDispatcher().setFilesBrowser(filesController_.get());
  connect(this, &AppGraph::signedOut, filesController_.get(), &FilesController::clear);
  return *filesController_;
}

// shell, search, drives

ShellController& AppGraph::shellController() {
  if (shell_) return *shell_;
  TaskScope::Life life = scope_.life();
  shell_ = std::make_unique<ShellController>(ShellDeps{
      .connection = &connectionManager(),
      .auth = &authController(),
      .themeMode = &themeMode(),
      .accountCard = [this, life]() -> AccountCardNotifier* { return life ? &accountCard() : nullptr; },
      .hasP2pClient = [this, life] { return life && p2pClient() != nullptr; },
      .events = &realtimeEvents(),
      .logOut =
          [this, life] {
            if (life) requestSignOut();
          },
      // The access-request dialog joins with NAS administration; the shell's
      // accessRequested signal carries each request until then.
      .showAccessRequestDialog = {},
  });
  return *shell_;
}

GlobalSearchController& AppGraph::globalSearch() {
  if (!globalSearch_) {
    TaskScope::Life life = scope_.life();
    globalSearch_ = std::make_unique<GlobalSearchController>(
        [this, life]() -> std::shared_ptr<FilesRepository> { return life ? filesRepository() : nullptr; }, *timers_);
  }
  return *globalSearch_;
}

std::shared_ptr<DrivesRepository> AppGraph::drivesRepository() {
  if (!drivesRepository_) {
    TaskScope::Life life = scope_.life();
    drivesRepository_ = std::make_shared<DrivesRepository>(
        dioProvider(), [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
          return life ? nasDataPlane().sessionDio(nasId) : nullptr;
        });
  }
  return drivesRepository_;
}

namespace {
QCoro::Task<QList<DriveGroupsNas>> readyNasList(QList<DriveGroupsNas> list) { co_return list; }
}  // namespace

DriveGroupsController& AppGraph::driveGroups() {
  if (driveGroups_) return *driveGroups_;
  TaskScope::Life life = scope_.life();
  ConnectionManager* manager = &connectionManager();
  driveGroups_ = std::make_unique<DriveGroupsController>(DriveGroupsController::Deps{
      .repository = [this, life]() -> std::shared_ptr<DrivesRepository> { return life ? drivesRepository() : nullptr; },
      // The dashboard's NAS list joins with the dashboard; until then the list is the
      // active NAS of the connection profile.
      .dashboardNasList = {},
      .getNasList = [manager]() -> QCoro::Task<QList<DriveGroupsNas>> {
        QList<DriveGroupsNas> list;
        if (const std::optional<ConnectionProfile>& profile = manager->profile()) {
          list.append({.id = profile->deviceId,
                       .name = profile->deviceName,
                       .online = manager->state().transport != ConnTransport::offline,
                       .probed = true});
        }
        return readyNasList(std::move(list));
      },
      .activeUrl = [manager] { return manager->activeUrl(); },
      .activeDeviceId = [manager]() -> std::optional<QString> {
        if (!manager->profile()) return std::nullopt;
        return manager->profile()->deviceId;
      },
      .prefetch =
          [this, life](const QString& nasId, const QStringList& driveIds) {
            if (!life) return;
            std::shared_ptr<FilesRepository> files = filesRepository();
            driveBrowseCache().prefetchDrives(
                nasId, driveIds, [files](std::optional<QString> driveId) { return files->browse(std::move(driveId)); });
          },
  });
  connect(manager, &ConnectionManager::stateChanged, driveGroups_.get(), &DriveGroupsController::inputsChanged);
  return *driveGroups_;
}

// save, details, permissions, prompts

namespace {
// The width of the window on screen: the focused one, else the first visible one.
double currentWindowWidth() {
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) {
    for (QWindow* top : QGuiApplication::topLevelWindows())
      if (top->isVisible()) {
        window = top;
        break;
      }
  }
  return window ? window->width() : 0;
}

QCoro::Task<std::optional<QString>> noFolder() { co_return std::nullopt; }
QCoro::Task<QStringList> noFiles() { co_return QStringList(); }
QCoro::Task<void> doneAlready() { co_return; }
}  // namespace

PickerRequests& AppGraph::pickerRequests() {
  if (!pickerRequests_) pickerRequests_ = std::make_unique<PickerRequests>();
  return *pickerRequests_;
}

DeviceSaver& AppGraph::deviceSaver() {
  if (deviceSaver_) return *deviceSaver_;
  TaskScope::Life life = scope_.life();
  DeviceSaver::Deps deps;
  // Over the repository of the moment (rebuilt with the active NAS's client).
  deps.downloads = [this, life]() -> std::shared_ptr<DownloadService> {
    if (!life) return nullptr;
    std::shared_ptr<FilesRepository> repository = filesRepository();
    return std::make_shared<DownloadService>([repository](QString id, std::optional<QString> nasId) {
      return repository->download(std::move(id), std::nullopt, std::move(nasId));
    });
  };
  PickerRequests* picker = &pickerRequests();
  deps.pickDirectory = [picker, life]() -> QCoro::Task<std::optional<QString>> {
    if (!life) return noFolder();
    return picker->pickDirectory();
  };
  deps.windowWidth = currentWindowWidth;
  deps.documentsFolder = documentsFolder_ ? documentsFolder_ : [] {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  };
  deps.notices = &notices();
  if (seams_.e2eeDownloadAndDecrypt && seams_.e2eeFileErrorMessage)
    deps.encrypted = {.downloadAndDecrypt = seams_.e2eeDownloadAndDecrypt, .errorMessage = seams_.e2eeFileErrorMessage};
  deviceSaver_ = std::make_unique<DeviceSaver>(std::move(deps));
  return *deviceSaver_;
}

std::shared_ptr<SharingRepository> AppGraph::sharingRepository() {
  if (!sharingRepository_) sharingRepository_ = std::make_shared<SharingRepository>(dioProvider());
  return sharingRepository_;
}

std::unique_ptr<DetailsController> AppGraph::makeDetailsController(const QString& entryId) {
  FilesController* files = &filesController();
  const FileEntry* entry = files->entryById(entryId);
  if (!entry) return nullptr;
  TaskScope::Life life = scope_.life();
  DetailsController::Deps deps;
  deps.repository = filesRepository();
  deps.refreshFolder = [files, life]() -> QCoro::Task<void> {
    if (!life) return doneAlready();
    return files->refreshFolder();
  };
  deps.browseNasId = [files, life]() -> std::optional<QString> {
    return life ? files->state().browseNasId : std::nullopt;
  };
  deps.saver = &deviceSaver();
  deps.openFolder = [files, life](QString folderId) -> QCoro::Task<void> {
    if (!life) return doneAlready();
    return files->openFolder(std::move(folderId));
  };
  deps.openFile = seams_.openFileWithFeedback;
  deps.share = [this, life](const FileEntry& shared) {
    if (!life) return;
    if (shared.isFolder()) {
      if (seams_.showShareWithUserDialog) seams_.showShareWithUserDialog(shared.id, shared.name);
    } else if (seams_.showShareDialog) {
      seams_.showShareDialog(shared.id, shared.name, false);
    }
  };
  deps.currentRole = seams_.currentRole;
  deps.folderAllowsSharing = [files] { return files->state().canShare(); };
  deps.sharesLoader = seams_.fileSharesLoader;
  return std::make_unique<DetailsController>(*entry, std::move(deps));
}

std::unique_ptr<AclEditorController> AppGraph::makeAclEditorController(const QString& folderId) {
  AclEditorController::Deps deps{.repository = sharingRepository(), .events = &realtimeEvents(), .notices = &notices()};
  return std::make_unique<AclEditorController>(folderId, std::move(deps));
}

std::unique_ptr<FileActions> AppGraph::makeFileActions() {
  FilesEncryption* encryption = &filesEncryption();
  EncryptionGate gate{
      .unlocked = [encryption] { return encryption->unlocked(); },
      .hasKeys = seams_.e2eeHasKeys,
      .errorMessage = seams_.e2eeErrorMessage,
      .pushSetup = seams_.pushE2eeSetup,
      .showUnlockDialog = seams_.showE2eeUnlockDialog,
  };
  TaskScope::Life life = scope_.life();
  PickerRequests* picker = &pickerRequests();
  return std::make_unique<FileActions>(FileActions::Deps{.files = &filesController(),
                                                         .notices = &notices(),
                                                         .saver = &deviceSaver(),
                                                         .pickFiles = [picker, life]() -> QCoro::Task<QStringList> {
                                                           if (!life) return noFiles();
                                                           return picker->pickFiles();
                                                         },
                                                         .gate = std::move(gate)});
}

// --- account deletion -------------------------------------------------------------

ControllerFamily<std::monostate, DeleteAccountController>& AppGraph::deleteAccount() {
  using Family = ControllerFamily<std::monostate, DeleteAccountController>;
  if (deleteAccount_) return *deleteAccount_;
  deleteAccount_ = std::make_unique<Family>([this](const std::monostate&) {
    const auto life = scope_.life();
    DeleteAccountDeps deps;
    deps.cloud = [this, life]() -> std::shared_ptr<CloudApiClient> { return life ? cloudApiClient() : nullptr; };
    std::shared_ptr<CardAccountServices> account = accountServices();
    NasDataPlane* plane = &nasDataPlane();
    deps.fetchPoolFiles = makePoolFilesFetcher({
        .readCardNases = [account] { return account->readCardNases(true); },
        .sessionDio = [plane](const QString& deviceId) { return plane->sessionDio(deviceId); },
        .ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); },
    });
    // The direct sign-out: a deleted account has nothing left for the logout gate.
    deps.signOut = [this, life] {
      if (life) signOut();
    };
    deps.keepAlive = [this, life]() -> std::shared_ptr<void> {
      if (!life || !deleteAccount_) return nullptr;
      return std::make_shared<Family::Watch>(deleteAccount_->watch());
    };
    return std::make_unique<DeleteAccountController>(std::move(deps));
  });
  return *deleteAccount_;
}

DeleteAccountLinkOpener& AppGraph::deleteAccountLink() {
  if (!deleteAccountLink_) {
    UrlOpener open = urlOpener_;
    deleteAccountLink_ = std::make_unique<DeleteAccountLinkOpener>(deleteAccountPageUri(config_), [open](QUrl address) {
      return openDeleteAccountPage(std::move(address), open);
    });
  }
  return *deleteAccountLink_;
}

PhoneReauthDeps AppGraph::phoneReauthDeps() {
  const auto life = scope_.life();
  PhoneReauthDeps deps;
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> {
    return life ? firebaseAuthService() : nullptr;
  };
  deps.phoneOtp = [this, life]() -> PhoneOtpClient* { return life ? &phoneOtp() : nullptr; };
  return deps;
}

// --- files screen -----------------------------------------------------------------

FilesEntryActions& AppGraph::filesEntryActions() {
  if (filesEntryActions_) return *filesEntryActions_;
  const auto life = scope_.life();
  FilesEncryption* encryption = &filesEncryption();
  FilesEntryActions::Deps deps;
  deps.files = &filesController();
  deps.notices = [this, life]() -> NoticeQueue* { return life ? &notices() : nullptr; };
  deps.role = seams_.currentRole;
  deps.encryptionLocked = [encryption] { return !encryption->unlocked(); };
  deps.showUnlockDialog = seams_.showE2eeUnlockDialog;
  deps.pushSetup = seams_.pushE2eeSetup;
  deps.ensureUnlocked = seams_.ensureE2eeUnlocked;
  deps.moveToTrash = seams_.moveToTrash;
  deps.discardLocalTrash = seams_.discardLocalTrash;
  deps.restoreDeleted = seams_.restoreDeleted;
  deps.openFile = seams_.openFileWithFeedback;
  deps.openWith = seams_.openWithFeedback;
  deps.shareDialog = seams_.showShareDialog;
  deps.shareWithUserDialog = seams_.showShareWithUserDialog;
  if (seams_.saveToDevice) {
    deps.saveToDevice = seams_.saveToDevice;
  } else {
    deps.saveToDevice = [this, life](const FileEntry& entry, std::optional<QString> nasId) {
      if (life) scope_.start(deviceSaver().saveEntryToDevice(life, entry, std::move(nasId)));
    };
  }
  deps.useAsStudioLogo = seams_.useAsStudioLogo;
  deps.offlineState = seams_.offlineState;
  deps.accessibilityActive = seams_.accessibilityActive;
  if (seams_.openCacheKeeps) {
    deps.downloaded = seams_.openCacheKeeps;
  } else {
    // The rows' tick: the current version is in the open cache.
    deps.downloaded = [this, life](const FileEntry& entry) { return life && openCacheKept().isKept(entry); };
  }
  filesEntryActions_ = std::make_unique<FilesEntryActions>(std::move(deps));
  ConnectionManager* manager = &connectionManager();
  FilesEntryActions* actions = filesEntryActions_.get();
  auto follow = [manager, actions] { actions->setOffline(manager->state().transport == ConnTransport::offline); };
  connect(manager, &ConnectionManager::stateChanged, actions, follow);
  follow();
  return *filesEntryActions_;
}

// tray, members

namespace {
// The main window the tray shows and closes (the host's root window).
QWindow* rootWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == QLatin1String("rootWindow")) return window;
  return nullptr;
}
}  // namespace

SyncPairStore& AppGraph::syncPairStore() {
  if (!syncPairStore_) {
    auto none = std::make_shared<NoSyncPairs>();
    syncPairStore_ = none;
    if (!syncAgent_) syncAgent_ = none;
  }
  return *syncPairStore_;
}

SyncAgent& AppGraph::syncAgent() {
  if (!syncAgent_) syncPairStore();
  return *syncAgent_;
}

AppTray& AppGraph::appTray() {
  if (!appTray_) {
    TaskScope::Life life = scope_.life();
    appTray_ = std::make_unique<AppTray>(AppTray::Deps{
        .timers = timers_.get(),
        .store = [this, life]() -> SyncPairStore* { return life ? &syncPairStore() : nullptr; },
        .agent = [this, life]() -> SyncAgent* { return life ? &syncAgent() : nullptr; },
        .window = [] { return rootWindow(); },
    });
  }
  return *appTray_;
}

CloudMemberLists& AppGraph::cloudMemberLists() {
  if (!cloudMemberLists_) {
    TaskScope::Life life = scope_.life();
    cloudMemberLists_ = std::make_unique<CloudMemberLists>(
        [this, life]() -> std::shared_ptr<CloudApiClient> { return life ? cloudApiClient() : nullptr; });
    // acl:changed and access:approved of the active NAS: the shown sheets read again.
    connect(&realtimeSignals(), &RealtimeSignals::membersEventsChanged, cloudMemberLists_.get(),
            &CloudMemberLists::membersEvent);
  }
  return *cloudMemberLists_;
}

// TOTP status: over the active NAS's client, asked at each read.
TotpStatusState& AppGraph::totpStatus() {
  if (!totpStatus_) {
    std::function<std::shared_ptr<HttpClient>()> client = dioProvider();
    totpStatus_ = std::make_unique<TotpStatusState>(
        [client]() -> std::shared_ptr<SettingsRepository> { return std::make_shared<NasSettingsRepository>(client); });
  }
  return *totpStatus_;
}
// TOTP status end.

// avatar pick: the root window's image picker.
AvatarService& AppGraph::avatarService() {
  if (!avatarService_) {
    // The picker goes after the service (declared before it).
    PickerRequests* picker = &pickerRequests();
    avatarService_ = std::make_unique<AvatarService>([picker] { return picker->pickImage(); });
  }
  return *avatarService_;
}

// video player
AudioPlaybackController& AppGraph::audioPlayback() {
  if (!audioPlayback_) audioPlayback_ = std::make_unique<AudioPlaybackController>(audioHandler());
  return *audioPlayback_;
}

// local song
LocalSongController& AppGraph::localSong() {
  if (!localSong_) localSong_ = std::make_unique<LocalSongController>();
  return *localSong_;
}

// local song bar
LocalSongBarDeps AppGraph::localSongBarDeps() {
  LocalSongBarDeps deps;
  deps.song = &localSong();
  deps.scopes = &viewerScope();
  deps.playback = [this]() -> AudioPlaybackController& { return audioPlayback(); };
  deps.handler = []() -> LarkspenAudioHandler& { return audioHandler(); };
  return deps;
}

PlayerController& AppGraph::videoPlayer() {
  if (!videoPlayer_) videoPlayer_ = std::make_unique<PlayerController>(playerPlatformFactory_);
  return *videoPlayer_;
}

// --- open dispatcher, viewer scope, local files -------------------------------------

ViewerScopeController& AppGraph::viewerScope() {
  if (!viewerScope_) viewerScope_ = std::make_unique<ViewerScopeController>();
  return *viewerScope_;
}

LocalOpenRegistry& AppGraph::localOpenRegistry() {
  if (!localOpenRegistry_) localOpenRegistry_ = std::make_unique<LocalOpenRegistry>();
  return *localOpenRegistry_;
}

OpenRequests& AppGraph::openRequests() {
  if (openRequests_) return *openRequests_;
  TaskScope::Life life = scope_.life();
  OpenRequests::Deps deps;
  deps.pushViewer = [this, life](OpenKind kind, QString fileId) {
    if (!life) return;
    switch (kind) {
      case OpenKind::image:
        router().push(AppRoutes::mediaViewerPath(fileId));
        break;
      case OpenKind::video:
        router().push(AppRoutes::mediaVideoPath(fileId));
        break;
      case OpenKind::audio:
        router().push(AppRoutes::mediaAudioPath(fileId));
        break;
      case OpenKind::pdf:
        router().push(AppRoutes::mediaPdfPath(fileId));
        break;
      case OpenKind::none:
        break;
    }
  };
  deps.leaveViewer = [this, life] {
    if (!life) return;
    if (router().canPop()) {
      router().pop();
    } else {
      router().go(QStringLiteral("/files"));
    }
  };
  deps.notices = [this, life]() -> NoticeQueue* { return life ? &notices() : nullptr; };
  openRequests_ = std::make_unique<OpenRequests>(std::move(deps));
  return *openRequests_;
}

namespace {

QCoro::Task<QString> handoffLinkOf(std::shared_ptr<FilesRepository> repository, QString id,
                                   std::optional<QString> nasId) {
  const HandoffUrl link = co_await repository->handoff(std::move(id), std::move(nasId));
  co_return link.url;
}

// The service stays alive for the download even when a new one replaces it.
QCoro::Task<QString> fetchKeeping(std::shared_ptr<OpenCacheService> cache, FileEntry entry, OpenCacheCancel cancel,
                                  std::optional<QString> nasId, OpenCacheService::ProgressListener listener) {
  QString path = co_await cache->fetch(std::move(entry), std::move(cancel), std::move(nasId), std::move(listener));
  co_return path;
}

// Online: no local copy is used. Offline: the kept copy, or the file is out of reach.
QCoro::Task<std::optional<QString>> localCopyWhile(bool offline, std::optional<QString> copy, QString name) {
  if (!offline) co_return std::nullopt;
  if (!copy) throw NotAvailableOfflineException(("not available offline: " + name).toStdString());
  co_return copy;
}

QCoro::Task<void> savedBySeam() { co_return; }

}  // namespace

OpenDispatcher& AppGraph::openDispatcher() {
  if (openDispatcher_) return *openDispatcher_;
  TaskScope::Life life = scope_.life();
  DesktopAppChooser* chooser = &desktopAppChooser();
  OpenDispatcherDeps deps;
  deps.opener = &externalOpener();
  deps.listApps = [chooser](QString mime, bool byLink) { return chooser->list(std::move(mime), byLink); };
  deps.openInApp = [chooser](DesktopApp app, QString url, QString mime) {
    return chooser->open(std::move(app), std::move(url), std::move(mime));
  };
  deps.handoff = [this, life](QString id, std::optional<QString> nasId) {
    if (!life)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    return handoffLinkOf(filesRepository(), std::move(id), std::move(nasId));
  };
  deps.listing = [this, life]() -> QList<FileEntry> {
    return life ? filesController().visibleEntries() : QList<FileEntry>{};
  };
  deps.scope = &viewerScope();
  deps.saveToDevice = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (life && seams_.saveToDevice) {
      seams_.saveToDevice(entry, std::move(nasId));
      return savedBySeam();
    }
    if (!life) return savedBySeam();
    return deviceSaver().saveEntryToDevice(life, std::move(entry), std::move(nasId));
  };
  deps.opensInInstalledApp = [this] { return openSwitches_.opensInInstalledApp; };
  deps.fetchToCache = [this, life](FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                                   OpenCacheService::ProgressListener listener) {
    if (!life)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    return fetchKeeping(openCacheService(), std::move(entry), std::move(cancel), std::move(nasId), std::move(listener));
  };
  deps.launchUrl = [open = urlOpener_](QString url) { return open(QUrl(url)); };
  // The connection is read at each call, not when the dispatcher was made.
  deps.localCopy = [this, life](FileEntry entry) {
    const bool offline = !life || connectionManager().state().transport == ConnTransport::offline;
    std::optional<QString> copy;
    if (offline && life && seams_.offlineCopyPath) copy = seams_.offlineCopyPath(entry);
    return localCopyWhile(offline, std::move(copy), entry.name);
  };
  openDispatcher_ = std::make_unique<OpenDispatcher>(std::move(deps));
  return *openDispatcher_;
}

// The file browser's opens (a tap, the details panel, "Open with") go through the
// dispatcher with the window as the page; a test's recorder stays.
void AppGraph::installOpenDispatchSeams() {
  TaskScope::Life life = scope_.life();
  if (!seams_.openFileWithFeedback) {
    seams_.openFileWithFeedback = [this, life](const FileEntry& entry, std::optional<QString> nasId) {
      if (life) scope_.start(openDispatcher().openFileWithFeedback(openRequests(), entry, std::move(nasId)));
    };
  }
  if (!seams_.openWithFeedback) {
    seams_.openWithFeedback = [this, life](const FileEntry& entry) {
      if (!life) return;
      const std::optional<QString> nasId = filesController().state().browseNasId;
      scope_.start(openDispatcher().openWithFeedback(openRequests(), entry, nasId));
    };
  }
}

// --- media library -------------------------------------------------------------------

MediaLibrary& AppGraph::mediaLibrary() {
  if (mediaLibrary_) return *mediaLibrary_;
  TaskScope::Life life = scope_.life();
  AccountCardNotifier* card = &accountCard();  // made first: its creation links a library already there
  MediaLibraryDeps deps;
  deps.card = [this, life]() -> std::optional<AccountCard> {
    return life && accountCard_ ? accountCard_->card() : std::nullopt;
  };
  deps.mainClient = dioProvider();
  NasDataPlane* plane = &nasDataPlane();
  deps.ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); };
  DeviceConnectivity* connectivity = &deviceConnectivity();
  deps.online = [connectivity] { return connectivity->online(); };
  ConnectionManager* connection = &connectionManager();
  deps.activeProfile = [connection] { return connection->profile(); };
  deps.transportOffline = [connection] { return connection->state().transport == ConnTransport::offline; };
  deps.p2pAvailable = [this, life] { return life && p2pClient() != nullptr; };
  deps.setViewerScope = [this, life](QList<FileEntry> files, int index, std::optional<QString> nasId) {
    if (life) viewerScope().set(std::move(files), index, std::move(nasId));
  };
  deps.realtime = &realtimeSignals();
  deps.timers = timers_.get();
  deps.notices = &notices();
  mediaLibrary_ = std::make_unique<MediaLibrary>(std::move(deps));
  MediaLibrary* media = mediaLibrary_.get();
  connect(connection, &ConnectionManager::stateChanged, media, &MediaLibrary::connectionChanged);
  connect(connection, &ConnectionManager::profileChanged, media, &MediaLibrary::connectionChanged);
  connect(card, &AccountCardNotifier::cardChanged, media, &MediaLibrary::cardChanged);
  // The active NAS's pictures follow its rebuilt main client.
  connect(this, &AppGraph::dioChanged, media, &MediaLibrary::imageTargetChanged);
  return *mediaLibrary_;
}

// --- image carousel ------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppGraph::offlineCopyOf(QString fileId, QString fileName) {
  const bool offline = connectionManager().state().transport == ConnTransport::offline;
  std::optional<QString> copy;
  FileEntry entry;
  entry.id = std::move(fileId);
  entry.name = fileName;
  if (offline && seams_.offlineCopyPath) copy = seams_.offlineCopyPath(entry);
  return localCopyWhile(offline, std::move(copy), std::move(fileName));
}

ImageCarouselDeps AppGraph::imageCarouselDeps() {
  MediaLibrary* media = &mediaLibrary();
  ConnectionManager* connection = &connectionManager();
  std::shared_ptr<FilesRepository> files = filesRepository();
  ImageCarouselDeps deps;
  deps.scope = &viewerScope();
  deps.fetch = [files](QString id, std::optional<QString> nasId) {
    return files->get(std::move(id), std::move(nasId));
  };
  deps.registry = &localOpenRegistry();
  deps.metaRepositoryFor = [media](const std::optional<QString>& nasId) {
    return media->mediaMetaRepositoryForNas(nasId);
  };
  deps.imageTargetFor = [media](const std::optional<QString>& nasId) { return media->imageTargetFor(nasId); };
  deps.isGuest = [media](const std::optional<QString>& nasId) { return media->isGuest(nasId); };
  deps.offline = [connection] { return connection->state().transport == ConnTransport::offline; };
  deps.offlinePath = [this](QString id, QString name) { return offlineCopyOf(std::move(id), std::move(name)); };
  deps.favourites = &media->favouriteChanged();
  deps.notices = &notices();
  return deps;
}

// Albums.
MediaAlbums& AppGraph::mediaAlbums() {
  if (mediaAlbums_) return *mediaAlbums_;
  MediaLibrary* media = &mediaLibrary();
  MediaAlbumsDeps deps;
  deps.client = [media] { return media->mediaDioFor(media->effectiveNasId()); };
  deps.nasId = [media] { return media->effectiveNasId(); };
  deps.invalidateSession = [media](const QString& nasId) { media->sessions().invalidate(nasId); };
  deps.setViewerScope = [this, life = scope_.life()](QList<FileEntry> files, int index, std::optional<QString> nasId) {
    if (life) viewerScope().set(std::move(files), index, std::move(nasId));
  };
  deps.favourites = &media->favouriteChanged();
  deps.notices = &notices();
  deps.timers = timers_.get();
  mediaAlbums_ = std::make_unique<MediaAlbums>(std::move(deps));
  connect(media, &MediaLibrary::effectiveNasChanged, mediaAlbums_.get(), &MediaAlbums::nasChanged);
  return *mediaAlbums_;
}
// Albums end.

// Photo timeline.
GalleryController& AppGraph::galleryController() {
  if (galleryController_) return *galleryController_;
  MediaLibrary* media = &mediaLibrary();
  galleryController_ = std::make_unique<GalleryController>(
      [media] { return media->mediaDioFor(media->effectiveNasId()); }, [media] { return media->effectiveNasId(); },
      &media->favouriteChanged(), *timers_);
  galleryController_->setNotices(&notices());
  GalleryController* gallery = galleryController_.get();
  connect(media, &MediaLibrary::effectiveNasChanged, gallery, [gallery] { gallery->build(); });
  gallery->build();
  return *galleryController_;
}
// Photo timeline end.

// Photo map.
MediaGeoPoints& AppGraph::mediaGeoPoints() {
  if (!mediaGeoPoints_) mediaGeoPoints_ = MediaGeoPoints::forLibrary(mediaLibrary());
  return *mediaGeoPoints_;
}
// Photo map end.

// Favourites and folder media.
void AppGraph::hookMediaPages(MediaItemPages& pages) {
  MediaLibrary* media = &mediaLibrary();
  pages.setNotices(&notices());
  pages.setScreenHooks(
      [this, media, life = scope_.life()](QList<FileEntry> files, int index) {
        if (life) viewerScope().set(std::move(files), index, media->effectiveNasId());
      },
      [media] {
        if (const std::optional<QString> nasId = media->effectiveNasId()) media->sessions().invalidate(*nasId);
      });
}

void AppGraph::reloadMediaListsAfterRecovery() {
  if (favouritesController_) favouritesController_->build();
  if (folderMedia_) folderMedia_->invalidateAll();
  invalidateMediaFolders();
}

FavouritesController& AppGraph::favouritesController() {
  if (favouritesController_) return *favouritesController_;
  MediaLibrary* media = &mediaLibrary();
  favouritesController_ =
      std::make_unique<FavouritesController>([media] { return media->mediaDioFor(media->effectiveNasId()); },
                                             [media] { return media->effectiveNasId(); }, &media->favouriteChanged());
  hookMediaPages(*favouritesController_);
  FavouritesController* favourites = favouritesController_.get();
  connect(media, &MediaLibrary::effectiveNasChanged, favourites, [favourites] { favourites->build(); });
  favourites->build();
  return *favouritesController_;
}

ControllerFamily<FolderMediaKey, FolderMediaController>& AppGraph::folderMedia() {
  using Family = ControllerFamily<FolderMediaKey, FolderMediaController>;
  if (folderMedia_) return *folderMedia_;
  MediaLibrary* media = &mediaLibrary();
  folderMedia_ = std::make_unique<Family>(
      [this, media](const FolderMediaKey& key) {
        auto controller = std::make_unique<FolderMediaController>(
            key, [media] { return media->mediaDioFor(media->effectiveNasId()); },
            [media] { return media->effectiveNasId(); }, &media->favouriteChanged());
        hookMediaPages(*controller);
        controller->build();
        return controller;
      },
      Family::Keep::whileWatched);
  connect(media, &MediaLibrary::effectiveNasChanged, this, [this] {
    if (folderMedia_) folderMedia_->invalidateAll();
  });
  return *folderMedia_;
}
// Favourites and folder media end.

// Media folders row.
ControllerFamily<std::optional<MediaClass>, MediaFoldersController>& AppGraph::mediaFolders() {
  using Family = ControllerFamily<std::optional<MediaClass>, MediaFoldersController>;
  if (mediaFolders_) return *mediaFolders_;
  MediaLibrary* media = &mediaLibrary();
  mediaFolders_ = std::make_unique<Family>(
      [this, media](const std::optional<MediaClass>& mediaClass) {
        // The flag follows the timeline for photos and the media tab otherwise; it is
        // the list's own and goes with it.
        GalleryController* gallery = mediaClass == MediaClass::photos ? &galleryController() : nullptr;
        auto flag = std::make_unique<MediaIncludeAll>(mediaClass, gallery, &media->mediaController());
        auto folders = std::make_unique<MediaFoldersController>(
            [media] { return media->mediaDioFor(media->effectiveNasId()); }, mediaClass, flag.get());
        flag.release()->setParent(folders.get());
        MediaFoldersController* list = folders.get();
        connect(media, &MediaLibrary::chosenNasChanged, list, [list] { list->reload(); });
        list->reload();
        return folders;
      },
      Family::Keep::whileWatched);
  return *mediaFolders_;
}

void AppGraph::invalidateMediaFolders() {
  if (mediaFolders_) mediaFolders_->invalidateAll();
}
// Media folders row end.

}  // namespace lk

// --- drive mounting ------------------------------------------------------------------

namespace lk {

namespace {

QCoro::Task<QString> signedOutAccessToken(std::shared_ptr<Pending<NasLogoutTokens>> tokens) {
  const NasLogoutTokens read = co_await *tokens;
  co_return read.access.value_or(QString());
}

QCoro::Task<std::optional<QString>> localNasIdOf(NasProbes& probes, LocalNasPortNotifier* notifier) {
  const std::optional<NasDevice> device = co_await probes.probeAndRememberLocalNas(notifier);
  if (!device) co_return std::nullopt;
  co_return QString(device->id);
}

QCoro::Task<std::optional<AccountCard>> readCardPreferringCache(std::shared_ptr<AccountCardStore> store) {
  std::optional<AccountCard> card = co_await store->read(true);
  co_return card;
}

QCoro::Task<QString> noIdToken() { co_return QString(); }
QCoro::Task<bool> answerNo() { co_return false; }

}  // namespace

// The session sign-out captured, as the revocation takes it; none offline (no base)
// or without a device to look the token up for.
std::optional<SignedOutSession> mountSessionOf(SignedOutNasSession session) {
  if (!session.deviceId || session.baseUrl.isEmpty() || !session.tokens) return std::nullopt;
  std::shared_ptr<Pending<NasLogoutTokens>> tokens = session.tokens;
  return SignedOutSession{*session.deviceId, session.baseUrl, [tokens] { return signedOutAccessToken(tokens); }};
}

// The resume hook's pass, unless a test put a recorder in.
void AppGraph::installMountSeams() {
  TaskScope::Life life = scope_.life();
  if (!seams_.ensureMounted) {
    seams_.ensureMounted = [this, life] {
      if (life) mountController().resumeMounting();
      return nothingToDo();
    };
  }
}

MountAskPrompt& AppGraph::mountAskPrompt() {
  if (!mountAskPrompt_) mountAskPrompt_ = std::make_unique<MountAskPrompt>();
  return *mountAskPrompt_;
}

MountController& AppGraph::mountController() {
  if (mountController_) return *mountController_;
  TaskScope::Life life = scope_.life();
  if (!nativeMounter_) {
    processRunner_ = std::make_unique<SystemProcessRunner>(*timers_);
    nativeMounter_ = std::make_shared<GvfsMounter>(*processRunner_);
  }
  SecureStorage& storage = *secureStorage();
  mountCredentials_ = std::make_unique<SecureMountCredentialStore>(storage);
  mountPreferences_ = std::make_unique<SecureMountPreferenceStore>(storage);
  auto readSettings = [this, life] {
    MountSettingsSnapshot settings;
    if (!life) return settings;
    if (seams_.nasSettingsLoading) settings.isLoading = seams_.nasSettingsLoading();
    if (seams_.nasSettingsProfileId) settings.profileId = seams_.nasSettingsProfileId();
    return settings;
  };
  mountOwnerCheck_ = std::make_unique<MountOwnerCheck>(*timers_, std::move(readSettings), *mountCredentials_);
  auto bareClient = [this, life](QString url) -> std::shared_ptr<HttpClient> {
    if (!life) return nullptr;
    return clients_.adopt(buildBareNasDio(QUrl(url), *timers_, installedBugReportInterceptor()));
  };
  NasMountAuth::Services services;
  services.activeClient = [this, life]() -> std::shared_ptr<HttpClient> { return life ? dio() : nullptr; };
  services.refreshIdToken = [this, life] { return life ? firebaseToken().refreshToken() : noIdToken(); };
  services.bareClient = bareClient;
  InstallIdentity* identity = &installIdentity();
  services.installFields = [identity] { return identity->bodyFields(); };
  nasMountAuth_ = std::make_unique<NasMountAuth>(*mountCredentials_, std::move(services));

  MountControllerDeps d;
  ConnectionManager* manager = &connectionManager();
  d.transport = [manager] { return manager->state().transport; };
  d.watchConnection = [manager](QObject* context, std::function<void()> changed) {
    connect(manager, &ConnectionManager::stateChanged, context, std::move(changed));
  };
  d.currentProfile = [manager] { return manager->profile(); };
  TimerSource* timers = timers_.get();
  d.now = [timers] { return timers->now(); };
  std::shared_ptr<AccountCardStore> cards = accountCardStore();
  d.readCard = [cards] { return readCardPreferringCache(cards); };
  NasProbes* probes = &nasProbes();
  LocalNasPortNotifier* local = &localNasPort();
  d.localNasId = [probes, local] { return localNasIdOf(*probes, local); };
  d.probe = [probes](QString url, QString id) { return probes->probeNasIdentity(std::move(url), std::move(id)); };
  d.auth = nasMountAuth_.get();
  d.ownerCheck = mountOwnerCheck_.get();
  d.mounter = nativeMounter_.get();
  d.preferences = mountPreferences_.get();
  d.prompt = [this, life](QStringList names) {
    if (!life || !startValues_.mountAskPrompt) return answerNo();
    return startValues_.mountAskPrompt(std::move(names));
  };
  d.activeClient = [this, life]() -> std::shared_ptr<HttpClient> { return life ? dio() : nullptr; };
  d.bareClient = std::move(bareClient);
  mountController_ = std::make_unique<MountController>(std::move(d));
  return *mountController_;
}

}  // namespace lk

// --- PDF viewer ----------------------------------------------------------------------

namespace lk {
namespace {

// Whole when a copy is kept or the renderer cannot stream, else streamed.
QCoro::Task<PdfOpenMode> streamingOpenMode(std::function<QCoro::Task<bool>()> hasKept,
                                           std::function<QCoro::Task<bool>()> canStream) {
  auto asking = hasKept();
  const bool kept = co_await std::move(asking);
  if (kept) co_return PdfOpenMode::whole;
  auto streaming = canStream();
  const bool streams = co_await std::move(streaming);
  co_return streams ? PdfOpenMode::stream : PdfOpenMode::whole;
}

QCoro::Task<void> openedWith(QCoro::Task<OpenAction> opening) { co_await std::move(opening); }

QCoro::Task<bool> keptIn(std::shared_ptr<OpenCacheService> cache, FileEntry entry) {
  const std::optional<QString> kept = co_await cache->keptCopy(std::move(entry));
  co_return kept.has_value();
}

}  // namespace

std::shared_ptr<PhonePdfApi> AppGraph::phonePdf() {
  if (phonePdf_) return phonePdf_;
  phonePdfChannel_ =
      std::make_unique<MethodChannel>(QString::fromLatin1(PhonePdf::kChannelName), ChannelMessenger::app, messenger_);
  phonePdf_ = std::make_shared<PhonePdf>(*phonePdfChannel_);
  return phonePdf_;
}

PdfViewerDeps AppGraph::pdfViewerDeps() {
  TaskScope::Life life = scope_.life();
  ViewerScopeController* scope = &viewerScope();
  const LocalOpenRegistry* registry = &localOpenRegistry();
  std::shared_ptr<FilesRepository> files = filesRepository();
  PdfViewerDeps d;
  d.opensInInstalledApp = openSwitches_.opensInInstalledApp;
  d.showsInBrowser = openSwitches_.showsPdfInBrowser;
  d.entry = [scope, files, registry](QString id) {
    FileEntryFetch fetch = [files](QString fileId, std::optional<QString> nasId) {
      return files->get(std::move(fileId), std::move(nasId));
    };
    return resolveViewerEntry(scope->scope(), std::move(id), std::move(fetch), registry);
  };
  d.nasIdFor = [scope](QString id) { return scopedNasId(scope->scope(), id); };
  d.localPathFor = [scope](QString id) { return localPathIn(scope->scope(), id); };
  d.openOnComputerAndLeave = [this, life](FileEntry entry) {
    if (!life) return savedBySeam();
    return openDispatcher().openOnComputerAndLeave(openRequests(), std::move(entry));
  };
  d.handoff = [files](QString id, std::optional<QString> nasId) {
    return handoffLinkOf(files, std::move(id), std::move(nasId));
  };
  d.offlinePath = [this, life](QString id, QString name) {
    const bool offline = !life || connectionManager().state().transport == ConnTransport::offline;
    std::optional<QString> copy;
    FileEntry entry;
    entry.id = std::move(id);
    entry.name = name;
    if (offline && life && seams_.offlineCopyPath) copy = seams_.offlineCopyPath(entry);
    return localCopyWhile(offline, std::move(copy), std::move(name));
  };
  std::shared_ptr<OpenCacheService> cache = openCacheService();
  if (pdfStreams_) {
    d.pdfOpenMode = [](FileEntry, std::function<QCoro::Task<bool>()> hasKept,
                       std::function<QCoro::Task<bool>()> canStream) {
      return streamingOpenMode(std::move(hasKept), std::move(canStream));
    };
  } else {
    d.pdfOpenMode = [cache](FileEntry entry, std::function<QCoro::Task<bool>()> hasKept,
                            std::function<QCoro::Task<bool>()> canStream) {
      return cache->pdfOpenMode(std::move(entry), std::move(hasKept), std::move(canStream));
    };
  }
  d.keptCopy = [cache](FileEntry entry) { return keptIn(cache, std::move(entry)); };
  TimerSource* timers = timers_.get();
  d.openBlockCache = [cache, files, timers](FileEntry entry, std::optional<QString> nasId) {
    PdfBlockCache::Download download = [files](QString id, QString range, std::optional<QString> nas) {
      return files->download(std::move(id), std::move(range), std::move(nas));
    };
    return PdfBlockCache::open(cache, std::move(entry), std::move(download), std::move(nasId), *timers);
  };
  d.fetch = [cache](FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                    OpenCacheService::ProgressListener listener) {
    return fetchKeeping(cache, std::move(entry), std::move(cancel), std::move(nasId), std::move(listener));
  };
  d.pdf = phonePdf();
  d.leave = [this, life] {
    if (!life) return;
    if (router().canPop()) router().pop();
  };
  d.saveToDevice = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (life && seams_.saveToDevice) {
      seams_.saveToDevice(entry, std::move(nasId));
      return savedBySeam();
    }
    if (!life) return savedBySeam();
    return deviceSaver().saveEntryToDevice(life, std::move(entry), std::move(nasId));
  };
  d.openWith = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (!life) return savedBySeam();
    return openedWith(openDispatcher().openWith(openRequests(), std::move(entry), std::move(nasId)));
  };
  d.openInNewTab = [open = urlOpener_](QString url) {
    if (open) runDetached(open(QUrl(url)));
  };
  d.timers = timers_;
  return d;
}

}  // namespace lk
