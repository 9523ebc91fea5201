#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

#include "app/app_seams.h"
#include "core/channels/method_channel.h"
#include "core/http/owned_http_clients.h"
#include "core/network/nas_device.h"
#include "core/theme/theme_mode.h"
#include "core/utils/app_config.h"
#include "core/utils/pending.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/audio/audio_playback_controller.h"
#include "features/audio/local_song_controller.h"
#include "features/audio/song_bar/local_song_bar_model.h"  // local song bar
#include "features/open/open_target.h"
#include "features/player/player_controller.h"  // video player
// incoming files
#include "features/incoming/incoming_files.h"

namespace lk {

class AccountCardNotifier;
class PhonePdfApi;     // PDF viewer
struct PdfViewerDeps;  // PDF viewer
class AccountCardStore;
class AuthController;
class AuthRepository;  // auto-login
struct AutoLoginDeps;  // auto-login
struct AuthAccountDeps;
struct LoginFlowDeps;
struct PhoneFlowDeps;    // sign-in steps
struct ProfileFlowDeps;  // sign-in steps
struct TotpFlowDeps;     // sign-in steps
class CardAccountServices;
class DeviceRegistry;
class NasIdentityHydrator;
class NasUploaders;
class OIDCLoopbackAuthService;
class PhoneOtpClient;
struct SignInDeps;
class RevocationPendingStore;
class RevocationStore;
class TombstoneChecker;
class TombstoneNotifiedStore;
class RecoveryAcknowledgement;  // router
class Router;                   // router
class CloudApiClient;
class ConnectionManager;
class DeviceConnectivity;
class FirebaseAuthService;
class FirebaseTokenNotifier;
class NoticeQueue;
class DesktopOpen;
class DesktopOpenApi;
class DesktopAppChooser;  // external openers
class ExternalOpener;     // external openers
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
class FilesRepository;  // files repository
// open cache
class OpenCacheService;
class OpenCacheKept;
// files browser
class DriveBrowseCache;
class FilesController;
class FilesEncryption;
class RealtimeDispatcher;
class RealtimeEvents;
class RealtimeSignals;
class RealtimeTokenAccess;
// shell, search, drives
class DriveGroupsController;
class DrivesRepository;
class GlobalSearchController;
class ShellController;
// account deletion
class DeleteAccountController;
class DeleteAccountLinkOpener;
struct PhoneReauthDeps;
struct OIDCCompletionPayload;
template <typename Key, typename Controller>
class ControllerFamily;
// save, details, permissions, prompts
class AclEditorController;
class DetailsController;
class DeviceSaver;
class PickerRequests;
class FileActions;
class FilesEntryActions;  // files screen
// tray, members
class AppTray;
class CloudMemberLists;
class TotpStatusState;  // TOTP status
class AvatarService;    // avatar pick
class SyncAgent;
class SyncPairStore;
class SharingRepository;
// drive mounting
class MountAskPrompt;
class MountController;
class MountCredentialStore;
class MountOwnerCheck;
class MountPreferenceStore;
class NasMountAuth;
class NativeMounter;
class ProcessRunner;
// incoming files
class IncomingAccessEnded;
class IncomingChannel;
class IncomingFiles;
class IncomingFilesListener;
class IncomingNavigator;
struct VideoScreenDeps;  // video screen
struct PlaybackScreenDeps;
struct AudioScreenDeps;  // audio screen
// open dispatcher, viewer scope, local files
class LocalOpenRegistry;
class OpenDispatcher;
class OpenRequests;
class ViewerScopeController;
// media library
class MediaLibrary;
// image carousel
struct ImageCarouselDeps;
// albums
class MediaAlbums;
class GalleryController;
// photo map
class MediaGeoPoints;
// favourites and folder media
class FavouritesController;
class FolderMediaController;
class MediaItemPages;
struct FolderMediaKey;
// media folders row
enum class MediaClass;
class MediaFoldersController;

// The one composition root of the application library. Every service is a lazily
// created member reached through an accessor named after what it provides; tests
// build their own graph with fakes injected through Overrides.
class AppGraph : public QObject {
  Q_OBJECT
public:
  // What the start-up hands the container (its overrides, in this order).
  struct StartValues {
    // Completes once the cloud identity's initialisation has settled, on every path.
    std::shared_ptr<Pending<void>> firebaseInitSettled;
    ThemeMode initialThemeMode = ThemeMode::system;
    bool initialShakeToReport = true;
    // The "Mount as Drive?" question with the NAS names; none: false, nothing shown.
    std::function<QCoro::Task<bool>(QStringList names)> mountAskPrompt;
    std::optional<QString> initialNasHint;
    std::optional<QString> initialHandoffStep;
  };

