#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include "app/app_graph_overrides.h"
#include "app/app_seams.h"
#include "core/channels/method_channel.h"
#include "core/utils/app_config.h"
#include "core/utils/pending.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/open/open_target.h"
// The feature modules.
#include "features/auth/auth_module.h"
#include "features/account_deletion/account_deletion_module.h"
#include "features/files/files_module.h"
#include "features/drives/drives_module.h"
#include "features/shell/shell_module.h"
#include "features/search/search_module.h"
#include "features/members/members_module.h"
#include "features/open/open_module.h"
#include "features/incoming/incoming_module.h"
#include "features/pdf/pdf_module.h"
#include "features/player/player_module.h"
#include "features/audio/audio_module.h"
#include "features/mount/mount_module.h"
#include "features/media/media_module.h"
#include "features/sharing/sharing_module.h"
#include "features/phone_backup/phone_backup_module.h"
#include "features/sync/sync_module.h"
#include "features/settings/settings_module.h"
#include "features/settings/nas_removal/nas_removal_module.h"  // leave, forget and reset a NAS
#include "features/admin/backup/backup_admin_controller.h"     // NAS backup administration
// single-sign-on administration
#include "features/admin/sso/sso_admin_controller.h"
#include "features/admin/logs/admin_logs_module.h"  // the Logs tab
#include "features/admin/panel/admin_panel_module.h"
#include "features/notifications/notifications_module.h"
#include "features/notifications/push/push_module.h"
#include "features/notifications/opener/push_opener.h"  // the push opener
#include "features/notifications/panel/notifications_panel_requests.h"
#include "features/update/update_module.h"  // NAS software updates
#include "features/offline/offline_module.h"
#include "features/discovery/discovery_module.h"
#include "features/dashboard/dashboard_module.h"
#include "features/e2ee/e2ee_module.h"

class QQuickItem;

namespace lk {

class AccountCardNotifier;
class AccountCardStore;
class CardAccountServices;
class DeviceRegistry;
class NasIdentityHydrator;
class RevocationPendingStore;
class RevocationStore;
class TombstoneChecker;
class TombstoneNotifiedStore;
class RecoveryAcknowledgement;
class Router;
class CloudApiClient;
class ConnectionManager;
class DeviceConnectivity;
class FirebaseAuthService;
class FirebaseTokenNotifier;
class NoticeQueue;
class DesktopOpenApi;
class ShareDelegate;
class AppPaths;
class InstallIdentity;
class LocalIdentityGuard;
class NasSignInKeeper;
class UserNamespace;
class UsersRegistry;
class NasDataPlane;
class HttpClient;
class LocalNasPortNotifier;
class NasProbes;
class NasPurgeGenerations;
class NasRediscovery;
class NasTokenStore;
class NetworkIdentity;
class ClientLinkMonitor;
class OfflineQueue;
class P2PClient;
class P2PStats;
class RevocableTokenStore;
class SecureStorage;
class ThemeModeController;
class ThemeModeStore;
class ShakeSwitch;
class ShakeToReportStore;
class RealtimeDispatcher;
class RealtimeEvents;
class RealtimeSignals;
class AppTray;
class SyncAgent;
class SyncPairStore;
class PlatformLocalNotifier;
class AccountLockService;

// The one composition root of the application library. Every service is a lazily
// created member reached through an accessor named after what it provides; tests
// build their own graph with fakes injected through Overrides.
class AppGraph : public QObject {
  Q_OBJECT
public:
  // What the start-up hands the container, and what a test injects
  // (app_graph_overrides.h).
  using StartValues = AppGraphStartValues;
  using Overrides = AppGraphOverrides;

  explicit AppGraph(QObject* parent = nullptr);
  explicit AppGraph(Overrides overrides, QObject* parent = nullptr);
  ~AppGraph() override;

  const AppConfig& config() const;
  TimerSource& timers();
  std::shared_ptr<TimerSource> timersShared() const;
  QObject* messenger() const;
  // Where the application keeps its files (a temporary folder in tests).
  std::shared_ptr<AppPaths> paths() const;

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
  // clientLinkProvider: the device's link, following its changes.
  ClientLinkMonitor& clientLinkMonitor();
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
  // The uid bound to the per-user storage now (the bound owner); empty while none.
  QString signedInUserId() const;
  // The screen the gates' sheets open over (the router's view); none once it is gone.
  void setScreenContext(QQuickItem* screen);
  QQuickItem* screenContext() const;
  // Ends the session: what the graph holds of the signed-in user is dropped.
  void signOut();
  // A sign-out the user started: the logout gate first, which then signs out.
  void requestSignOut();

