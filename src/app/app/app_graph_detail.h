#pragma once

#include <QPointer>
#include <QQuickItem>

#include <memory>

#include "app/app_graph.h"
#include "core/http/owned_http_clients.h"

#include <qcoro/qcorotask.h>

namespace lk {

class DesktopOpen;
class DesktopShareDelegate;
class HttpInterceptor;
class LanSweep;
class MdnsScanner;
class QuickSaveCopyDialog;
class RealtimeTokenAccess;
struct DiscoveryPlatform;
struct SignInDeps;

// What the graph's two files (the core services and the feature modules) share.
namespace graph_detail {

// The bug reporter's interceptor for a client built now; none before it is installed.
std::shared_ptr<HttpInterceptor> installedBugReportInterceptor();

QCoro::Task<void> nothingToDo();

}  // namespace graph_detail

// The core services' members of AppGraph, in their order (destroyed bottom up).
struct AppGraph::Core {
  AppConfig config_;
  std::shared_ptr<TimerSource> timers_;
  QObject* messenger_;
  std::shared_ptr<SecureStorage> secureStorageBackend_;
  std::shared_ptr<SecureStorage> secureStorage_;
  std::unique_ptr<MethodChannel> incoming_;
  std::unique_ptr<MethodChannel> desktopOpen_;
  bool started_ = false;

  std::shared_ptr<NasTokenStore> nasTokens_;
  std::shared_ptr<RevocableTokenStore> activeTokens_;
  std::unique_ptr<NasPurgeGenerations> purge_;
  LocalNasEndpoint localNas_;
  std::unique_ptr<LocalNasPortNotifier> localNasPort_;
  std::unique_ptr<NasProbes> probes_;
  std::unique_ptr<DiscoveryPlatform> discovery_;
  std::unique_ptr<NetworkIdentity> networkIdentity_;
  std::unique_ptr<ClientLinkMonitor> clientLinkMonitor_;  // offline: follows discovery_'s connectivity
  std::unique_ptr<MdnsScanner> mdns_;
  std::unique_ptr<LanSweep> sweep_;
  std::unique_ptr<NasRediscovery> rediscovery_;
  std::shared_ptr<P2PClient> p2p_;
  bool p2pChosen_ = false;
  std::shared_ptr<P2PStats> p2pStats_;
  std::unique_ptr<ConnectionManager> connection_;
  std::shared_ptr<HttpClient> dio_;
  QUrl dioUrl_;
  // The clients made for the services (main clients and the manager's probe clients,
  // replaced ones too): closed once the services are gone.
  OwnedHttpClients clients_;
  std::unique_ptr<OfflineQueue> offlineQueue_;
  std::unique_ptr<DesktopOpen> desktopOpenClient_;
  std::unique_ptr<QuickSaveCopyDialog> saveCopyDialog_;  // bug reports: mail, else "Save a copy…"
  std::unique_ptr<DesktopShareDelegate> shareDelegate_;
  OpenSwitches openSwitches_;
  std::unique_ptr<InstallIdentity> installIdentity_;
  std::unique_ptr<NasDataPlane> dataPlane_;
  std::shared_ptr<AppPaths> paths_;
  std::unique_ptr<UserNamespace> userNamespace_;
  std::unique_ptr<UsersRegistry> usersRegistry_;
  std::unique_ptr<LocalIdentityGuard> identityGuard_;
  std::unique_ptr<NasSignInKeeper> signInKeeper_;
  std::shared_ptr<ThemeModeStore> themeModeStore_;
  std::unique_ptr<ThemeModeController> themeMode_;
  std::shared_ptr<ShakeToReportStore> shakeToReportStore_;
  std::unique_ptr<ShakeSwitch> shakeToReport_;
  // The screen the gates' sheets open over (the router's view).
  QPointer<QQuickItem> screen_;
  StartValues startValues_;
  AppSeams seams_;
  bool phoneBackupInBackground_ = false;
  std::shared_ptr<PhotoLibrary> photoLibrary_;            // backup screens: none, the desktop's
  std::shared_ptr<PhoneFolderSource> phoneFolderSource_;  // backup screens: none, the sample
  AppUpdatePlatform appUpdatePlatform_;                   // phone-app notice
  bool backupRoutesOpen_ = false;                         // backup screens: tests only
  std::shared_ptr<FirebaseAuthService> firebaseAuthOverride_;
  std::shared_ptr<FirebaseAuthService> firebaseAuth_;
  std::unique_ptr<FirebaseTokenNotifier> firebaseToken_;
  std::shared_ptr<CloudApiClient> cloud_;
  std::unique_ptr<DeviceConnectivity> deviceConnectivity_;
  std::unique_ptr<RecoveryAcknowledgement> recoveryAck_;  // router
  std::unique_ptr<Router> router_;                        // router
  std::unique_ptr<NoticeQueue> notices_;
  std::shared_ptr<AccountCardStore> accountCardStore_;
  std::shared_ptr<DeviceRegistry> deviceRegistry_;
  std::shared_ptr<RevocationPendingStore> revocationPending_;
  std::shared_ptr<RevocationStore> revocations_;
  std::shared_ptr<TombstoneNotifiedStore> tombstoneMarks_;
  std::unique_ptr<TombstoneChecker> tombstoneChecker_;
  std::shared_ptr<NasIdentityHydrator> hydrator_;
  std::shared_ptr<CardAccountServices> accountServices_;
  std::unique_ptr<AccountCardNotifier> accountCard_;
  UrlOpener urlOpener_;
  std::shared_ptr<Clipboard> clipboard_;
  // files: the overrides the module takes when it is made.
  std::shared_ptr<FilesEncryption> filesEncryption_;
  std::function<QString()> documentsFolder_;  // save
  // files browser: the stream goes before the dispatcher and the token access it
  // reads.
  std::unique_ptr<RealtimeSignals> realtimeSignals_;
  std::unique_ptr<RealtimeDispatcher> realtimeDispatcher_;
  std::unique_ptr<RealtimeTokenAccess> realtimeTokens_;
  std::unique_ptr<RealtimeEvents> realtimeEvents_;
  // tray
  std::unique_ptr<AppTray> appTray_;
  // open cache, open dispatcher: the seams installed at construction (the open module
  // is made later, on first use).
  // video player: the engine's factory as overridden (the player module adds libmpv's).
  PlayerPlatformFactory playerPlatformFactory_;
  // background audio
  AudioEngineFactory audioEngineFactory_;
  // PDF viewer
  std::unique_ptr<MethodChannel> phonePdfChannel_;
  std::shared_ptr<PhonePdfApi> phonePdf_;
  bool pdfStreams_ = false;
  // drive mounting: the mounter as overridden (none: the mount module's GVfs).
  std::shared_ptr<NativeMounter> nativeMounter_;
};
}  // namespace lk