  struct Overrides {
    std::shared_ptr<TimerSource> timers;
    std::optional<AppConfig> config;
    QObject* messenger = nullptr;                        // channel messenger; the application object's when null
    std::shared_ptr<SecureStorage> secureStorage;        // the refusal-remembering wrapper is added on top
    std::shared_ptr<AppPaths> paths;                     // none: the platform's folders
    std::shared_ptr<P2PClient> p2p;                      // none: the provider's choice (none in a test run)
    std::optional<StartValues> start;                    // none: the defaults until the start-up installs them
    AppSeams seams;                                      // services of later subsystems
    std::shared_ptr<FirebaseAuthService> firebaseAuth;   // none: the test substitute or the placeholder
    bool phoneBackupInBackground = false;                // the background entry's container
    std::shared_ptr<CloudApiClient> cloudApi;            // none: cloudApiClient()'s own choice
    std::shared_ptr<AccountCardStore> accountCardStore;  // none: no-op in a test run, else over the cloud
    std::shared_ptr<DeviceRegistry> deviceRegistry;      // none: no-op in a test run, else over the card store
    UrlOpener urlOpener;                                 // none: the desktop's (the default browser)
    // The file browser's view of encryption; none: locked (no encryption subsystem yet).
    std::shared_ptr<FilesEncryption> filesEncryption;
    // save: the documents folder saves go to below desktop widths; none: the platform's.
    std::function<QString()> documentsFolder;
    // open kinds: how files open on this platform (the desktop's when left alone).
    OpenSwitches openSwitches;
    // video player: the engine's factory; none: libmpv.
    PlayerPlatformFactory playerPlatformFactory;
    // background audio: the audio engine's factory; none: libmpv, audio only.
    AudioEngineFactory audioEngineFactory;
    // drive mounting: the mounter; none: GVfs's gio.
    std::shared_ptr<NativeMounter> nativeMounter;
    // PDF viewer: the renderer (none: the phone PDF channel, unanswered here), and
    // whether a NAS PDF may stream when the renderer can (else always whole).
    std::shared_ptr<PhonePdfApi> phonePdf;
    bool pdfStreams = false;
    // Where this computer's NAS service is looked for; none: 127.0.0.1 on the NAS
    // ports, and nowhere in a test run (a test names ports of its own).
    std::optional<LocalNasEndpoint> localNas;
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
  // A sign-out the user started: the logout gate first, which then signs out.
  void requestSignOut();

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
  // The one client of that plug-in (the openers and the install identity share it).
  DesktopOpenApi& desktopOpen();
  // The computer's default application and the "Open with" choice, over desktopOpen().
  ExternalOpener& externalOpener();
  DesktopAppChooser& desktopAppChooser();
  // Whether videos, audio and PDFs go to installed applications, and PDFs to the browser.
  const OpenSwitches& openSwitches() const { return openSwitches_; }

  // incoming files: the queue of files the host hands over, the access-ended counter
  // and the release call, for the whole run. installIncomingFiles() puts the channel's
  // handler in (once; the router's view calls it after its first frame) and asks the
  // host for what it queued; every batch then goes through the local open registry to
  // the router, refusals to incomingRefused. raiseWindow shows and focuses the window.
  IncomingFiles& incomingFiles();
  IncomingAccessEnded& incomingAccessEnded();
  IncomingRelease incomingRelease();
  void installIncomingFiles(std::function<QCoro::Task<void>()> raiseWindow);

  // video screen: what one "/media/video/<id>" screen reads (the viewer scope, the
  // run's player, the file's NAS content URL and that NAS's own token, the subtitle
  // listing and download, the dispatcher's hand-over and chooser).
  VideoScreenDeps videoScreenDeps();
  // The inputs every playing screen shares (the video screen's and the audio screen's).
  PlaybackScreenDeps playbackScreenDeps();
  // audio screen: what one "/media/audio/<id>" screen reads (the shared inputs, the
  // run's audio handler, the local song and the host's access-ended signals).
  AudioScreenDeps audioScreenDeps();

  // Start-up steps of the application library; later subsystems join here.
  QCoro::Task<void> start();