  // The appearance choice (system, light, dark), kept for the whole run and stored
  // on every change; sign-out keeps it.
  ThemeModeController& themeMode();
  std::shared_ptr<ThemeModeStore> themeModeStore();
  // Reads the mode stored by an earlier run into themeMode() (once, at start).
  QCoro::Task<void> restoreThemeMode();
  // The shake-to-report switch (starts at the start-up's stored value; the settings
  // write it) and its store; the bug reporter's detector follows it.
  ShakeSwitch& shakeToReport();
  std::shared_ptr<ShakeToReportStore> shakeToReportStore();

  // larkspen/incoming: files opened with the application.
  MethodChannel& incomingChannel();
  // io.larkspen/desktop_open: the host's "open with" plug-in.
  MethodChannel& desktopOpenChannel();
  // The one client of that plug-in (the openers and the install identity share it).
  DesktopOpenApi& desktopOpen();
  // A file out by hand: the host's mail composer, else "Save a copy…" over the root
  // window (the bug report's mail, the submitted reports' detail).
  ShareDelegate& shareDelegate();
  // Whether videos, audio and PDFs go to installed applications, and PDFs to the browser.
  const OpenSwitches& openSwitches() const;

  // Start-up steps of the application library; later subsystems join here.
  QCoro::Task<void> start();

  // The start-up's overrides (step 11), installed in their order.
  void applyStartValues(StartValues values);
  const StartValues& startValues() const;
  bool phoneBackupInBackground() const;
  AppSeams& seams();

  // The cloud identity: the test substitute in a test run, else the browser loopback
  // sign-in; invalidation makes the next read create it again.
  std::shared_ptr<FirebaseAuthService> firebaseAuthService();
  void invalidateFirebaseAuthService();
  // Completes once the cloud identity's initialisation has settled.
  std::shared_ptr<Pending<void>> firebaseInitSettled() const;
  // The start-up's ready signal, installed before anything reads the sign-in state.
  void setFirebaseInitSettled(std::shared_ptr<Pending<void>> signal);
  FirebaseTokenNotifier& firebaseToken();
  // Opens web pages and the sign-in pages in the user's browser.
  const UrlOpener& urlOpener() const;
  // The system clipboard (a test's own when it gives one).
  std::shared_ptr<Clipboard> clipboard() const;
  // A fresh ID token within 6 s, none otherwise; never throws.
  std::function<QCoro::Task<std::optional<QString>>()> freshFirebaseIdToken();
  // The cloud account service (inert in a test run).
  std::shared_ptr<CloudApiClient> cloudApiClient();
  // Whether this device has any network.
  DeviceConnectivity& deviceConnectivity();
  // Router: whether the user acknowledged the active NAS's recovery state, and the
  // application's navigation (route table, redirects, branch stacks).
  RecoveryAcknowledgement& recoveryAcknowledgement();
  Router& router();
  // The window's one notice area.
  NoticeQueue& notices();

  // The account card (the account's NAS devices and profile), the devices this
  // installation knows, removed-device revocations and tombstones, and the adapter
  // the connection manager and the data plane reach the account through.
  std::shared_ptr<AccountCardStore> accountCardStore();
  std::shared_ptr<DeviceRegistry> deviceRegistry();
  std::shared_ptr<RevocationPendingStore> revocationPendingStore();
  std::shared_ptr<RevocationStore> revocationStore();
  std::shared_ptr<TombstoneNotifiedStore> tombstoneNotifiedStore();
  TombstoneChecker& tombstoneChecker();
  std::shared_ptr<NasIdentityHydrator> nasIdentityHydrator();
  std::shared_ptr<CardAccountServices> accountServices();
  // The card as shown; sign-out drops it.
  AccountCardNotifier& accountCard();

  // The active NAS's event stream (its runs follow the active URL; sign-out ends the
  // run), the dispatch of its events and the counters screens watch.
  RealtimeEvents& realtimeEvents();
  RealtimeDispatcher& realtimeDispatcher();
  RealtimeSignals& realtimeSignals();

  // tray: the tray icon over the folder-sync pairs (the pair store is sync()'s; the
  // sync agent has none until it lands).
  AppTray& appTray();
  SyncPairStore& syncPairStore();
  SyncAgent& syncAgent();

