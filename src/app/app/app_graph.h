#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include "core/channels/method_channel.h"
#include "core/http/owned_http_clients.h"
#include "core/utils/app_config.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class ConnectionManager;
class DesktopOpenDeviceModel;
class AppPaths;
class InstallIdentity;
class LocalIdentityGuard;
class NasSignInKeeper;
class UserNamespace;
class UsersRegistry;
class NasDataPlane;
struct DiscoveryPlatform;
class HttpClient;
class LanSweep;
class LocalNasPortNotifier;
class MdnsScanner;
class NasProbes;
class NasPurgeGenerations;
class NasRediscovery;
class NasTokenStore;
class NetworkIdentity;
class OfflineQueue;
class P2PClient;
class P2PStats;
class RevocableTokenStore;
class SecureStorage;
class ThemeModeController;
class ThemeModeStore;

// The one composition root of the application library. Every service is a lazily
// created member reached through an accessor named after what it provides; tests
// build their own graph with fakes injected through Overrides.
class AppGraph : public QObject {
  Q_OBJECT
public:
  struct Overrides {
    std::shared_ptr<TimerSource> timers;
    std::optional<AppConfig> config;
    QObject* messenger = nullptr;                  // channel messenger; the application object's when null
    std::shared_ptr<SecureStorage> secureStorage;  // the refusal-remembering wrapper is added on top
    std::shared_ptr<AppPaths> paths;               // none: the platform's folders
    std::shared_ptr<P2PClient> p2p;                // none: the provider's choice (none in a test run)
  };

  explicit AppGraph(QObject* parent = nullptr);
  explicit AppGraph(Overrides overrides, QObject* parent = nullptr);
  ~AppGraph() override;

  const AppConfig& config() const { return config_; }
  TimerSource& timers() { return *timers_; }
  std::shared_ptr<TimerSource> timersShared() const { return timers_; }
  QObject* messenger() const { return messenger_; }
  // Where the application keeps its files (a temporary folder in tests).
  std::shared_ptr<AppPaths> paths() const { return paths_; }

  // Every small persisted value goes through it (refusals remembered for the run).
  std::shared_ptr<SecureStorage> secureStorage();

  // NAS sign-ins of every device, and the store of whichever NAS is active.
  std::shared_ptr<NasTokenStore> nasTokenStore();
  std::shared_ptr<RevocableTokenStore> tokenStore();
  NasPurgeGenerations& purgeGenerations();
  // The NAS service on this computer (its remembered port).
  LocalNasPortNotifier& localNasPort();
  NasProbes& nasProbes();
  NetworkIdentity& networkIdentity();
  NasRediscovery& rediscovery();
  // The peer-to-peer binding; none in a test run unless injected.
  std::shared_ptr<P2PClient> p2pClient();
  // Direct connections tried and made, across runs.
  std::shared_ptr<P2PStats> p2pStats();
  // The route to the active NAS.
  ConnectionManager& connectionManager();
  // This installation's id and label, sent with NAS sign-ins.
  InstallIdentity& installIdentity();
  // Sessions to the account's other NAS devices.
  NasDataPlane& nasDataPlane();
  // Per-user folders, the users seen on this computer, and the guard that wipes the
  // previous user's state when another user signs in.
  UserNamespace& userNamespace();
  UsersRegistry& usersRegistry();
  LocalIdentityGuard& localIdentityGuard();
  // Keeps the sign-ins of every NAS of the account fresh (the background task).
  NasSignInKeeper& nasSignInKeeper();
  // The main client of the active NAS, rebuilt (dioChanged) when the active URL or
  // the local NAS port changes; a caller that keeps one keeps the old client.
  std::shared_ptr<HttpClient> dio();
  // dio() as repositories take it: asked at each call, so a rebuilt client is
  // picked up; none once the graph is gone.
  std::function<std::shared_ptr<HttpClient>()> dioProvider();
  // File changes made while offline, replayed on the way back online.
  OfflineQueue& offlineQueue();
  // The cloud user signed in now; empty until the cloud sign-in joins.
  QString signedInUserId() const { return signedInUserId_; }
  // Ends the session: what the graph holds of the signed-in user is dropped.
  void signOut();

  // The appearance choice (system, light, dark), kept for the whole run and stored
  // on every change; sign-out keeps it.
  ThemeModeController& themeMode();
  std::shared_ptr<ThemeModeStore> themeModeStore();
  // Reads the mode stored by an earlier run into themeMode() (once, at start).
  QCoro::Task<void> restoreThemeMode();

  // larkspen/incoming: files opened with the application.
  MethodChannel& incomingChannel();
  // io.larkspen/desktop_open: the host's "open with" plug-in.
  MethodChannel& desktopOpenChannel();

  // Files the host handed over (pending at start and pushed later).
  const QStringList& incomingFiles() const { return incomingFiles_; }

  // Start-up steps of the application library; later subsystems join here.
  QCoro::Task<void> start();

signals:
  void filesOpened(const QStringList& paths);
  void dioChanged();
  void signedOut();

private:
  QUrl dioBaseUrl();
  void rebuildDioIfMoved();

  QCoro::Task<ChannelResult> handleIncoming(const QString& method, const QVariant& arguments);
  void acceptFiles(const QVariant& paths);

  AppConfig config_;
  std::shared_ptr<TimerSource> timers_;
  QObject* messenger_;
  std::shared_ptr<SecureStorage> secureStorageBackend_;
  std::shared_ptr<SecureStorage> secureStorage_;
  std::unique_ptr<MethodChannel> incoming_;
  std::unique_ptr<MethodChannel> desktopOpen_;
  QStringList incomingFiles_;
  bool started_ = false;

  std::shared_ptr<NasTokenStore> nasTokens_;
  std::shared_ptr<RevocableTokenStore> activeTokens_;
  std::unique_ptr<NasPurgeGenerations> purge_;
  std::unique_ptr<LocalNasPortNotifier> localNasPort_;
  std::unique_ptr<NasProbes> probes_;
  std::unique_ptr<DiscoveryPlatform> discovery_;
  std::unique_ptr<NetworkIdentity> networkIdentity_;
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
  std::unique_ptr<DesktopOpenDeviceModel> deviceModel_;
  std::unique_ptr<InstallIdentity> installIdentity_;
  std::unique_ptr<NasDataPlane> dataPlane_;
  std::shared_ptr<AppPaths> paths_;
  std::unique_ptr<UserNamespace> userNamespace_;
  std::unique_ptr<UsersRegistry> usersRegistry_;
  std::unique_ptr<LocalIdentityGuard> identityGuard_;
  std::unique_ptr<NasSignInKeeper> signInKeeper_;
  std::shared_ptr<ThemeModeStore> themeModeStore_;
  std::unique_ptr<ThemeModeController> themeMode_;
  QString signedInUserId_;
  // Last: the graph's coroutines and callbacks see it gone before any member goes.
  TaskScope scope_;
};

}  // namespace lk