  // The start-up's overrides (step 11), installed in their order.
  void applyStartValues(StartValues values);
  const StartValues& startValues() const { return startValues_; }
  bool phoneBackupInBackground() const { return phoneBackupInBackground_; }
  AppSeams& seams() { return seams_; }

  // The cloud identity: the test substitute in a test run, else the browser loopback
  // sign-in; invalidation makes the next read create it again.
  std::shared_ptr<FirebaseAuthService> firebaseAuthService();
  void invalidateFirebaseAuthService();
  // Completes once the cloud identity's initialisation has settled.
  std::shared_ptr<Pending<void>> firebaseInitSettled() const { return startValues_.firebaseInitSettled; }
  // The start-up's ready signal, installed before anything reads the sign-in state.
  void setFirebaseInitSettled(std::shared_ptr<Pending<void>> signal) {
    startValues_.firebaseInitSettled = std::move(signal);
  }
  FirebaseTokenNotifier& firebaseToken();
  // Company sign-in through the NAS (an OIDC loopback), and the phone one-time codes
  // of the current identity (rebuilt with it).
  OIDCLoopbackAuthService& oidcLoopback();
  PhoneOtpClient& phoneOtp();
  // Opens web pages and the sign-in pages in the user's browser.
  const UrlOpener& urlOpener() const { return urlOpener_; }
  // A fresh ID token within 6 s, none otherwise; never throws.
  std::function<QCoro::Task<std::optional<QString>>()> freshFirebaseIdToken();
  // The cloud account service (inert in a test run).
  std::shared_ptr<CloudApiClient> cloudApiClient();
  // Whether this device has any network.
  DeviceConnectivity& deviceConnectivity();
  // The sign-in state.
  AuthController& authController();
  // The active NAS's sign-in endpoints over dio(), tokenStore() and installIdentity();
  // a new one once dio() was rebuilt.
  std::shared_ptr<AuthRepository> authRepository();
  // What a login screen's own flow takes (the screen owns the flow).
  LoginFlowDeps loginFlowDeps();
  // Sign-in steps: what the phone, profile completion and TOTP screens' flows take.
  PhoneFlowDeps phoneFlowDeps();
  ProfileFlowDeps profileFlowDeps();
  TotpFlowDeps totpFlowDeps();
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

  // Uploads to the active NAS: one uploader and upload gate per NAS, on the
  // connection manager's transfer hooks.
  NasUploaders& uploaders();
  // files repository: the NAS file API (other NAS devices through their data-plane
  // sessions), built anew after dio() is rebuilt; a holder keeps the one it got.
  std::shared_ptr<FilesRepository> filesRepository();
  // open cache: PDFs downloaded for this computer's applications, per user; built
  // anew (the old one disposed) with the files repository. The kept keys (the file
  // rows' downloaded tick) follow whichever is current.
  std::shared_ptr<OpenCacheService> openCacheService();
  OpenCacheKept& openCacheKept();

  // The active NAS's event stream (its runs follow the active URL; sign-out ends the
  // run), the dispatch of its events and the counters screens watch.
  RealtimeEvents& realtimeEvents();
  RealtimeDispatcher& realtimeDispatcher();
  RealtimeSignals& realtimeSignals();
  // The file browser (its state and flows; registered with the dispatcher), the last
  // browse of each drive of each NAS (emptied at sign-out), and encryption as the
  // browser sees it.
  FilesController& filesController();
  DriveBrowseCache& driveBrowseCache();
  FilesEncryption& filesEncryption();

  // shell, search, drives: the shell's state (branch on screen, sidebar, chip,
  // access requests), the global search, and the drive groups of every NAS of the
  // account with the drive list they read.
  ShellController& shellController();
  GlobalSearchController& globalSearch();
  DriveGroupsController& driveGroups();
  std::shared_ptr<DrivesRepository> drivesRepository();

  // save, details, permissions, prompts: saving NAS files to this device (the native
  // pickers the root window hosts), the NAS's sharing API, and the per-page
  // controllers of the file browser's side panel and prompts, owned by the caller.
  PickerRequests& pickerRequests();
  DeviceSaver& deviceSaver();
  std::shared_ptr<SharingRepository> sharingRepository();
  // A new details controller for an entry of the current folder; none when the id is
  // not loaded.
  std::unique_ptr<DetailsController> makeDetailsController(const QString& entryId);
  std::unique_ptr<AclEditorController> makeAclEditorController(const QString& folderId);
  std::unique_ptr<FileActions> makeFileActions();