  // PDF viewer: the renderer on io.larkspen/phone_pdf (pdf().pdfViewerDeps() is what
  // one viewer route's screen reads and calls).
  std::shared_ptr<PhonePdfApi> phonePdf();

  // --- feature modules: each builds its feature's objects from what it needs, on first use.
  // The sign-in state, the active NAS's sign-in endpoints, the browser and phone
  // sign-ins, the two-factor status and what the sign-in screens' flows take.
  AuthModule& auth();
  // account deletion: the deletion screen's controller, the deletion-page link, and
  // what each phone re-confirmation panel takes.
  AccountDeletionModule& accountDeletion();
  // files: the uploads, the NAS file API, the file browser with its cache and
  // encryption, the saves and pickers, the side panels and the files screen's actions.
  FilesModule& files();
  // drives: the drive list of a NAS and the drive groups of every NAS of the account.
  DrivesModule& drives();
  // shell: the shell's state (branch on screen, sidebar, chip, access requests).
  ShellModule& shell();
  // search: the global search.
  SearchModule& search();
  // members: the cloud's member list of each NAS registry key, and the profile
  // picture's pick (the "Images" picker) and JPEG encoding.
  MembersModule& members();
  // open: the external openers, the open cache, the viewers' shared scope, the registry
  // of handed-over files, the window's side of an open and the dispatcher.
  OpenModule& open();
  // incoming: the files the host hands over (queue, access-ended counter, release).
  IncomingModule& incoming();
  // pdf: what one PDF viewer route's screen reads and calls.
  PdfModule& pdf();
  // player: the run's video player, its engine's factory and what the playing screens read.
  PlayerModule& player();
  // audio: the audio handler's playback view, the local song, the song bar's and the
  // audio screen's inputs.
  AudioModule& audio();
  // mount: the NAS drives' controller and the "Mount as Drive?" question.
  MountModule& mount();
  // media: the media library and the media section's lists (timeline, albums, map,
  // favourites, folders), for the whole run.
  MediaModule& media();
  // sharing: the sharing and album import APIs, share links and the share sheet, the
  // album import lists.
  SharingModule& sharing();
  // sync: the folder-sync pair store with its baselines, and the bandwidth limits.
  SyncModule& sync();
  // offline: the one offline index of the signed-in user and the upload of its edits.
  OfflineModule& offline();
  // settings: the settings repository of the active NAS (a new one per main client) and
  // the one settings controller (settings().settingsController()).
  SettingsModule& settings();
  // Leaving, forgetting and resetting a NAS: the dialogs' contents and the NAS just reset.
  NasRemovalModule& nasRemoval();
  // NAS backup administration: made once, kept for the run (app_graph_backup_admin.cpp).
  BackupAdminController& backupAdminController();
  // single-sign-on administration: made once, kept for the run (app_graph_sso_admin.cpp).
  SsoAdminController& ssoAdminController();
  // admin panel: its page models and the access-request prompt the shell opens
  // (app_graph_admin_panel.cpp).
  AdminPanelModule& adminPanel();
  // the admin panel's Logs tab: audit log, bug reports and their detail (app_graph_admin_logs.cpp).
  AdminLogsModule& adminLogs();
  // photo backup: the checksum ledger, the local backup set and review store, the
  // photo-library asset source and the album list and measures.
  PhoneBackupModule& phoneBackup();
  // notifications: the in-app notification list (the realtime dispatcher's sink) and
  // the history of the active NAS; the desktop's notifier of the client's own
  // notifications (the start-up's init seam, the backup run, the dashboard).
  NotificationsModule& notifications();
  PlatformLocalNotifier& localNotifier();
  // The push opener (the panel's rows, tapped local notifications) and the requests
  // that open the notifications panel over the root.
  PushOpener& pushOpener();
  NotificationsPanelRequests& notificationsPanelRequests();
  // Push messaging (the desktop: unsupported, nothing sent) and the account lock of a
  // security alert (the NAS's lock, then phone recovery's cloud half).
  PushModule& push();
  std::shared_ptr<AccountLockService> accountLockService();
  // NAS updates: the update status API, the put-off tag, the update controller (the
  // realtime dispatcher's update sink) and the pop-up's tag.
  UpdateModule& update();
  // dashboard: what its background pass takes.
  void installDashboardBackground(DashboardBackgroundDeps& background);
  // e2ee: the NAS's encryption API (keys, recovery half, encrypted folders and uploads),
  // phone recovery's escrow service, the session and the encrypted-folder flows.
  E2eeModule& e2ee();
  // discovery: the find-and-connect flow's controller (the scan, the selection and the
  // auto-connect), for the whole run.
  DiscoveryModule& discovery();
  // dashboard: the vitals and NAS list repository, the pending-focus slot and the
  // dashboard's state as published to the sidebar and the drive groups.
  DashboardModule& dashboard();

signals:
  // incoming files: the refusal dialog, for the root window.
  void incomingRefused(const QString& title, const QString& body);
  void dioChanged();
  void signedOut();
  // A browser sign-in (the cloud's or a NAS's single sign-on) came back: the window
  // that is behind the browser comes forward.
  void signInHandedBack();

private:
  // The signed-in cloud user's id, asked at each call; none once the graph is gone.
  std::function<QCoro::Task<std::optional<QString>>()> currentUid();
  // What the sign-in services are built on (the cloud identity and the auth module's).
  SignInDeps signInDeps();
  QUrl dioBaseUrl();
  void rebuildDioIfMoved();