  // account deletion: the deletion screen's controller (disposed once unwatched; a
  // running confirmation keeps it), the deletion-page link, and what each phone
  // re-confirmation panel takes.
  ControllerFamily<std::monostate, DeleteAccountController>& deleteAccount();
  DeleteAccountLinkOpener& deleteAccountLink();
  PhoneReauthDeps phoneReauthDeps();

  // files screen: its menus and entry actions (open, delete with undo, drops), for
  // the container's life so that an undo outlives the screen.
  FilesEntryActions& filesEntryActions();

  // tray, members: the tray icon over the folder-sync pairs (the sync agent and pair
  // store have none until folder sync lands), and the cloud's member list of each NAS
  // registry key (kept for the container's life).
  AppTray& appTray();
  SyncPairStore& syncPairStore();
  SyncAgent& syncAgent();
  CloudMemberLists& cloudMemberLists();

  // TOTP status: the two-factor status the settings screens show, re-read after an
  // unforced enrolment, forgotten when sign-in drops the NAS's settings.
  TotpStatusState& totpStatus();
  // avatar pick: the profile picture's pick (the "Images" picker) and JPEG encoding.
  AvatarService& avatarService();

  // video player: the engine's factory, and the one player of the run (made with its
  // engine on first use). A page that needs a player of its own builds one from it.
  PlayerPlatformFactory playerPlatformFactory() const { return playerPlatformFactory_; }
  PlayerController& videoPlayer();
  // background audio: the player controls' view of the run's audio handler (which the
  // start-up's audio step made), built on first use and kept for the run.
  AudioPlaybackController& audioPlayback();
  // local song: the local file playing on the desktop (none at first), kept for the run.
  LocalSongController& localSong();
  // local song bar: what the shell's bar reads and calls (the local song, the viewer
  // scope it restores, and the playback and handler once a song plays).
  LocalSongBarDeps localSongBarDeps();

  // drive mounting: the controller of the NAS drives (built at start, kept for the
  // run) and the "Mount as Drive?" question the root window shows.
  MountController& mountController();
  MountAskPrompt& mountAskPrompt();

  // open dispatcher, viewer scope, local files: the viewers' shared scope, the
  // registry of files the operating system handed over (both for the whole run), the
  // window's side of an open and the dispatcher the file browser's opens go through.
  ViewerScopeController& viewerScope();
  LocalOpenRegistry& localOpenRegistry();
  OpenRequests& openRequests();
  OpenDispatcher& openDispatcher();

  // media library: which NAS the media section shows and everything per NAS of it, for
  // the whole run. Media screens use, with a NAS id (none: the active NAS):
  //   mediaLibrary().effectiveNasId()             the NAS shown now
  //   mediaLibrary().mediaRepositoryForNas(id)    media lists (throws not connected)
  //   mediaLibrary().mediaMetaRepositoryForNas(id)  favourites, media folders
  //   mediaLibrary().galleryRepositoryForNas(id)  timeline, geo, memories, albums
  //   mediaLibrary().imageTargetFor(id)           the client and cache scope of pictures
  //   mediaLibrary().isGuest(id)
  //   mediaLibrary().favouriteChanged()           post after the NAS accepted; listen
  //   mediaLibrary().mediaController()            the media tab list
  //   signals effectiveNasChanged / chosenNasChanged: start over on another NAS.
  // QML: LarkspenApp.media (chosenNasId, effectiveNasId, gate, isGuest, imageClient,
  // imageCacheScope, memories).
  MediaLibrary& mediaLibrary();

  // image carousel: what one viewer route's carousel reads and writes (the viewer
  // scope, the entry of its id, the media library of the file's NAS, the connection's
  // transport); the QML side adds its client handles.
  ImageCarouselDeps imageCarouselDeps();
  // The offline copy of a file while the active NAS is offline (through the
  // offlineCopyPath seam): none online, NotAvailableOfflineException without one.
  QCoro::Task<std::optional<QString>> offlineCopyOf(QString fileId, QString fileName);

  // albums: the album list of the NAS the media section shows (rebuilt when it
  // changes), the items per album, the share rows and the album screens' flows.
  // QML: LarkspenApp.albums.
  MediaAlbums& mediaAlbums();

  // photo timeline: the timeline of the NAS the media section shows, started over
  // when that NAS changes. QML: LarkspenApp.gallery.
  GalleryController& galleryController();