  // The core services' members (app_graph_detail.h), declared first so that they go
  // last, after the feature modules.
  struct Core;
  std::unique_ptr<Core> c_;
  // open cache, open dispatcher, drive mounting: the seams installed at construction
  // (the modules are made later, on first use).
  void installOpenCacheSeams();
  void installOpenDispatchSeams();
  void installMountSeams();
  // settings: sign-in's invalidation, the two-factor re-read and the mount owner check
  // reach the settings controller.
  void installSettingsSeams();
  // offline: the resume's save of edits, the background pass and the files screen's
  // badge reach the offline controller.
  void installOfflineSeams();
  // photo backup: the root's schedule, on-open checks and the background task.
  void installPhoneBackupSeams();
  // The root starts the one sync agent and stops it when it goes.
  void installSyncSeams();
  // e2ee: sign-in's lock, the encrypted-folder prompt's key check and the encrypted
  // save reach the session and the flows.
  void installE2eeSeams();
  // sharing: the file browser's trash rows, undo, reload, role and link dialog reach
  // the sharing controller.
  void installSharingSeams();
  // Feature modules (the destructor resets them in its own order).
  std::unique_ptr<AuthModule> auth_;
  std::unique_ptr<AccountDeletionModule> accountDeletion_;
  std::unique_ptr<FilesModule> files_;
  std::unique_ptr<DrivesModule> drives_;
  std::unique_ptr<ShellModule> shell_;
  std::unique_ptr<SearchModule> search_;
  std::unique_ptr<MembersModule> members_;
  std::unique_ptr<OpenModule> open_;
  std::unique_ptr<IncomingModule> incomingModule_;  // incoming_ is the channel
  std::unique_ptr<PdfModule> pdf_;
  std::unique_ptr<PlayerModule> player_;
  std::unique_ptr<AudioModule> audio_;
  std::unique_ptr<MountModule> mount_;
  std::unique_ptr<MediaModule> media_;
  std::unique_ptr<SharingModule> sharing_;
  std::unique_ptr<SyncModule> sync_;
  std::unique_ptr<OfflineModule> offline_;
  std::unique_ptr<SettingsModule> settings_;
  std::unique_ptr<NasRemovalModule> nasRemoval_;
  // single-sign-on administration
  std::unique_ptr<SsoAdminController> ssoAdmin_;
  std::unique_ptr<BackupAdminController> backupAdmin_;  // NAS backup administration
  std::unique_ptr<AdminPanelModule> adminPanel_;
  std::unique_ptr<AdminLogsModule> adminLogs_;  // the Logs tab
  std::unique_ptr<PhoneBackupModule> phoneBackup_;
  std::unique_ptr<NotificationsModule> notifications_;
  std::unique_ptr<NotificationsPanelRequests> notificationsPanel_;
  std::unique_ptr<PushOpener> pushOpener_;
  std::shared_ptr<AccountLockService> accountLock_;
  std::unique_ptr<PushModule> push_;
  std::unique_ptr<UpdateModule> update_;
  std::unique_ptr<E2eeModule> e2ee_;
  std::unique_ptr<PlatformLocalNotifier> localNotifier_;
  std::unique_ptr<DiscoveryModule> discovery_;
  std::unique_ptr<DashboardModule> dashboard_;
  // Last: the graph's coroutines and callbacks see it gone before any member goes.
  TaskScope scope_;
};

}  // namespace lk