  // photo map: the geotagged items of the NAS the media section shows, kept for the run,
  // fetched again on another NAS choice or retry(). QML: LarkspenApp.geoPoints.
  MediaGeoPoints& mediaGeoPoints();

  // favourites: the favourites of the NAS the media section shows, kept for the run and
  // started over when that NAS changes (build() is its invalidation). QML:
  // LarkspenApp.favourites.
  FavouritesController& favouritesController();
  // The media section's session came back: favourites, every folder's media list and
  // every media-folders list load again, in that order (those that exist; the section
  // reloads its own lists first).
  void reloadMediaListsAfterRecovery();
  // folder media: one list per (folder, class, flag), disposed with its last screen;
  // started over when the NAS shown changes. QML: LarkspenApp.folderMedia(…).
  ControllerFamily<FolderMediaKey, FolderMediaController>& folderMedia();
  // media folders row: the chosen NAS's media folders of one class (none: every
  // class), one list per class shared by its rows and disposed with the last row;
  // fetched again on another chosen NAS or show-all flag. QML: LarkspenApp.mediaFolders(…).
  ControllerFamily<std::optional<MediaClass>, MediaFoldersController>& mediaFolders();
  // Every live media-folders list fetches anew (a refresh, a recovered session).
  void invalidateMediaFolders();

  // PDF viewer: the renderer on io.larkspen/phone_pdf, and what one viewer route's
  // screen reads and calls (its password prompt is the page's).
  std::shared_ptr<PhonePdfApi> phonePdf();
  PdfViewerDeps pdfViewerDeps();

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
  SignInDeps signInDeps();
  AutoLoginDeps autoLoginDeps();  // auto-login
  AuthAccountDeps authAccountDeps();
  QUrl dioBaseUrl();
  void rebuildDioIfMoved();

  QCoro::Task<void> installIncomingChannel();  // incoming files
  QCoro::Task<OIDCCompletionPayload> ssoSignIn(QUrl base, QString otp);

  AppConfig config_;
  std::shared_ptr<TimerSource> timers_;
  QObject* messenger_;
  std::shared_ptr<SecureStorage> secureStorageBackend_;
  std::shared_ptr<SecureStorage> secureStorage_;
  std::unique_ptr<MethodChannel> incoming_;
  std::unique_ptr<MethodChannel> desktopOpen_;
  // incoming files (the channel's handler goes before the queue it fills)
  std::unique_ptr<IncomingFiles> incomingFiles_;
  std::unique_ptr<IncomingAccessEnded> incomingAccessEnded_;
  std::unique_ptr<IncomingNavigator> incomingNavigator_;
  std::unique_ptr<IncomingFilesListener> incomingListener_;
  std::unique_ptr<IncomingChannel> incomingHandler_;
  bool started_ = false;

  std::shared_ptr<NasTokenStore> nasTokens_;
  std::shared_ptr<RevocableTokenStore> activeTokens_;
  std::unique_ptr<NasPurgeGenerations> purge_;
  LocalNasEndpoint localNas_;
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
  std::unique_ptr<DesktopOpen> desktopOpenClient_;
  // external openers: after the client they hold, so they go first.
  std::unique_ptr<ExternalOpener> externalOpener_;
  std::unique_ptr<DesktopAppChooser> appChooser_;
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
  QString signedInUserId_;
  StartValues startValues_;
  AppSeams seams_;
  bool phoneBackupInBackground_ = false;
  std::shared_ptr<FirebaseAuthService> firebaseAuthOverride_;
  std::shared_ptr<FirebaseAuthService> firebaseAuth_;
  std::unique_ptr<FirebaseTokenNotifier> firebaseToken_;
  std::shared_ptr<CloudApiClient> cloud_;
  std::unique_ptr<DeviceConnectivity> deviceConnectivity_;
  std::unique_ptr<AuthController> auth_;
  std::shared_ptr<AuthRepository> authRepository_;        // auto-login
  std::weak_ptr<HttpClient> authRepositoryDio_;           // auto-login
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
  std::unique_ptr<NasUploaders> uploaders_;
  std::shared_ptr<FilesRepository> filesRepository_;  // files repository
  UrlOpener urlOpener_;
  std::function<QString()> documentsFolder_;  // save
  std::unique_ptr<OIDCLoopbackAuthService> oidcLoopback_;
  std::unique_ptr<PhoneOtpClient> phoneOtp_;
  // files browser: the stream goes before the dispatcher and the token access it
  // reads; the controller before the cache and the encryption.
  std::unique_ptr<RealtimeSignals> realtimeSignals_;
  std::unique_ptr<RealtimeDispatcher> realtimeDispatcher_;
  std::unique_ptr<RealtimeTokenAccess> realtimeTokens_;
  std::unique_ptr<RealtimeEvents> realtimeEvents_;
  std::shared_ptr<FilesEncryption> filesEncryption_;
  std::unique_ptr<DriveBrowseCache> driveBrowseCache_;
  std::unique_ptr<FilesController> filesController_;
  // shell, search, drives
  std::shared_ptr<DrivesRepository> drivesRepository_;
  std::unique_ptr<DriveGroupsController> driveGroups_;
  std::unique_ptr<GlobalSearchController> globalSearch_;
  std::unique_ptr<ShellController> shell_;
  // save, details, permissions, prompts
  std::unique_ptr<PickerRequests> pickerRequests_;
  std::unique_ptr<DeviceSaver> deviceSaver_;
  std::shared_ptr<SharingRepository> sharingRepository_;
  // account deletion
  std::unique_ptr<ControllerFamily<std::monostate, DeleteAccountController>> deleteAccount_;
  std::unique_ptr<DeleteAccountLinkOpener> deleteAccountLink_;
  // files screen
  std::unique_ptr<FilesEntryActions> filesEntryActions_;
  // tray, members
  std::shared_ptr<SyncPairStore> syncPairStore_;
  std::shared_ptr<SyncAgent> syncAgent_;
  std::unique_ptr<AppTray> appTray_;
  std::unique_ptr<CloudMemberLists> cloudMemberLists_;
  // open cache
  void installOpenCacheSeams();
  void installOpenDispatchSeams();  // open dispatcher
  void rebuildOpenCacheService();
  std::shared_ptr<OpenCacheService> openCacheService_;
  std::unique_ptr<OpenCacheKept> openCacheKept_;
  std::unique_ptr<TotpStatusState> totpStatus_;   // TOTP status
  std::unique_ptr<AvatarService> avatarService_;  // avatar pick
  // video player
  PlayerPlatformFactory playerPlatformFactory_;
  std::unique_ptr<PlayerController> videoPlayer_;
  // background audio
  AudioEngineFactory audioEngineFactory_;
  std::unique_ptr<AudioPlaybackController> audioPlayback_;
  std::unique_ptr<LocalSongController> localSong_;  // local song
  // open dispatcher, viewer scope, local files (the dispatcher goes first)
  std::unique_ptr<ViewerScopeController> viewerScope_;
  std::unique_ptr<LocalOpenRegistry> localOpenRegistry_;
  std::unique_ptr<OpenRequests> openRequests_;
  std::unique_ptr<OpenDispatcher> openDispatcher_;
  std::unique_ptr<MediaLibrary> mediaLibrary_;  // media library
  std::unique_ptr<MediaAlbums> mediaAlbums_;    // albums (on the media library)
  // photo timeline (on the media library)
  std::unique_ptr<GalleryController> galleryController_;
  std::unique_ptr<MediaGeoPoints> mediaGeoPoints_;  // photo map (on the media library)
  // favourites and folder media (on the media library)
  void hookMediaPages(MediaItemPages& pages);
  std::unique_ptr<FavouritesController> favouritesController_;
  std::unique_ptr<ControllerFamily<FolderMediaKey, FolderMediaController>> folderMedia_;
  // media folders row (on the media library and the two list controllers)
  std::unique_ptr<ControllerFamily<std::optional<MediaClass>, MediaFoldersController>> mediaFolders_;
  // PDF viewer
  std::unique_ptr<MethodChannel> phonePdfChannel_;
  std::shared_ptr<PhonePdfApi> phonePdf_;
  bool pdfStreams_ = false;
  // drive mounting (the controller goes first)
  void installMountSeams();
  std::unique_ptr<ProcessRunner> processRunner_;
  std::shared_ptr<NativeMounter> nativeMounter_;
  std::unique_ptr<MountCredentialStore> mountCredentials_;
  std::unique_ptr<MountPreferenceStore> mountPreferences_;
  std::unique_ptr<MountOwnerCheck> mountOwnerCheck_;
  std::unique_ptr<NasMountAuth> nasMountAuth_;
  std::unique_ptr<MountAskPrompt> mountAskPrompt_;
  std::unique_ptr<MountController> mountController_;
  // Last: the graph's coroutines and callbacks see it gone before any member goes.
  TaskScope scope_;
};

}  // namespace lk
