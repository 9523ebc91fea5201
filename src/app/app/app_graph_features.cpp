// The feature modules as the graph composes them: each one given the core services
// and the other features it takes (its deps), made on first use.
#include "app/app_graph.h"

#include "app/router/router_sources.h"
#include "core/account/account_card_notifier.h"
#include "core/api/nas_dio.h"
#include "core/api/realtime_signals.h"
#include "core/network/connection_manager.h"
#include "core/identity/user_namespace.h"
#include "core/network/device_connectivity.h"
#include "features/auth/signin/sign_in_factory.h"
#include "features/auth/auth_controller.h"           // sharing: whether the user is signed in
#include "features/sharing/share_dialog_requests.h"  // sharing: the link dialog the browser opens
#include "features/sharing/sharing_controller.h"     // sharing: the trash rows and undo of the file browser
#include "core/network/local_nas_port.h"             // sharing: the NAS on this computer
#include "features/files/files_controller.h"
#include "features/files/upload/nas_uploaders.h"  // encryption: the uploaders
#include "features/files/save/save_to_device.h"
#include "features/open/cache/open_cache_clearing.h"
#include "features/open/cache/open_cache_kept.h"
#include "features/open/dispatch/open_requests.h"
#include "features/mount/mount_controller.h"  // drive mounting
#include "core/api/realtime_dispatcher.h"     // notifications
#include "core/identity/firebase_token.h"
#include "core/network/connection_profile.h"
#include "core/notifications/platform_local_notifier.h"
#include "features/notifications/notifications_controller.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_follower.h"
#include "features/settings/studio_profile.h"
#include "features/phone_backup/phone_folder_source.h"  // photo backup: the sample folder
#include "features/drives/drives_repository.h"          // photo backup: the destination's drives
#include "core/identity/install_identity.h"             // photo backup: a new backup's model name
#include "platform/photo_library/unavailable_photo_library.h"
#include "app/app_graph_detail.h"
#include "core/network/client_link.h"             // offline: the link of a drain
#include "core/network/discovery_platform.h"      // offline
#include "features/offline/offline_controller.h"  // offline
#include "features/auth/auth_repository.h"        // offline: the logout gate's detached session
#if LK_OFFLINE_GATES
#include "features/offline/logout_gate.h"  // offline: the logout gate
#endif
#include "core/utils/shell/notice_queue.h"                 // offline: the logout gate's notices
#include "features/offline/offline_mandate_drainer.h"      // offline: background save mandates
#include "features/offline/offline_settings_controller.h"  // offline
#include "core/network/lan_sweep.h"                        // discovery
#include "core/network/mdns_scanner.h"                     // discovery
#include "core/network/nas_probes.h"                       // discovery
#include "features/dashboard/dashboard_repository.h"       // dashboard
#include "features/discovery/discovery_controller.h"       // discovery
#include "features/drives/drive_groups.h"                  // dashboard: the drive groups' NAS list
#include "features/shell/shell_controller.h"               // dashboard: the sidebar's summary
#include "features/admin/panel/access_request_prompt.h"    // shell: access requests
#include "core/api/api_exception.h"                        // dashboard
#include "core/identity/firebase_auth_service.h"           // dashboard: a new cloud user rebuilds it
#include "core/nas_plane/nas_data_plane.h"                 // dashboard: the P2P back-offs
#include "features/dashboard/dashboard_controller.h"       // dashboard
#include "features/files/files_repository.h"               // dashboard: the recent files
#include "core/account/account_card_notifier.h"            // dashboard: the card read again after a removal
#include "core/account/tombstones.h"                       // dashboard: tombstones and their notices
#include "core/api/token_store.h"                          // dashboard: the removed active NAS's tokens
#include "core/api/cloud_api_client.h"                     // phone-app notice: the release feed's address
#include "core/network/nas_rediscovery.h"                  // dashboard: rediscovery of the other NAS devices
#include "features/sync/sync_agent.h"
#include "features/files/save/picker_requests.h"  // sync: the pairs screen's folder chooser

#include "features/e2ee/e2ee_api_models.h"        // encryption: the error texts
#include "features/e2ee/e2ee_exceptions.h"        // encryption
#include "features/e2ee/e2ee_files_encryption.h"  // encryption: the browser's view
#include "features/e2ee/e2ee_flows.h"             // encryption: the encrypted save

namespace lk {

namespace {

// sharing: no readable name without an encryption session, and an undo that cannot run.
QCoro::Task<std::optional<QString>> noTrashName() { co_return std::nullopt; }
// A finished task holding false, for restoreDeleted in installSharingSeams when the graph is
// going. The seam lambdas are plain functions that return a task made elsewhere, not coroutines
// themselves: a coroutine lambda reads its captures from the lambda object, which may be gone by
// the time it resumes. Small helpers such as this one give the early-return branch a task of the
// right type.
QCoro::Task<bool> answerFalse() { co_return false; }
// open: the graph went, so no offline copy is looked up.
QCoro::Task<std::optional<QString>> noOfflineCopy() { co_return std::nullopt; }

// dashboard: the rows as the drive groups read them.
QList<DriveGroupsNas> driveGroupsNasOf(const QList<NasSummary>& rows) {
  // One entry per row, in the same order, with duplicates kept; an empty input gives an empty
  // list. Both ways by which the drive groups get their NAS list go through here (the dashboard's
  // state and its repository), so a field added to DriveGroupsNas has to be filled in this one
  // place.
  QList<DriveGroupsNas> list;
  for (const NasSummary& row : rows)
    list.append({.id = row.id, .name = row.name, .online = row.online, .probed = row.probed, .appOnly = row.appOnly});
  return list;
}

// The repository comes in by value, so the coroutine's frame holds a share of it until
// getNasList() has answered, even if the dashboard module lets go of its own meanwhile. Without a
// repository the answer is an empty list, not an error; a failure of getNasList() passes on to
// whoever awaits.
QCoro::Task<QList<DriveGroupsNas>> dashboardNasListForDrives(std::shared_ptr<DashboardRepository> repository) {
  if (!repository) co_return QList<DriveGroupsNas>();
  auto rows = co_await repository->getNasList();
  co_return driveGroupsNasOf(rows);
}

// dashboard: the recent files of the active NAS.
QCoro::Task<QList<FileEntry>> dashboardRecentFiles(std::shared_ptr<FilesRepository> repository) {
  // Unlike the NAS list above, a missing repository is an error here: an empty list would read as
  // a NAS without recent files. The throw happens inside a coroutine, so it reaches the caller
  // where the task is awaited, not where the function is called.
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  auto files = co_await repository->listAll();
  co_return files;
}

// dashboard: the card store's changes, false without a store.
QCoro::Task<bool> dashboardUpsertNas(std::shared_ptr<AccountCardStore> store, CardNasEntry entry, bool makeActive) {
  // The entry and the store are parameters by value and so live in the coroutine's frame across
  // the await; the calling lambda in installDashboardBackground has returned by then. False covers
  // both a missing store and a store that answered false, and a caller cannot tell the two apart.
  if (!store) co_return false;
  auto written = co_await store->upsertNas(std::move(entry), makeActive);
  co_return written;
}
// Same shape as the upsert: the id is owned by the frame, and a missing store answers false
// without a throw.
QCoro::Task<bool> dashboardRemoveNas(std::shared_ptr<AccountCardStore> store, QString id) {
  if (!store) co_return false;
  auto removed = co_await store->removeNas(std::move(id));
  co_return removed;
}
// Needs a storage that is not null, since it is dereferenced without a test; clearCachedProfile in
// installDashboardBackground tests before it calls. ConnectionProfile::clear gets a plain
// reference, so the shared pointer held by this frame is what keeps the storage alive while the
// clear runs.
QCoro::Task<void> dashboardClearCachedProfile(std::shared_ptr<SecureStorage> storage) {
  co_await ConnectionProfile::clear(*storage);
}

// Without a controller the task simply completes. The pointer is used once to start the sync and
// not touched after the await.
QCoro::Task<void> dashboardSyncFromNasSession(AuthController* auth) {
  if (auth) co_await auth->syncFromNasSession();
}

// e2ee: whether the NAS holds a key record (its failures pass as ApiException).
QCoro::Task<bool> e2eeHasKeys(std::shared_ptr<E2eeRepository> repository) {
  // A missing repository throws instead of answering false, because false means that the NAS was
  // asked and holds no record. Three outcomes: getKeys() gives a record, so true; it gives
  // nullopt, so false; no repository, so an ApiException with the not-connected code.
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  std::optional<WrappedKeys> keys = co_await repository->getKeys();
  co_return keys.has_value();
}

// e2ee: the unlock dialog, true when the user chose to set encryption up; without a
// prompt (the graph is going) nothing is shown.
QCoro::Task<bool> e2eeUnlockChoseSetUp(E2eeUnlockPrompt* prompt) {
  // The dialog answers with a string, and one exact value counts: "setUp" gives true, while an
  // empty string, or one in another case such as "setup", gives false. A change of that word in
  // the dialog has to be made here too.
  if (!prompt) co_return false;
  const QString result = co_await prompt->show();
  co_return result == QLatin1String("setUp");
}

// Waits until the pushed set-up page has given its result, which may take as long as the user
// stays on it. Without a request object nothing is pushed and the answer is false, the same as for
// a set-up left unfinished.
QCoro::Task<bool> e2eePushSetup(E2eeSetupRequests* requests) {
  if (!requests) co_return false;
  const bool completed = co_await requests->push();
  co_return completed;
}

// Differs from e2eeUnlockChoseSetUp in what true means: here the prompt reports that the session
// is unlocked, there that the user went for set-up instead. Without a prompt the answer is false,
// so a caller doesn't go on as if a key were there.
QCoro::Task<bool> e2eeEnsureUnlocked(E2eeUnlockPrompt* prompt) {
  if (!prompt) co_return false;
  const bool unlocked = co_await prompt->ensureUnlocked();
  co_return unlocked;
}

// e2ee: an encrypted save, decrypted into the target as it arrives.
QCoro::Task<void> e2eeDownloadToFile(std::shared_ptr<E2eeFlows> flows, FileEntry entry, std::optional<QString> nasId,
                                     QString target) {
  // With the graph going there are no flows, and the save fails as if the session were locked; the
  // error texts for E2eeLockedException then apply without a case of their own. Returning quietly
  // would let the caller believe that the target file had been written. The flows are held by the
  // frame until the save is done.
  if (!flows) throw E2eeLockedException();
  auto saving = flows->downloadAndDecryptToFile(std::move(entry), std::move(nasId), std::move(target));
  co_await std::move(saving);
}

// The logout's push token once the graph is going.
QCoro::Task<std::optional<QString>> noPushTokenForLogout() { co_return std::nullopt; }

}  // namespace

using graph_detail::installedBugReportInterceptor;
using graph_detail::nothingToDo;

// The sign-in feature: the services it reads are asked for when it first needs them.
AuthModule& AppGraph::auth() {
  // The pattern of the module getters here: return the module if it exists, else fill its deps and
  // make it. auth_ is set only after the AuthModule constructor has returned, so a dep called from
  // inside that constructor must not lead back to auth(): it would find auth_ still null and start
  // a second build.
  if (auth_) return *auth_;
  // A token of the graph's lifetime, copied into the callbacks below. They can be called after an
  // await or from a late signal, so they test it before they touch the graph through `this`; once
  // it tests false they answer null, do nothing or return a finished task.
  TaskScope::Life life = scope_.life();
  AuthDeps deps;
  deps.config = &c_->config_;
  deps.timers = c_->timers_.get();
  deps.clients = &c_->clients_;
  deps.urlOpener = c_->urlOpener_;
  deps.localNas = c_->localNas_;
  deps.signInDeps = [this] { return signInDeps(); };
  deps.bugReportInterceptor = installedBugReportInterceptor;
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> {
    return life ? firebaseAuthService() : nullptr;
  };
  deps.firebaseToken = [this] { return &firebaseToken(); };
  // Read through a function, so a value put into startValues_ after the module was made is still
  // seen.
  deps.initSettled = [this] { return c_->startValues_.firebaseInitSettled; };
  deps.freshIdToken = freshFirebaseIdToken();
  deps.mainClient = dioProvider();
  deps.connectionManager = [this] { return &connectionManager(); };
  deps.tokenStore = [this] { return tokenStore(); };
  deps.nasTokenStore = [this] { return nasTokenStore(); };
  deps.secureStorage = [this] { return secureStorage(); };
  deps.installIdentity = [this] { return &installIdentity(); };
  deps.deviceConnectivity = [this] { return &deviceConnectivity(); };
  deps.nasProbes = [this] { return &nasProbes(); };
  deps.localNasPort = [this] { return &localNasPort(); };
  deps.deviceRegistry = [this] { return deviceRegistry(); };
  deps.accountCardStore = [this] { return accountCardStore(); };
  deps.nasIdentityHydrator = [this] { return nasIdentityHydrator(); };
  deps.revocationStore = [this] { return revocationStore(); };
  deps.localIdentityGuard = [this] { return &localIdentityGuard(); };
  deps.purgeGenerations = [this] { return &purgeGenerations(); };
  deps.userNamespace = [this] { return &userNamespace(); };
  deps.notices = [this] { return &notices(); };
  // This signal is how a sign-out reaches the rest of the graph: files(), notifications() and
  // dashboard() connect to it. The sign-in feature needs no knowledge of them, and a module that
  // was not made yet has no connection and nothing to reset.
  deps.signedOut = [this, life] {
    if (life) emit signedOut();
  };
  deps.signInHandedBack = [this, life] {
    if (life) emit signInHandedBack();
  };
  deps.routerPush = [this, life](QString location) {
    if (life) router().push(location);
  };
  deps.requestSignOut = [this, life] {
    if (life) requestSignOut();
  };
  // The seam is looked up at the call, not copied, so it may be installed after this module was
  // made. It is tested first because calling an empty std::function throws std::bad_function_call.
  deps.lockEncryptionSession = [this, life] {
    if (life && c_->seams_.lockEncryptionSession) c_->seams_.lockEncryptionSession();
  };
  deps.invalidateSettingsController = [this, life] {
    if (life && c_->seams_.invalidateSettingsController) c_->seams_.invalidateSettingsController();
  };
  // An absent seam counts as done: the sign-out can await the result either way. With
  // installOpenCacheSeams run and no recorder of a test in place, the call ends in
  // clearOpenCacheInQuietly for the given user's folder.
  deps.clearOpenCacheIn = [this, life](QString userDir) {
    if (!life || !c_->seams_.clearOpenCacheIn) return nothingToDo();
    return c_->seams_.clearOpenCacheIn(std::move(userDir));
  };
  // Hands out the seam itself instead of calling it, so the receiver may get an empty function and
  // has to test for that.
  deps.refreshTotpStatusSeam = [this] { return c_->seams_.refreshTotpStatus; };
  // Looks at the member and not at nasDataPlane(), which would make a data plane just to empty it.
  deps.purgeAllSessions = [this, life] {
    if (life && c_->dataPlane_) c_->dataPlane_->purgeAllSessions();
  };
  // Both are reset only where they exist already. The queue is cleared together with the
  // connection, so that work queued under the signed-out session does not wait for the next user.
  deps.resetConnection = [this, life] {
    if (!life) return;
    if (c_->connection_) c_->connection_->signOutReset();
    if (c_->offlineQueue_) c_->offlineQueue_->clear();
  };
  // The session of the NAS being signed out is handed along, because unmounting still has to
  // happen for that session while the sign-in feature is giving it up. A test's seam takes
  // precedence and gets no session. Note that mount() makes the mount module if it was not there.
  deps.unmountAllAtSignOut = [this, life](SignedOutNasSession session) {
    if (!life) return nothingToDo();
    if (c_->seams_.unmountAllDrives) return c_->seams_.unmountAllDrives();
    return mount().mountController().unmountAllAtSignOut(mountSessionOf(std::move(session)));
  };
  // Started on the graph's scope and not awaited: the caller goes on while the card is being read.
  deps.refreshAccountCard = [this, life] {
    if (life) scope_.start(accountCard().refresh());
  };
  // Drops the notifier itself. A pointer to it must therefore not be kept across calls; media()
  // and sharing() look at c_->accountCard_ each time they want the card and give nullopt while
  // there is none.
  deps.invalidateAccountCard = [this, life] {
    if (life) c_->accountCard_.reset();
  };
  // The push service: nothing on the desktop, and its token for the NAS logout.
  // The first full sign-in also tells the settings what loaded before it (a mount pass
  // at start, a settings page already open) that a NAS session is there now.
  deps.registerPushOnLogin = [this, life, first = std::make_shared<bool>(true)] {
    // The flag is shared, so copies of this std::function use one flag between them. std::exchange
    // returns the old value and stores false: on the first call it gives true and the settings are
    // told if they exist, on the second it gives false and just the push registration runs. The
    // exchange stands before the test of settings_, so the first sign-in uses the flag up even
    // when no settings were made; settings made later are built with the NAS session already
    // there.
    if (!life) return;
    if (std::exchange(*first, false) && settings_) settings_->nasSessionArrived();
    scope_.start(push().fcmService().registerOnLogin());
  };
  deps.pushTokenForLogout = [this, life]() -> QCoro::Task<std::optional<QString>> {
    if (!life) return noPushTokenForLogout();
    return push().fcmService().currentTokenForLogout();
  };
  // The deps are moved into the module; nothing may read `deps` after this line.
  auth_ = std::make_unique<AuthModule>(std::move(deps));
  return *auth_;
}

// incoming files: batches go through the open module's registry to the router, refusals
// to incomingRefused.
IncomingModule& AppGraph::incoming() {
  // Incoming files, the open module and the router are joined by getters that run when a file
  // arrives, so making this module does not make the others. That also allows references in a
  // circle: player() asks incoming(), and incoming() asks open().
  if (incomingModule_) return *incomingModule_;
  IncomingDeps deps;
  deps.incomingChannel = [this]() -> MethodChannel& { return incomingChannel(); };
  deps.localOpenRegistry = [this]() -> LocalOpenRegistry& { return open().localOpenRegistry(); };
  // Assigned when the module is made. A test that replaces this switch has to do so before the
  // first call of incoming(); player() takes its value in the same way, at its own first use.
  deps.opensInInstalledApp = c_->openSwitches_.opensInInstalledApp;
  deps.closeLocalScreens = [this] { router().closeLocalScreens(); };
  deps.push = [this](const QString& route) { router().push(route); };
  // A refusal leaves the graph as a signal with its texts; showing it is up to whoever is
  // connected, and without a connection it has no effect.
  deps.refused = [this](const QString& title, const QString& body) { emit incomingRefused(title, body); };
  incomingModule_ = std::make_unique<IncomingModule>(std::move(deps));
  return *incomingModule_;
}

// video player, video screen
PlayerModule& AppGraph::player() {
  // The getters that return a reference have no way to answer "none", so they may be called only
  // while the graph lives. Each of them makes its module on first call: playing a first video can
  // bring up files(), media(), open() and incoming() in whatever order the player asks.
  if (!player_) {
    PlayerDeps d;
    d.playerPlatformFactory = c_->playerPlatformFactory_;
    d.timers = c_->timers_.get();
    d.opensInInstalledApp = c_->openSwitches_.opensInInstalledApp;
    d.filesRepository = [this] { return files().filesRepository(); };
    d.mediaLibrary = [this]() -> MediaLibrary& { return media().mediaLibrary(); };
    d.openDispatcher = [this]() -> OpenDispatcher& { return open().openDispatcher(); };
    d.viewerScope = [this]() -> ViewerScopeController& { return open().viewerScope(); };
    d.localOpenRegistry = [this]() -> LocalOpenRegistry& { return open().localOpenRegistry(); };
    d.openRequests = [this]() -> OpenRequests& { return open().openRequests(); };
    d.incomingRelease = [this] { return incoming().incomingRelease(); };
    // Goes through the open module, as media() and pdf() do, so that an offline copy is looked up
    // by one and the same route for video, pictures and documents.
    d.offlineCopyOf = [this](QString id, QString name) { return open().offlineCopyOf(std::move(id), std::move(name)); };
    d.tokenStore = [this] { return tokenStore(); };
    d.nasTokenStore = [this] { return nasTokenStore(); };
    player_ = std::make_unique<PlayerModule>(std::move(d));
  }
  return *player_;
}

// background audio, local song, audio screen
AudioModule& AppGraph::audio() {
  // Audio builds on the player's own screen deps, so the first request for them makes the player
  // module too. The viewer scope is the one of open(), shared with the player, and not a second
  // scope for songs.
  if (!audio_) {
    AudioDeps d;
    d.playbackScreenDeps = [this] { return player().playbackScreenDeps(); };
    d.viewerScope = [this]() -> ViewerScopeController& { return open().viewerScope(); };
    d.incomingAccessEnded = [this]() -> IncomingAccessEnded& { return incoming().incomingAccessEnded(); };
    audio_ = std::make_unique<AudioModule>(std::move(d));
  }
  return *audio_;
}

namespace {
// The file browser's seams as they stand now.
FilesSeams filesSeamsOf(const AppSeams& seams) {
  // Copies the functions as they are at this moment, empty ones included. files() calls this anew
  // at each request for its seams, so one installed after the file browser was made is picked up
  // by the next request. A new seam for the browser needs a line here as well; without it the
  // browser sees an empty function although AppSeams holds one.
  FilesSeams s;
  s.openFileWithFeedback = seams.openFileWithFeedback;
  s.openWithFeedback = seams.openWithFeedback;
  s.showShareDialog = seams.showShareDialog;
  s.showShareWithUserDialog = seams.showShareWithUserDialog;
  s.currentRole = seams.currentRole;
  s.fileSharesLoader = seams.fileSharesLoader;
  s.e2eeHasKeys = seams.e2eeHasKeys;
  s.e2eeErrorMessage = seams.e2eeErrorMessage;
  s.pushE2eeSetup = seams.pushE2eeSetup;
  s.showE2eeUnlockDialog = seams.showE2eeUnlockDialog;
  s.ensureE2eeUnlocked = seams.ensureE2eeUnlocked;
  s.e2eeDownloadAndDecrypt = seams.e2eeDownloadAndDecrypt;
  s.e2eeFileErrorMessage = seams.e2eeFileErrorMessage;
  s.moveToTrash = seams.moveToTrash;
  s.discardLocalTrash = seams.discardLocalTrash;
  s.restoreDeleted = seams.restoreDeleted;
  s.reloadSharing = seams.reloadSharing;
  s.saveToDevice = seams.saveToDevice;
  s.useAsStudioLogo = seams.useAsStudioLogo;
  s.offlineState = seams.offlineState;
  s.accessibilityActive = seams.accessibilityActive;
  s.openCacheKeeps = seams.openCacheKeeps;
  return s;
}
}  // namespace

FilesModule& AppGraph::files() {
  // The module at the centre of several circles: e2ee(), open(), drives(), search() and others ask
  // files() for parts, and files() asks some of them back. It works because nearly all of this is
  // handed over as functions. The direct call of e2ee() further down is the exception and has its
  // own rule.
  if (files_) return *files_;
  TaskScope::Life life = scope_.life();
  FilesDeps deps;
  deps.timers = c_->timers_.get();
  deps.mainClient = dioProvider();
  deps.connection = [this]() -> ConnectionManager* { return &connectionManager(); };
  // Confirmed traffic of the route while a download runs.
  deps.receivedBytes = [this, life](const QString& uri) {
    if (life && c_->connection_) c_->connection_->transferProgressed(uri, true);
  };
  // Null means that there is no P2P client to use, here because the graph is going.
  deps.p2p = [this, life]() -> std::shared_ptr<P2PClient> { return life ? p2pClient() : nullptr; };
  // The client for one named NAS, through the data plane's session, in contrast to mainClient. It
  // is asked for by id at each use instead of being kept.
  deps.sessionClient = [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
    return life ? nasDataPlane().sessionDio(nasId) : nullptr;
  };
  deps.offlineQueue = [this, life]() -> OfflineQueue* { return life ? &offlineQueue() : nullptr; };
  deps.notices = [this, life]() -> NoticeQueue* { return life ? &notices() : nullptr; };
  deps.realtimeDispatcher = [this]() -> RealtimeDispatcher* { return &realtimeDispatcher(); };
  deps.realtimeEvents = [this]() -> RealtimeEvents* { return &realtimeEvents(); };
  // The context bounds the connection: Qt drops it when that object is destroyed, so the module
  // need not disconnect. The watch functions of the other modules rely on the same rule, and a
  // null or short-lived context would break it.
  deps.watchSignedOut = [this](QObject* context, std::function<void()> changed) {
    connect(this, &AppGraph::signedOut, context, std::move(changed));
  };
  // A test's stand-in, else the session's view (which also seals the uploads).
  if (c_->filesEncryption_) {
    deps.encryption = std::move(c_->filesEncryption_);
  } else {
    // files_ is still null at this point. Whatever e2ee() and filesEncryption() do while they are
    // being built must therefore not call files(), which would begin this whole build again.
    // e2ee() keeps to that: it takes the uploaders as functions, and its filesRepository looks at
    // files_ and gives null as long as the module is not there.
    std::shared_ptr<E2eeFilesEncryption> encryption = e2ee().filesEncryption();
    // First the copy, then the move: both deps point to the same object. In the other order the
    // second would receive an empty pointer.
    deps.encryption = encryption;
    deps.encryptedUploads = std::move(encryption);
  }
  deps.documentsFolder = c_->documentsFolder_;
  // With the graph going, no entry counts as kept. While it lives, the question goes to the open
  // module, which is made by the first such question.
  deps.openCacheKept = [this, life](const FileEntry& entry) { return life && open().openCacheKept().isKept(entry); };
  deps.seams = [this] { return filesSeamsOf(c_->seams_); };
  files_ = std::make_unique<FilesModule>(std::move(deps));
  return *files_;
}

// Start-up empties every user's cache (and the plain one) in the background; sign-out
// empties the signed-out user's. Tests may have put recorders in.
void AppGraph::installOpenCacheSeams() {
  // The install functions fill a seam only where it is empty. A recorder put in earlier stays, and
  // a second run changes nothing.
  TaskScope::Life life = scope_.life();
  if (!c_->seams_.clearAllOpenCaches) {
    // Both folders are read when the seam is called, not when it is installed, so installing it
    // does not make the user namespace.
    c_->seams_.clearAllOpenCaches = [this, life]() -> QCoro::Task<void> {
      if (!life) return nothingToDo();
      return clearAllOpenCachesQuietly(userNamespace().appSupportDir(), userNamespace().rootDir());
    };
  }
  // Needs neither the graph nor its lifetime: the folder comes with the call, so it still works
  // while the graph is going.
  if (!c_->seams_.clearOpenCacheIn)
    c_->seams_.clearOpenCacheIn = [](QString userDir) { return clearOpenCacheInQuietly(userDir); };
}

// Makes more than itself: the connection manager, the sign-in module, the theme mode and the
// realtime events are taken as pointers at once, so the first call builds them. The shell module
// relies on all four outliving it. The account card and the P2P client come through functions and
// are looked up when wanted.
ShellModule& AppGraph::shell() {
  if (!shell_) {
    TaskScope::Life life = scope_.life();
    shell_ = std::make_unique<ShellModule>(ShellModuleDeps{
        .connection = &connectionManager(),
        .auth = &auth().authController(),
        .themeMode = &themeMode(),
        .accountCard = [this, life]() -> AccountCardNotifier* { return life ? &accountCard() : nullptr; },
        .p2pClient = [this, life]() -> std::shared_ptr<P2PClient> { return life ? p2pClient() : nullptr; },
        .events = &realtimeEvents(),
        .requestSignOut =
            [this, life] {
              // Goes to requestSignOut(), the same entry that the sign-in module uses, whereas
              // accountDeletion() calls signOut() directly.
              if (life) requestSignOut();
            },
        .showAccessRequestDialog =
            [this, life](const QVariantMap& data) {
              // The admin panel, and with it the prompt, is made when the first access request
              // comes in.
              if (life) adminPanel().accessRequestPrompt().show(data);
            },
    });
  }
  return *shell_;
}

// Search has no client of its own: it reads through the file browser's repository, asked for at
// each use, and gets null once the graph is going.
SearchModule& AppGraph::search() {
  if (!search_) {
    TaskScope::Life life = scope_.life();
    search_ = std::make_unique<SearchModule>(SearchDeps{
        .timers = c_->timers_.get(),
        .filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
          return life ? files().filesRepository() : nullptr;
        },
    });
  }
  return *search_;
}

// Shares the repository and the browse cache with the file browser, so both features see the same
// listing data. The connection manager is taken at once; the rest is asked for when used.
DrivesModule& AppGraph::drives() {
  if (!drives_) {
    TaskScope::Life life = scope_.life();
    drives_ = std::make_unique<DrivesModule>(DrivesDeps{
        .connection = &connectionManager(),
        .mainClient = dioProvider(),
        .sessionClient = [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
          return life ? nasDataPlane().sessionDio(nasId) : nullptr;
        },
        .filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
          return life ? files().filesRepository() : nullptr;
        },
        .driveBrowseCache = [this, life]() -> DriveBrowseCache* {
          return life ? &files().driveBrowseCache() : nullptr;
        },
        // dashboard: its state's NAS list, and its repository's when that is empty.
        .dashboardNasList = [this, life]() -> QList<DriveGroupsNas> {
          // Looks at dashboard_ and does not make it: reading the list must not bring up a whole
          // dashboard. The condition groups as (life && dashboard_) ? list : empty. With two rows
          // in the dashboard's state the drive groups get two entries; with no dashboard yet they
          // get none, and getNasList below then asks the repository.
          return life && dashboard_ ? driveGroupsNasOf(dashboard_->dashboardState().nasList) : QList<DriveGroupsNas>();
        },
        .getNasList = [this, life]() -> QCoro::Task<QList<DriveGroupsNas>> {
          // This path may make the dashboard module, because it needs its repository. A null
          // repository is turned into an empty list by the helper.
          return dashboardNasListForDrives(life ? dashboard().dashboardRepository() : nullptr);
        },
    });
  }
  return *drives_;
}

AccountDeletionModule& AppGraph::accountDeletion() {
  // The sign-in module's phone code client is used here too, and e2ee() takes the same one; asking
  // for it makes the sign-in module.
  if (accountDeletion_) return *accountDeletion_;
  TaskScope::Life life = scope_.life();
  AccountDeletionDeps deps;
  deps.config = &c_->config_;
  deps.urlOpener = c_->urlOpener_;
  deps.cloud = [this, life]() -> std::shared_ptr<CloudApiClient> { return life ? cloudApiClient() : nullptr; };
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> {
    return life ? firebaseAuthService() : nullptr;
  };
  deps.accountServices = [this] { return accountServices(); };
  deps.nasDataPlane = [this] { return &nasDataPlane(); };
  deps.phoneOtp = [this, life]() -> PhoneOtpClient* { return life ? &auth().phoneOtp() : nullptr; };
  // The direct signOut(), without the detour through requestSignOut() that shell() and auth()
  // take.
  deps.signOut = [this, life] {
    if (life) signOut();
  };
  accountDeletion_ = std::make_unique<AccountDeletionModule>(std::move(deps));
  return *accountDeletion_;
}

// The photo backup gets the network parts as raw pointers and the other features as functions. The
// pointers are fetched before the deps are filled, so the first call makes the discovery platform
// and the connection manager; both have to outlive the module, since the lambdas that hold them do
// not test the graph's lifetime.
PhoneBackupModule& AppGraph::phoneBackup() {
  if (!phoneBackup_) {
    // The ledger sits in the application-support folder itself, not a per-user one.
    const QString folder = userNamespace().appSupportDir();
    TaskScope::Life life = scope_.life();
    // Has to stand before the next line, which dereferences c_->discovery_; without this call
    // there may be no such object yet.
    networkIdentity();  // the discovery platform, whose connectivity the link check asks
    ConnectivityService* connectivity = c_->discovery_->connectivity.get();
    ConnectionManager* manager = &connectionManager();
    phoneBackup_ = std::make_unique<PhoneBackupModule>(PhoneBackupDeps{
        .storage = secureStorage(),
        .applicationSupportDir = [folder] { return folder; },
        .photoLibrary = c_->photoLibrary_ ? c_->photoLibrary_ : std::make_shared<UnavailablePhotoLibrary>(),
        .mainClient = dioProvider(),
        .timers = &timers(),
        // The container's one folder source: the sample folder (no picker on the desktop).
        .folderSource = c_->phoneFolderSource_ ? c_->phoneFolderSource_ : std::make_shared<FakePhoneFolderSource>(),
        .watchMainClient =
            [this](QObject* context, std::function<void()> changed) {
              // The module hears of a new NAS client through this signal of the graph.
              connect(this, &AppGraph::dioChanged, context, std::move(changed));
            },
        .readDeviceModel = [this] { return installIdentity().readDeviceModel(); },
        // Read at each call: the settings' seam, or a test's recorder.
        .profileId =
            [this, life] {
              // Empty text stands for "no profile known": it is the answer while the graph is
              // going and also while no seam has been installed.
              return life && c_->seams_.nasSettingsProfileId ? c_->seams_.nasSettingsProfileId() : QString();
            },
        .filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
          return life ? files().filesRepository() : nullptr;
        },
        .getDrives = [this] { return drives().drivesRepository()->getDrives(); },
        // The notifier lives as long as the graph, past the module.
        .notifier = [this]() -> std::shared_ptr<LocalNotifier> {
          // The aliasing constructor with an empty owner: the result points to the graph's
          // notifier but owns nothing, and its last copy deletes nothing. An ordinary shared_ptr
          // around this address would delete an object that the graph's unique_ptr also deletes.
          // The price is that the pointer doesn't keep the notifier alive.
          return std::shared_ptr<LocalNotifier>(std::shared_ptr<void>(), &localNotifier());
        },
        .clientLinkCheck = [connectivity] { return checkClientLink(*connectivity); },
        .probe = [manager] { return manager->probe(); },
        .activeUrl = [manager] { return manager->activeUrl(); },
        // Never eligible on this build, and nothing to register with.
        .onOpenEligible = {},
        .registrar = nullptr,
        .log = {},
    });
  }
  return *phoneBackup_;
}

// The root's and the background entry's calls into the photo backup. A test's
// recorders stay.
void AppGraph::installPhoneBackupSeams() {
  // Installing makes no photo backup; the first seam that is called does. The four differ in who
  // waits: the schedule sync is just started, the pass after sign-in runs on the graph's scope,
  // and the passes on resume and for due backups return their task, so the caller can await the
  // end.
  TaskScope::Life life = scope_.life();
  AppSeams& seams = c_->seams_;
  if (!seams.syncBackupSchedule) {
    seams.syncBackupSchedule = [this, life] {
      if (life) phoneBackup().startScheduleSync();
    };
  }
  if (!seams.backupOnAuthenticated) {
    seams.backupOnAuthenticated = [this, life](AppLifecycleState state) {
      // Left to the graph's scope, so sign-in does not wait for a backup to finish.
      if (life) scope_.start(phoneBackup().phoneBackupOnOpen().onAuthenticated(state));
    };
  }
  if (!seams.backupOnResume) {
    seams.backupOnResume = [this, life]() -> QCoro::Task<void> {
      if (!life) return nothingToDo();
      return phoneBackup().phoneBackupOnOpen().onResume();
    };
  }
  if (!seams.runAllDueBackups) {
    seams.runAllDueBackups = [this, life]() -> QCoro::Task<void> {
      if (!life) return nothingToDo();
      return phoneBackup().runAllDue();
    };
  }
}

// Made without touching the cloud client: that is asked for when needed and is null once the graph
// is going.
MembersModule& AppGraph::members() {
  if (!members_) {
    TaskScope::Life life = scope_.life();
    members_ = std::make_unique<MembersModule>(MembersDeps{
        .cloudClient = [this, life]() -> std::shared_ptr<CloudApiClient> { return life ? cloudApiClient() : nullptr; },
        .watchMembersEvents =
            [this](QObject* context, std::function<void()> changed) {
              // Connects the module's callback to the realtime signals, which are made at the
              // first watch if they were not there.
              connect(&realtimeSignals(), &RealtimeSignals::membersEventsChanged, context, std::move(changed));
            },
        // Asked while the module makes the avatar service; the picker outlives it.
        .pickerRequests = [this]() -> PickerRequests* { return &files().pickerRequests(); },
    });
  }
  return *members_;
}

// The place where a file is opened: it takes entries and saving from files(), offline copies from
// offline() and the routes from the router, and lends its dispatcher, viewer scope and registry to
// player(), audio(), media() and pdf(). All other modules are reached through functions, so the
// first call of open() makes none of them.
OpenModule& AppGraph::open() {
  if (open_) return *open_;
  TaskScope::Life life = scope_.life();
  OpenDeps deps;
  deps.timers = c_->timers_.get();
  deps.desktopOpen = [this]() -> DesktopOpenApi& { return desktopOpen(); };
  deps.userNamespace = [this]() -> UserNamespace& { return userNamespace(); };
  deps.connectionManager = [this]() -> ConnectionManager& { return connectionManager(); };
  deps.filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
    return life ? files().filesRepository() : nullptr;
  };
  deps.visibleEntries = [this, life]() -> QList<FileEntry> {
    return life ? files().filesController().visibleEntries() : QList<FileEntry>{};
  };
  deps.saveEntryToDevice = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (!life) return nothingToDo();
    // The lifetime token goes along with the entry, since the save can run on long after this
    // lambda has returned.
    return files().deviceSaver().saveEntryToDevice(life, std::move(entry), std::move(nasId));
  };
  // Copied once, at the first call of open(), as is offlineCopyPath on the next line. A test has
  // to fill both before that; filling them later has no effect here, in contrast to the file
  // browser's seams.
  deps.saveToDeviceSeam = c_->seams_.saveToDevice;
  deps.offlineCopyPath = c_->seams_.offlineCopyPath;
  // Without a test's seam: the offline files' own resolver.
  deps.offlineLocalPath = [this, life](QString fileId, QString fileName,
                                       bool online) -> QCoro::Task<std::optional<QString>> {
    // Nullopt says that there is no offline copy, so the opener goes on as for a file that was
    // never saved.
    if (!life) return noOfflineCopy();
    return offline().offlineLocalPath(std::move(fileId), std::move(fileName), online);
  };
  deps.openSwitches = c_->openSwitches_;
  deps.urlOpener = c_->urlOpener_;
  deps.pushViewer = [this, life](OpenKind kind, QString fileId) {
    if (!life) return;
    // One route per kind, with the file's id in it: a pdf with the id "42" goes to
    // mediaPdfPath("42"). The kind `none` pushes nothing. There is no default branch, so a
    // compiler that warns about unhandled enum values points here when a kind is added.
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
    // A viewer may be the first page, with nothing under it. Popping is then impossible, and the
    // file list takes its place, so that leaving leads somewhere in both cases.
    if (router().canPop()) {
      router().pop();
    } else {
      router().go(QStringLiteral("/files"));
    }
  };
  deps.notices = [this, life]() -> NoticeQueue* { return life ? &notices() : nullptr; };
  open_ = std::make_unique<OpenModule>(std::move(deps));
  return *open_;
}

// The file browser's opens (a tap, the details panel, "Open with") go through the
// dispatcher with the window as the page; a test's recorder stays.
void AppGraph::installOpenDispatchSeams() {
  // Both opens run on the graph's scope and the caller does not wait. The dispatcher and the
  // request object come from the same open module, which is made by the first open and not by this
  // installation.
  TaskScope::Life life = scope_.life();
  if (!c_->seams_.openFileWithFeedback) {
    c_->seams_.openFileWithFeedback = [this, life](const FileEntry& entry, std::optional<QString> nasId) {
      if (life)
        scope_.start(open().openDispatcher().openFileWithFeedback(open().openRequests(), entry, std::move(nasId)));
    };
  }
  if (!c_->seams_.openWithFeedback) {
    c_->seams_.openWithFeedback = [this, life](const FileEntry& entry) {
      if (!life) return;
      // This seam receives the entry alone, so the NAS it belongs to is read from the browser's
      // state. It is read at the moment of the call, since the user may have moved to another NAS
      // since the seam was installed. The plain open above gets the NAS from its caller.
      const std::optional<QString> nasId = files().filesController().state().browseNasId;
      scope_.start(open().openDispatcher().openWithFeedback(open().openRequests(), entry, nasId));
    };
  }
}

MediaModule& AppGraph::media() {
  // The data plane, the device connectivity, the connection manager, the realtime signals and the
  // notices are taken as pointers while the module is built, so they are made here and have to
  // outlive it. The features open() and files() are asked for later, through functions.
  if (media_) return *media_;
  TaskScope::Life life = scope_.life();
  accountCard();  // made first, as before the library; the library follows it through watchCard
  MediaDeps deps;
  deps.timers = c_->timers_.get();
  deps.card = [this, life]() -> std::optional<AccountCard> {
    // Goes through the member each time, because sign-in may drop the notifier; between the drop
    // and the next one there is no card, and the library sees nullopt.
    return life && c_->accountCard_ ? c_->accountCard_->card() : std::nullopt;
  };
  deps.watchCard = [this](QObject* context, std::function<void()> changed) {
    connect(&accountCard(), &AccountCardNotifier::cardChanged, context, std::move(changed));
  };
  deps.mainClient = dioProvider();
  deps.watchMainClient = [this](QObject* context, std::function<void()> changed) {
    connect(this, &AppGraph::dioChanged, context, std::move(changed));
  };
  NasDataPlane* plane = &nasDataPlane();
  // Holds the plane's pointer and not the graph, so there is no lifetime test: the plane itself
  // must still exist when the library asks.
  deps.ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); };
  DeviceConnectivity* connectivity = &deviceConnectivity();
  deps.online = [connectivity] { return connectivity->online(); };
  ConnectionManager* connection = &connectionManager();
  deps.activeProfile = [connection] { return connection->profile(); };
  // Not the same question as `online` above it. That one asks about the device's own network, this
  // one whether the connection manager has a route to the NAS; the device can be online while the
  // transport is offline.
  deps.transportOffline = [connection] { return connection->state().transport == ConnTransport::offline; };
  deps.watchConnection = [connection](QObject* context, std::function<void()> changed) {
    // One callback for two signals: the first connection gets a copy, the second the original by
    // move. Swapped, the copy would be taken from a function that had already been emptied. A
    // change that raises both signals runs the callback twice, so it has to bear being repeated.
    connect(connection, &ConnectionManager::stateChanged, context, changed);
    connect(connection, &ConnectionManager::profileChanged, context, std::move(changed));
  };
  deps.p2pAvailable = [this, life] { return life && p2pClient() != nullptr; };
  deps.realtime = &realtimeSignals();
  deps.notices = &notices();
  deps.viewerScope = [this]() -> ViewerScopeController& { return open().viewerScope(); };
  deps.localOpenRegistry = [this]() -> LocalOpenRegistry& { return open().localOpenRegistry(); };
  deps.offlineCopyOf = [this](QString id, QString name) {
    return open().offlineCopyOf(std::move(id), std::move(name));
  };
  deps.filesRepository = [this] { return files().filesRepository(); };
  media_ = std::make_unique<MediaModule>(std::move(deps));
  return *media_;
}

// The resume hook's pass, unless a test put a recorder in.
void AppGraph::installMountSeams() {
  // The task is finished as soon as the pass has been started: awaiting ensureMounted does not
  // mean that the drives are mounted. The first resume makes the mount module.
  TaskScope::Life life = scope_.life();
  if (!c_->seams_.ensureMounted) {
    c_->seams_.ensureMounted = [this, life] {
      if (life) mount().mountController().resumeMounting();
      return nothingToDo();
    };
  }
}

// Encryption: the active NAS's client, the file browser's uploaders, the cloud client,
// the cloud identity and the NAS token store, each asked when used.
E2eeModule& AppGraph::e2ee() {
  // Must stay buildable from within files(), which calls it while files_ is still null. So nothing
  // here may call files() directly; the uploaders are reached through functions that run later.
  if (e2ee_) return *e2ee_;
  TaskScope::Life life = scope_.life();
  E2eeDeps deps;
  deps.timers = c_->timers_.get();
  deps.mainClient = dioProvider();
  deps.activeUploader = [this, life]() -> Uploader* { return life ? &files().uploaders().active() : nullptr; };
  deps.uploaderFor = [this, life](const QString& nasId) -> Uploader* {
    return life ? &files().uploaders().uploader(nasId) : nullptr;
  };
  deps.cloudApiClient = [this, life] { return life ? cloudApiClient() : nullptr; };
  deps.identity = [this, life] { return life ? firebaseAuthService() : nullptr; };
  deps.nasTokenStore = [this, life] { return life ? nasTokenStore() : nullptr; };
  deps.filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
    // Looks at files_ on purpose, unlike the neighbouring uploader functions. Asked while files()
    // is still being built, it gives null; a call of files() at that point would start a second
    // build. A caller has to treat null as "not there yet".
    return life && files_ ? files_->filesRepository() : nullptr;
  };
  deps.phoneOtp = [this, life]() -> PhoneOtpClient* { return life ? &auth().phoneOtp() : nullptr; };
  deps.pushSetupPage = [this, life](const QVariant& extra) {
    // The page gets `extra` along with the route, which is how the set-up request travels to it.
    if (life) router().push(QStringLiteral("/settings/encryption"), extra);
  };
  e2ee_ = std::make_unique<E2eeModule>(std::move(deps));
  return *e2ee_;
}

// Sign-in's lock reaches a session only when one was made (none holds a key before);
// tests may have put recorders in.
void AppGraph::installE2eeSeams() {
  // None of these makes the encryption module at installation. The lock looks at e2ee_ and leaves
  // it unmade; the others make it when they are first called, apart from the two error texts,
  // which need no module.
  TaskScope::Life life = scope_.life();
  AppSeams& seams = c_->seams_;
  if (!seams.lockEncryptionSession) {
    seams.lockEncryptionSession = [this, life] {
      // Called at sign-out. Making a session here just to lock it would be pointless, as a new one
      // holds no key.
      if (life && e2ee_) e2ee_->e2eeSession().lock();
    };
  }
  // Evaluated per call: with the graph going the helper gets a null repository and throws the
  // not-connected error, so the file browser does not take the answer for "no keys".
  if (!seams.e2eeHasKeys)
    seams.e2eeHasKeys = [this, life] { return e2eeHasKeys(life ? e2ee().e2eeRepository() : nullptr); };
  if (!seams.e2eeErrorMessage)
    seams.e2eeErrorMessage = [](std::exception_ptr error) { return e2eeErrorMessage(error); };
  if (!seams.e2eeDownloadAndDecrypt) {
    // The arguments come by value and are moved on into the coroutine, so the entry and the target
    // path belong to the running save and not to the row that started it.
    seams.e2eeDownloadAndDecrypt = [this, life](FileEntry entry, std::optional<QString> nasId, QString target) {
      return e2eeDownloadToFile(life ? e2ee().e2eeFlows() : nullptr, std::move(entry), std::move(nasId),
                                std::move(target));
    };
  }
  if (!seams.e2eeFileErrorMessage)
    seams.e2eeFileErrorMessage = [](std::exception_ptr error) { return E2eeFlows::e2eeFileErrorMessage(error); };
  // The unlock dialog, shown by the root window's host.
  if (!seams.showE2eeUnlockDialog) {
    // A null prompt, once the graph is going, becomes false in the helper: no dialog and no
    // set-up.
    seams.showE2eeUnlockDialog = [this, life] { return e2eeUnlockChoseSetUp(life ? &e2ee().unlockPrompt() : nullptr); };
  }
  if (!seams.ensureE2eeUnlocked) {
    seams.ensureE2eeUnlocked = [this, life] { return e2eeEnsureUnlocked(life ? &e2ee().unlockPrompt() : nullptr); };
  }
  // The set-up page pushed for its result: true once set-up was completed.
  if (!seams.pushE2eeSetup)
    seams.pushE2eeSetup = [this, life] { return e2eePushSetup(life ? &e2ee().setupRequests() : nullptr); };
}

// Sharing: the active NAS's client and route, its profile, the URL opener, the
// settings' profile call, the sign-in state and the account card, each read when asked.
SharingModule& AppGraph::sharing() {
  // Several deps look at a member and not at its getter (the sign-in module, the account card, the
  // encryption session). Asking a question for the share dialog or the trash must not bring a
  // feature up; a feature that is missing answers with false or nullopt.
  if (sharing_) return *sharing_;
  TaskScope::Life life = scope_.life();
  SharingDeps deps;
  deps.timers = c_->timers_.get();
  deps.mainClient = dioProvider();
  ConnectionManager* connection = &connectionManager();
  deps.activeUrl = [connection] { return connection->activeUrl(); };
  // Composed from the port known at that moment, so a port found later is used from then on. Once
  // the graph is going the address is empty.
  deps.localNasBaseUrl = [this, life] { return life ? c_->localNas_.baseUrlFor(localNasPort().port()) : QString(); };
  deps.profile = [connection] { return connection->profile(); };
  deps.urlOpener = urlOpener();
  deps.settingsRepository = [this, life] { return life ? settings().settingsRepository() : nullptr; };
  deps.fullyAuthenticated = [this, life] {
    // Two steps may be missing, the module and the controller in it, and both count as not signed
    // in. Statuses other than fullyAuthenticated also give false, so a sign-in that is still under
    // way is not enough.
    AuthController* controller = life && auth_ ? auth_->authControllerIfMade() : nullptr;
    return controller && controller->state().status == AuthStatus::fullyAuthenticated;
  };
  deps.card = [this, life]() -> std::optional<AccountCard> {
    return life && c_->accountCard_ ? c_->accountCard_->card() : std::nullopt;
  };
  // The trash follows the encryption session of the active NAS.
  deps.e2eeUnlocked = [this, life] { return life && e2ee_ && e2ee_->e2eeSession().unlocked(); };
  // Watching makes the encryption module, whereas reading the state above does not: a connection
  // needs an existing session object. The signal comes with each state change, not just with
  // locking and unlocking, so the callback has to read the state again.
  deps.watchE2eeUnlocked = [this, life](QObject* context, std::function<void()> changed) {
    if (life) connect(&e2ee().e2eeSession(), &E2eeSessionController::stateChanged, context, std::move(changed));
  };
  deps.unsealedTrashName = [this, life](std::optional<QByteArray> meta, std::optional<QString> parentId,
                                        QString sealed) {
    // The flows are held in a local shared pointer for the test and the call. Nullopt from
    // noTrashName() means that no readable name is available, and the trash has to do without one.
    std::shared_ptr<E2eeFlows> flows = life ? e2ee().e2eeFlows() : nullptr;
    if (!flows) return noTrashName();
    return flows->unsealedTrashName(std::move(meta), std::move(parentId), std::move(sealed));
  };
  // The counterpart for the undo: same arguments and same fallback, but it goes to
  // restoreSealedName, which serves the restoring of an entry and not its display.
  deps.restoreSealedName = [this, life](std::optional<QByteArray> meta, std::optional<QString> parentId,
                                        QString sealed) {
    std::shared_ptr<E2eeFlows> flows = life ? e2ee().e2eeFlows() : nullptr;
    if (!flows) return noTrashName();
    return flows->restoreSealedName(std::move(meta), std::move(parentId), std::move(sealed));
  };
  deps.e2eeFileErrorMessage = [](std::exception_ptr error) { return E2eeFlows::e2eeFileErrorMessage(error); };
  deps.clipboard = [this, life]() -> std::shared_ptr<Clipboard> { return life ? clipboard() : nullptr; };
  deps.notices = [this, life]() -> NoticeQueue* { return life ? &notices() : nullptr; };
  // The public link dialog's branding: the one studio profile provider.
  deps.studioProfile = [this, life]() -> QCoro::Task<StudioProfile> {
    if (!life) return studioProfileStandIn();
    return settings().studioProfileProvider().current();
  };
  sharing_ = std::make_unique<SharingModule>(std::move(deps));
  return *sharing_;
}

// The file browser's sharing calls reach the one sharing controller (made on first
// use); tests may have put recorders in.
void AppGraph::installSharingSeams() {
  // The seams have in common that they end in the single sharing module, so the browser's trash
  // calls, undo and dialogs work on the same controller. Installing them does not make it; the
  // first call does.
  TaskScope::Life life = scope_.life();
  AppSeams& seams = c_->seams_;
  if (!seams.moveToTrash) {
    seams.moveToTrash = [this, life](const FileEntry& entry, const QString& path) {
      if (!life) return;
      // The entry is taken apart here: the controller gets id, name, type, encryption mark, path
      // and size, so a trash row can be shown without asking the NAS for the file again.
      sharing().sharingController().moveToTrash(entry.id, entry.name, entry.type, entry.encrypted(), path,
                                                entry.sizeBytes);
    };
  }
  if (!seams.discardLocalTrash) {
    seams.discardLocalTrash = [this, life](const QSet<QString>& ids) {
      if (life) sharing().sharingController().discardLocalTrash(ids);
    };
  }
  if (!seams.restoreDeleted) {
    seams.restoreDeleted = [this, life](QStringList ids) -> QCoro::Task<bool> {
      // False tells the browser that the undo did not happen; the ids are not kept for a later
      // try.
      if (!life) return answerFalse();
      return sharing().sharingController().restoreDeleted(std::move(ids));
    };
  }
  if (!seams.reloadSharing) {
    seams.reloadSharing = [this, life] {
      if (life) sharing().sharingController().requestReload();
    };
  }
  if (!seams.currentRole) {
    // Empty text when the graph is going. Otherwise what sharing already knows of the role, so the
    // caller gets an answer at once and does not wait for the NAS.
    seams.currentRole = [this, life] { return life ? sharing().knownRole() : QString(); };
  }
  if (!seams.showShareDialog) {
    seams.showShareDialog = [this, life](QString fileId, QString name, bool isFolder) {
      // Puts a request to the dialog's host and returns; the result of the dialog does not come
      // back through this seam.
      if (life) sharing().shareDialogRequests().show(fileId, name, isFolder);
    };
  }
  if (!seams.showShareWithUserDialog) {
    seams.showShareWithUserDialog = [this, life](QString folderId, QString name) {
      if (life) sharing().shareDialogRequests().showShareWithUser(folderId, name);
    };
  }
}

// Takes almost everything as functions or as addresses, so making the module starts no mount and
// makes no connection manager by itself; dioProvider() is the one service called on the spot.
MountModule& AppGraph::mount() {
  if (!mount_) {
    MountDeps d;
    d.timers = c_->timers_.get();
    d.nativeMounter = c_->nativeMounter_;
    d.secureStorage = [this] { return secureStorage(); };
    d.mainClient = dioProvider();
    // A client for one base address, built apart from the main NAS client. The graph's client list
    // adopts it, so the list is involved in its lifetime and not just the mount that asked for it.
    d.bareNasClient = [this, life = scope_.life()](QUrl base) -> std::shared_ptr<HttpClient> {
      if (!life) return nullptr;
      return c_->clients_.adopt(buildBareNasDio(base, *c_->timers_, installedBugReportInterceptor()));
    };
    d.firebaseToken = [this]() -> FirebaseTokenNotifier& { return firebaseToken(); };
    d.installIdentity = [this]() -> InstallIdentity& { return installIdentity(); };
    d.connectionManager = [this]() -> ConnectionManager& { return connectionManager(); };
    d.accountCardStore = [this] { return accountCardStore(); };
    d.nasProbes = [this]() -> NasProbes& { return nasProbes(); };
    d.localNasPort = [this]() -> LocalNasPortNotifier& { return localNasPort(); };
    // Read at each call: tests fill the settings' seams, the start-up the question.
    d.nasSettingsLoading = &c_->seams_.nasSettingsLoading;
    // These are addresses of functions inside the graph's own data, not copies. A seam assigned
    // later is therefore seen, but the data must stay where it is for as long as the mount module
    // exists, and the module has to test for an empty function before it calls one.
    d.nasSettingsProfileId = &c_->seams_.nasSettingsProfileId;
    d.mountAskPrompt = &c_->startValues_.mountAskPrompt;
    mount_ = std::make_unique<MountModule>(std::move(d));
  }
  return *mount_;
}

PdfModule& AppGraph::pdf() {
  // The PDF screen borrows its parts: cache, dispatcher, requests, scope and registry all belong
  // to open(), and the files come from files(). They are looked up at use, so the first call of
  // pdf() makes neither module.
  if (pdf_) return *pdf_;
  TaskScope::Life life = scope_.life();
  PdfDeps d;
  d.phonePdf = [this] { return phonePdf(); };
  d.pdfStreams = c_->pdfStreams_;
  d.openSwitches = c_->openSwitches_;
  // The holder itself is passed, where open() and media() pass the bare pointer from get(); the
  // PDF side thus has its own share in the timer source.
  d.timers = c_->timers_;
  d.urlOpener = c_->urlOpener_;
  d.connectionManager = [this]() -> ConnectionManager& { return connectionManager(); };
  d.viewerScope = [this]() -> ViewerScopeController& { return open().viewerScope(); };
  d.localOpenRegistry = [this]() -> LocalOpenRegistry& { return open().localOpenRegistry(); };
  d.openCacheService = [this] { return open().openCacheService(); };
  d.openDispatcher = [this]() -> OpenDispatcher& { return open().openDispatcher(); };
  d.openRequests = [this]() -> OpenRequests& { return open().openRequests(); };
  d.filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
    return life ? files().filesRepository() : nullptr;
  };
  d.offlineCopyOf = [this](QString id, QString name) { return open().offlineCopyOf(std::move(id), std::move(name)); };
  d.saveToDevice = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (!life) return nothingToDo();
    // The save goes through the open module and not straight to the saver of files(), so a test's
    // saveToDevice seam, which open() received, can apply to the PDF screen as well.
    return open().saveToDevice(std::move(entry), std::move(nasId));
  };
  d.leave = [this, life] {
    if (!life) return;
    // Pops if there is a page below and otherwise stays; there is no fallback to the file list as
    // in leaveViewer of open().
    if (router().canPop()) router().pop();
  };
  pdf_ = std::make_unique<PdfModule>(std::move(d));
  return *pdf_;
}

namespace {
// settings: the rename's write of the cached profile, keeping the storage while it runs.
QCoro::Task<void> persistRenamedProfile(std::shared_ptr<SecureStorage> storage, ConnectionProfile profile) {
  // Without a storage the write is dropped quietly, which happens once the graph is going.
  // persist() gets a reference, so the frame's shared pointer has to last until the await is over.
  if (!storage) co_return;
  co_await ConnectionProfile::persist(*storage, std::move(profile));
}
}  // namespace

SettingsModule& AppGraph::settings() {
  // The connection manager is taken as a pointer and serves four deps: reading the profile,
  // configuring it, watching and changing remote access. The other features are asked for by
  // function, with null or no action once the graph is going.
  if (!settings_) {
    TaskScope::Life life = scope_.life();
    SettingsDeps d;
    d.mainClient = dioProvider();
    d.sessionClient = [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
      return life ? nasDataPlane().sessionDio(nasId) : nullptr;
    };
    d.watchMainClient = [this](QObject* context, std::function<void()> changed) {
      connect(this, &AppGraph::dioChanged, context, std::move(changed));
    };
    d.timers = c_->timers_.get();
    d.accountCardStore = [this, life]() -> std::shared_ptr<AccountCardStore> {
      return life ? accountCardStore() : nullptr;
    };
    d.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> {
      return life ? firebaseAuthService() : nullptr;
    };
    d.avatarService = [this, life]() -> AvatarService* { return life ? &members().avatarService() : nullptr; };
    d.refreshAccountCard = [this, life] {
      if (life) scope_.start(accountCard().refresh());
    };
    ConnectionManager* manager = &connectionManager();
    d.currentProfile = [manager] { return manager->profile(); };
    d.persistProfile = [this, life](ConnectionProfile profile) {
      // The storage is chosen before the coroutine starts, and the profile is moved in, so a
      // rename that is being written does not depend on this lambda any more.
      return persistRenamedProfile(life ? secureStorage() : nullptr, std::move(profile));
    };
    d.configure = [manager](std::optional<ConnectionProfile> profile) {
      return manager->configure(std::move(profile));
    };
    d.connection = manager;  // remote-access changes
    d.focusDashboardOn = [this, life](const QString& deviceId) {
      if (!life) return;
      // The order matters: first the NAS to focus, then the discarding of the controller. The
      // controller made next finds the wish already set; the other way round it could be built
      // without it and select another NAS.
      dashboard().pendingFocusNasId().set(deviceId);
      if (dashboard_) dashboard_->invalidateDashboardController();
    };
    settings_ = std::make_unique<SettingsModule>(std::move(d));
  }
  return *settings_;
}

namespace {
// The answer of "Use as studio logo" when the graph is going and no provider can be asked.
QCoro::Task<std::optional<QString>> studioLogoGone() { co_return std::nullopt; }
}  // namespace

// Sign-in's invalidations discard the settings controller; the two-factor re-read and
// the drive owner check read it. A test's recorders stay.
void AppGraph::installSettingsSeams() {
  // The seams differ in whether they make the settings. Invalidating looks at settings_ and leaves
  // it unmade, since there is nothing to discard; the re-read and the two mount questions call
  // settings() and make it on first use.
  TaskScope::Life life = scope_.life();
  AppSeams& seams = c_->seams_;
  if (!seams.invalidateSettingsController) {
    seams.invalidateSettingsController = [this, life] {
      if (life && settings_) settings_->invalidateSettingsController();
    };
  }
  if (!seams.refreshTotpStatus) {
    seams.refreshTotpStatus = [this, life] {
      if (life) scope_.start(settings().settingsController().refreshTotpStatus());
    };
  }
  // Once the graph is going the settings count as still loading. That fits with the next seam,
  // whose id is empty then: a reader that waits for loading to end doesn't take the empty id for a
  // real profile.
  if (!seams.nasSettingsLoading)
    seams.nasSettingsLoading = [this, life] { return !life || settings().settingsController().state().isLoading; };
  // Empty until the settings have a profile as well, so the id means something only together with
  // the loading question above.
  if (!seams.nasSettingsProfileId) {
    seams.nasSettingsProfileId = [this, life] {
      return life ? settings().settingsController().state().profile.id : QString();
    };
  }
  // The file browser's "Use as studio logo" goes through the studio profile provider.
  if (!seams.useAsStudioLogo) {
    seams.useAsStudioLogo = [this, life](QString id, QString name) -> QCoro::Task<std::optional<QString>> {
      if (!life) return studioLogoGone();
      return settings().studioProfileProvider().useAsStudioLogo(std::move(id), std::move(name));
    };
  }
}

namespace {
// sync: the pairs screen's folder chooser; none once the graph is gone.
QCoro::Task<std::optional<QString>> pickSyncFolder(PickerRequests* picker, QString acceptLabel) {
  // A missing picker and a picker that returns nothing give the same nullopt, so the screen needs
  // one case for "no folder". A chosen path passes unchanged.
  if (!picker) co_return std::nullopt;
  std::optional<QString> path = co_await picker->pickDirectory(std::move(acceptLabel));
  co_return path;
}
}  // namespace

// The application-support folder, the storage and the connection manager are fetched while the
// deps are filled, so the first call makes them. The sync agent itself is not started here;
// syncAgentStart does that.
SyncModule& AppGraph::sync() {
  if (!sync_) {
    sync_ = std::make_unique<SyncModule>(SyncDeps{
        .appSupportDir = userNamespace().appSupportDir(),
        .storage = secureStorage(),
        .timers = c_->timers_.get(),
        .files = nullptr,
        .mainClient = dioProvider(),
        .filesRepository = [this, life = scope_.life()]() -> std::shared_ptr<FilesRepository> {
          return life ? files().filesRepository() : nullptr;
        },
        .nasDeviceId = [manager = &connectionManager()]() -> std::optional<QString> {
          // No profile means no NAS, hence nullopt. The profile is read at each call, so after a
          // change of the active NAS the next call gives the new device id.
          if (!manager->profile()) return std::nullopt;
          return manager->profile()->deviceId;
        },
        .pickDirectory =
            [this, life = scope_.life()](QString acceptLabel) {
              return pickSyncFolder(life ? &files().pickerRequests() : nullptr, std::move(acceptLabel));
            },
    });
  }
  return *sync_;
}

void AppGraph::installSyncSeams() {
  // Start and stop are not symmetrical: start makes the module and the agent, stop looks for them.
  // A sign-out before any sync finds sync_ null and does nothing, where a plain
  // sync().syncAgent().stop() would first create an agent.
  TaskScope::Life life = scope_.life();
  if (!c_->seams_.syncAgentStart) {
    c_->seams_.syncAgentStart = [this, life] {
      if (life) sync().syncAgent().start();
    };
  }
  if (!c_->seams_.syncAgentStop) {
    c_->seams_.syncAgentStop = [this, life] {
      // Two tests, since the module can exist without an agent, for example when just its screens
      // were used.
      if (life && sync_ && sync_->syncAgentIfMade()) sync_->syncAgentIfMade()->stop();
    };
  }
}

namespace {
// offlineResolveNasUrlProvider: a connection check (shared with one running), then the
// active URL; none when it is empty or the graph went meanwhile.
QCoro::Task<std::optional<QString>> resolveOfflineNasUrl(ConnectionManager* manager, TaskScope::Life life) {
  // The lifetime is tested right after the await, before the manager is used again: the graph may
  // have gone during the check, and the bare pointer with it. The token comes by value, so it is
  // valid in the frame whatever became of the lambda. The address is read after the check because
  // the check may change the route.
  co_await manager->probe();
  if (!life) co_return std::nullopt;
  const QString url = manager->activeUrl();
  if (url.isEmpty()) co_return std::nullopt;
  co_return std::optional<QString>(url);
}

// Wraps a value that is already known into a finished task, for a dep whose type expects one.
QCoro::Task<ClientLink> linkNow(ClientLink link) { co_return link; }

// Turns a task with a result into one without, as the seam's type asks for. The inner task is a
// parameter by value, so the frame owns it until it ends. The result is lost, but a failure still
// reaches whoever awaits. mandatesDrained below does the same for the drain's report.
QCoro::Task<void> savedEditsDropped(QCoro::Task<UploadQueueResult> saving) { co_await std::move(saving); }
QCoro::Task<void> mandatesDrained(QCoro::Task<DrainReport> draining) { co_await std::move(draining); }
}  // namespace

namespace {
// A second NAS session for a background-save mandate.
QCoro::Task<TokenPair> detachedSessionOf(std::shared_ptr<AuthRepository> repository) {
  // An exception and not an empty pair, since empty tokens could be stored as if they were a
  // session.
  if (!repository) throw std::runtime_error("No sign-in repository for a detached session");
  TokenPair pair = co_await repository->issueDetachedSession();
  co_return pair;
}
}  // namespace

// The widest set of deps here. The user namespace, link monitor, connection manager, users
// registry, probes and notifier are fetched at once and have to outlive the module; files(),
// auth() and the notices are reached by function.
OfflineModule& AppGraph::offline() {
  if (!offline_) {
    TaskScope::Life life = scope_.life();
    UserNamespace* names = &userNamespace();
    ClientLinkMonitor* monitor = &clientLinkMonitor();
    ConnectionManager* manager = &connectionManager();
    OfflineDeps d;
    d.timers = c_->timers_.get();
    // Asked anew each time, because the current root can change with the user, while appSupportDir
    // further down is read once when the module is made.
    d.appSupportRoot = [names] { return names->currentAppSupportRoot(); };
    d.filesRepository = [this, life]() -> std::shared_ptr<FilesRepository> {
      return life ? files().filesRepository() : nullptr;
    };
    // The link as the monitor follows it; `other` once the graph went.
    d.clientLink = [monitor, life] { return linkNow(life ? monitor->link() : ClientLink::other); };
    d.secureStorage = [this] { return secureStorage(); };
    d.appSupportDir = names->appSupportDir();
    d.resolveNasUrl = [manager, life] { return resolveOfflineNasUrl(manager, life); };
    d.watchLink = [monitor](QObject* context, std::function<void(ClientLink)> changed) {
      connect(monitor, &ClientLinkMonitor::linkChanged, context, std::move(changed));
    };
    // Can say "not known" with nullopt, in contrast to clientLink above, which has to name a link
    // and falls back to `other`.
    d.currentLink = [monitor, life]() -> std::optional<ClientLink> {
      if (!life) return std::nullopt;
      return monitor->link();
    };
    // The mandates' drain through the seam (a test may replace it).
    d.drainMandates = [this, life] {
      // A round trip: the offline module calls this, the seam calls mandateDrainer() of the same
      // module. With neither seam nor graph the drain counts as done.
      if (!life || !c_->seams_.drainMandates) return nothingToDo();
      return c_->seams_.drainMandates();
    };
    d.userNamespace = names;
    d.usersRegistry = &usersRegistry();
    NasProbes* probes = &nasProbes();
    // The probe receives the address together with the device id that is expected there, so the
    // resolver can tell the wanted NAS from another one that answers at the same address.
    d.resolveEndpoint = makeEndpointResolveFn([probes](QString baseUrl, QString deviceId) {
      return probes->probeNasIdentity(std::move(baseUrl), std::move(deviceId));
    });
    // A detached session's client: renewals go to the mandate's own key.
    d.makeNasClient = [this](const QUrl& base, std::shared_ptr<TokenStore> tokens, std::function<void()> refused) {
      // The token store and the callback for a refused session come from the caller, not from the
      // graph: this client must not read or renew the tokens of the signed-in session.
      return buildNasDio(base, std::move(tokens), std::move(refused), *c_->timers_, installedBugReportInterceptor());
    };
    d.uploadGate = [this, life](const QString& nasId) -> std::shared_ptr<UploadGate> {
      // The gate of the file browser's uploaders for this NAS, so that saved edits and ordinary
      // uploads to it meet at the same gate.
      return life ? files().uploaders().gate(nasId) : nullptr;
    };
    d.notifier = &localNotifier();
    // logout data and gates: a detached session, the profile, the open cache, the screen.
    d.issueDetachedSession = [this, life]() -> QCoro::Task<TokenPair> {
      return detachedSessionOf(life ? auth().authRepository() : nullptr);
    };
    d.currentProfile = [manager]() -> std::optional<ConnectionProfile> { return manager->profile(); };
    // Calls the clearing function itself and not the clearOpenCacheIn seam, so a recorder in that
    // seam does not see this clearing.
    d.clearOpenCacheIn = [](QString folder) { return clearOpenCacheIn(std::move(folder)); };
    // Null is a possible answer, so the gates have to cope with having no screen to show
    // themselves on.
    d.screen = [this, life]() -> QQuickItem* { return life ? screenContext() : nullptr; };
    d.notice = [this, life](const QString& text) {
      if (life) notices().showText(text);
    };
    d.urlOpener = c_->urlOpener_;
    offline_ = std::make_unique<OfflineModule>(std::move(d));
  }
  return *offline_;
}

void AppGraph::installOfflineSeams() {
  // Installing makes no offline module; the first sign-out, sync, run, drain or badge does.
  TaskScope::Life life = scope_.life();
  // Every sign-out the user starts passes the logout gate first.
#if LK_OFFLINE_GATES
  if (!c_->seams_.presentLogoutGate) {
    c_->seams_.presentLogoutGate = [this, life](std::function<void()> signOut) {
      // The sign-out is handed over as a function and the gate decides when to run it. Once the
      // graph is going neither the gate nor the sign-out runs. In a build without LK_OFFLINE_GATES
      // this seam is left as it was.
      if (life) offline().logoutGate().start(std::move(signOut));
    };
  }
#endif
  if (!c_->seams_.syncOfflineEdits) {
    c_->seams_.syncOfflineEdits = [this, life] {
      if (!life) return nothingToDo();
      // The edits' result is dropped by the wrapper; the caller learns when the pass is over, or
      // that it failed.
      return savedEditsDropped(offline().offlineController().syncEditsNow(false));
    };
  }
  if (!c_->seams_.offlineRunNow) {
    c_->seams_.offlineRunNow = [this, life] {
      if (!life) return nothingToDo();
      return offline().offlineController().runNow();
    };
  }
  if (!c_->seams_.drainMandates) {
    c_->seams_.drainMandates = [this, life] {
      if (!life) return nothingToDo();
      // The other end of drainMandates in offline(): drainAll() runs here, and its report is
      // dropped.
      return mandatesDrained(offline().mandateDrainer().drainAll());
    };
  }
  if (!c_->seams_.offlineState) {
    c_->seams_.offlineState = [this, life](const FileEntry& entry) {
      if (!life) return QString();
      // Asked per file entry by its id, and answered at once from what the controller knows. Empty
      // text means no badge, which is also the answer while the graph is going.
      return offline().offlineController().badgeOf(entry.id);
    };
  }
}

// Besides making the module this hooks it into sign-in, so the first call makes the sign-in module
// as well. As long as notifications() has not been called, sign-in has no unread count to refresh
// from here.
NotificationsModule& AppGraph::notifications() {
  if (!notifications_) {
    TaskScope::Life life = scope_.life();
    ConnectionManager* manager = &connectionManager();
    NotificationsDeps d;
    d.timers = c_->timers_.get();
    d.mainClient = dioProvider();
    d.activeDeviceId = [manager]() -> std::optional<QString> {
      if (!manager->profile()) return std::nullopt;
      return manager->profile()->deviceId;
    };
    d.dispatcher = &realtimeDispatcher();
    // The user at the moment of making; later changes come through watchUser.
    d.currentUserId = currentUid();
    // Every change of the cloud user changes the ID token (a refresh of the same
    // user's too: the module compares the ids).
    d.watchUser = [this](QObject* context, std::function<void()> changed) {
      // The token changes more often than the user does, so the callback is a prompt to compare
      // and not proof of a new user.
      connect(&firebaseToken(), &FirebaseTokenNotifier::tokenChanged, context, std::move(changed));
    };
    d.watchSignedOut = [this](QObject* context, std::function<void()> out) {
      connect(this, &AppGraph::signedOut, context, std::move(out));
    };
    // Set before the hook below is installed. The hook looks at notifications_ again on each call
    // and does not call notifications(), so it cannot start a build from within sign-in.
    notifications_ = std::make_unique<NotificationsModule>(std::move(d));
    // Sign-in's seam: the unread count on every change into full sign-in.
    auth().authController().setRefreshUnreadCount([this, life] {
      if (life && notifications_) notifications_->notificationsController().startRefreshUnreadCount();
    });
  }
  return *notifications_;
}

DiscoveryModule& AppGraph::discovery() {
  if (!discovery_) {
    TaskScope::Life life = scope_.life();
    // Must come before the reads of mdns_ and sweep_ below, which would otherwise hand null
    // pointers to the module.
    rediscovery();  // the mDNS scanner and the sweep with it
    DiscoveryDeps d;
    d.mdns = c_->mdns_.get();
    d.sweep = c_->sweep_.get();
    d.probes = &nasProbes();
    d.localNasPort = &localNasPort();
    d.connectivity = c_->discovery_->connectivity.get();
    d.connection = &connectionManager();
    d.timers = c_->timers_.get();
    d.localNas = c_->localNas_;
    // From here on the deps are asked for at use and may answer null, whereas the scanner, sweep,
    // probes and connection above are pointers fixed now.
    d.secureStorage = [this, life]() -> std::shared_ptr<SecureStorage> { return life ? secureStorage() : nullptr; };
    d.firebaseToken = [this, life]() -> FirebaseTokenNotifier* { return life ? &firebaseToken() : nullptr; };
    d.authRepository = [this, life]() -> std::shared_ptr<AuthRepository> {
      return life ? auth().authRepository() : nullptr;
    };
    d.authController = [this, life]() -> AuthController* { return life ? &auth().authController() : nullptr; };
    d.deviceRegistry = [this, life]() -> std::shared_ptr<DeviceRegistry> { return life ? deviceRegistry() : nullptr; };
    d.revocationStore = [this, life]() -> std::shared_ptr<RevocationStore> {
      return life ? revocationStore() : nullptr;
    };
    d.accountCardStore = [this, life]() -> std::shared_ptr<AccountCardStore> {
      return life ? accountCardStore() : nullptr;
    };
    d.hydrator = [this, life]() -> std::shared_ptr<NasIdentityHydrator> {
      return life ? nasIdentityHydrator() : nullptr;
    };
    // After a join or a confirmed live access: the rebuilt dashboard selects the NAS.
    d.setPendingFocus = [this, life](const QString& deviceId) {
      // Makes the dashboard module if need be, because the wish needs a place to be kept.
      // invalidateDashboard below just looks at dashboard_. The wish should be set first, so that
      // the rebuilt controller finds it.
      if (life) dashboard().pendingFocusNasId().set(deviceId);
    };
    d.invalidateDashboard = [this, life] {
      if (life && dashboard_) dashboard_->invalidateDashboardController();
    };
    d.routerGo = [this, life](const QString& location) {
      // go() replaces the place in the app, push() below lays a page on top that can be popped
      // again; the module gets both and chooses.
      if (life) router().go(location);
    };
    d.routerPush = [this, life](const QString& location) {
      if (life) router().push(location);
    };
    d.recoveryAcknowledgement = &recoveryAcknowledgement();
    d.urlOpener = c_->urlOpener_;
    d.releasePageUrl = c_->config_.releasePageUrl;
    d.messenger = messenger();  // the QR scanner's channel
    discovery_ = std::make_unique<DiscoveryModule>(std::move(d));
  }
  return *discovery_;
}

// The dashboard reports outwards through functions (the summary to the shell, the list to the
// drives) and reads the NAS through clients asked for by id. The user connections at the end are
// made inside the same `if`, so they exist once per graph; outside it, each call of dashboard()
// would add another pair.
DashboardModule& AppGraph::dashboard() {
  if (!dashboard_) {
    TaskScope::Life life = scope_.life();
    ConnectionManager* manager = &connectionManager();
    DashboardDeps d;
    d.timers = c_->timers_.get();
    d.mainClient = dioProvider();
    d.sessionClient = [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
      return life ? nasDataPlane().sessionDio(nasId) : nullptr;
    };
    d.activeDeviceId = [manager]() -> std::optional<QString> {
      if (!manager->profile()) return std::nullopt;
      return manager->profile()->deviceId;
    };
    d.accountCardStore = [this, life]() -> std::shared_ptr<AccountCardStore> {
      return life ? accountCardStore() : nullptr;
    };
    d.p2pClient = [this, life]() -> std::shared_ptr<P2PClient> { return life ? p2pClient() : nullptr; };
    d.secureStorage = [this, life]() -> std::shared_ptr<SecureStorage> { return life ? secureStorage() : nullptr; };
    d.summaryChanged = [this, life](DashboardSummary summary) {
      // May make the shell module, which in turn makes sign-in and the connection manager.
      if (life) shell().shellController().setDashboardSummary(summary.admin, summary.storageFraction);
    };
    d.nasListChanged = [this, life] {
      // Looks at drives_ and does not make it. The drives answer by reading dashboardNasList,
      // which looks at dashboard_ in the same way, so neither of the two builds the other in the
      // course of a notification.
      if (life && drives_) drives_->driveGroups().inputsChanged();
    };
    d.connection = manager;
    d.realtimeSignals = &realtimeSignals();
    d.connectivity = &deviceConnectivity();
    d.resetP2pCooldowns = [this, life] {
      if (life) nasDataPlane().resetP2pCooldowns();
    };
    // The helper throws the not-connected error for a null repository, so the recent files show an
    // error state and not an empty list.
    d.listRecentFiles = [this, life] { return dashboardRecentFiles(life ? files().filesRepository() : nullptr); };
    NasProbes* probes = &nasProbes();
    d.identityProbe = [probes](QString baseUrl, QString deviceId) {
      return probes->probeNasIdentity(std::move(baseUrl), std::move(deviceId));
    };
    d.syncFromNasSession = [this, life] {
      return dashboardSyncFromNasSession(life ? &auth().authController() : nullptr);
    };
    // Fills d.background in place and so has to stand before the deps are moved into the module.
    installDashboardBackground(d.background);
    dashboard_ = std::make_unique<DashboardModule>(std::move(d));
    // Another cloud user, or none: the controller goes with the old account's list.
    connect(this, &AppGraph::signedOut, this, [this] {
      // Tests the member because the module may be absent when the signal comes. The user is
      // cleared first and the controller discarded after, so that no controller made in between
      // still belongs to the old account.
      if (!dashboard_) return;
      dashboard_->cloudUserChanged(QString());
      dashboard_->invalidateDashboardController();
    });
    // The service can be null; then this connection is left out, and the signedOut connection
    // above is the one that tells the dashboard about a user who left.
    if (std::shared_ptr<FirebaseAuthService> identity = firebaseAuthService()) {
      connect(identity.get(), &FirebaseAuthService::userChanged, this,
              [this](const std::optional<FirebaseAuthUser>& user) {
                // Groups as (user && user->uid) ? *user->uid : empty. No user gives "", a user
                // without an id gives "" as well, and a user with the id "u1" gives "u1"; so ""
                // means nobody for cloudUserChanged.
                if (dashboard_) dashboard_->cloudUserChanged(user && user->uid ? *user->uid : QString());
              });
    }
  }
  return *dashboard_;
}

// Serves two things, the update of the NAS and the notice about a newer phone app. The first uses
// the main client and the settings' role, the second a separate plain client and the configured
// release feed.
UpdateModule& AppGraph::update() {
  if (!update_) {
    TaskScope::Life life = scope_.life();
    ConnectionManager* manager = &connectionManager();
    UpdateDeps d;
    d.timers = c_->timers_.get();
    d.mainClient = dioProvider();
    d.secureStorage = [this, life]() -> std::shared_ptr<SecureStorage> { return life ? secureStorage() : nullptr; };
    d.appVersion = QString::fromLatin1(AppConfig::kAppVersion);
    d.activeDeviceId = [manager]() -> std::optional<QString> {
      if (!manager->profile()) return std::nullopt;
      return manager->profile()->deviceId;
    };
    // A sign-in on the same NAS counts too: a status refused before it is read then.
    AuthController* signIn = &auth().authController();
    d.watchActiveNas = [manager, signIn](QObject* context, std::function<void()> changed) {
      // A copy for the first signal and the move for the second, in that order, as the move
      // empties the function. The sign-in state changes for many reasons, so the callback comes
      // more often than the NAS changes and has to compare for itself.
      connect(manager, &ConnectionManager::profileChanged, context, changed);
      connect(signIn, &AuthController::stateChanged, context, std::move(changed));
    };
    d.dispatcher = &realtimeDispatcher();
    // The pop-up reads the settings state; sign-in's invalidation makes a new one.
    d.settings = [this, life]() -> UpdatePopupSettings {
      // Default values once the graph is going, in place of a state that can no longer be read.
      if (!life) return UpdatePopupSettings();
      // The reference is used up within this call: two flags are copied out of it. Keeping it
      // would be wrong, since an invalidation discards the controller that owns the state.
      const SettingsState& state = settings().settingsController().state();
      return UpdatePopupSettings{state.isLoading, state.isAdminRole()};
    };
    d.watchSettings = [this, life](QObject* context, std::function<void()> changed) {
      if (!life) return;
      // Asked again each time and not stored, because the settings controller is replaced on
      // invalidation and a kept pointer would point to the old one. The events object belongs to
      // the settings module, not to a controller, and so can announce the replacement.
      auto current = [this, life]() -> SettingsController* {
        return life ? &settings().settingsController() : nullptr;
      };
      followSettings(current, &settings().settingsControllerEvents()).watch(context, std::move(changed));
    };
    // The phone-app notice: the feed through a plain client of the graph's.
    d.platform = c_->appUpdatePlatform_;
    d.releaseFeedUrl = latestReleaseApiUri(c_->config_);
    d.releasePageUrl = QUrl(c_->config_.releasePageUrl);
    TimerSource* timers = c_->timers_.get();
    OwnedHttpClients* clients = &c_->clients_;
    // Default options and the graph's client list: the request to the release feed does not run
    // through the client that talks to the NAS. Both captured pointers lead to parts of the
    // graph's data, which has to outlive the update module.
    d.plainClient = [timers, clients] { return clients->create(HttpClientOptions{}, *timers); };
    d.urlOpener = c_->urlOpener_;
    update_ = std::make_unique<UpdateModule>(std::move(d));
  }
  return *update_;
}

// dashboard: the other NAS devices through the data plane, their rediscovery, the
// registry's tombstones, the notices and the removal of a removed NAS.
void AppGraph::installDashboardBackground(DashboardBackgroundDeps& b) {
  // Fills the struct of the caller, dashboard(), and keeps no reference to it afterwards. The
  // plane, the rediscovery, the probes and the tombstone checker are made here and captured as
  // pointers; the stores are looked up per call and may be null once the graph is going.
  TaskScope::Life life = scope_.life();
  NasDataPlane* plane = &nasDataPlane();
  b.ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); };
  // Three separate steps towards letting go of a NAS: invalidate and beginForget act at once,
  // purgeNas returns a task that has to be awaited. Their order is up to the dashboard.
  b.invalidateSession = [plane](const QString& id) { plane->invalidate(id); };
  b.beginForget = [plane](const QString& id) { plane->beginForget(id); };
  b.purgeNas = [plane](QString id) { return plane->purgeNas(std::move(id)); };
  // The `this->` is needed: the local variable has the same name and is already in scope in its
  // own initializer, so a bare rediscovery() would try to call the uninitialized pointer.
  NasRediscovery* rediscovery = &this->rediscovery();
  // The caller brings its own check: `verify` is a coroutine that judges a found device, so a NAS
  // which merely answers is not accepted on that ground alone.
  b.rediscover = [rediscovery](QString id, int port, std::function<QCoro::Task<bool>(NasDevice)> verify,
                               QStringList hosts) {
    return rediscovery->rediscover(std::move(id), port, std::move(verify), std::move(hosts));
  };
  NasProbes* probes = &nasProbes();
  b.healthProbe = [probes](QString baseUrl) { return probes->probeNasHealth(std::move(baseUrl)); };
  TombstoneChecker* checker = &tombstoneChecker();
  b.checkTombstone = [checker](QString key) { return checker->check(std::move(key)); };
  b.notifiedStore = [this, life]() -> std::shared_ptr<TombstoneNotifiedStore> {
    return life ? tombstoneNotifiedStore() : nullptr;
  };
  b.notifier = [this, life]() -> LocalNotifier* { return life ? &localNotifier() : nullptr; };
  // The store is looked up before the coroutine starts; a null one becomes false in the helper, so
  // the dashboard sees a write that did not happen and no exception.
  b.upsertNas = [this, life](CardNasEntry entry, bool makeActive) {
    return dashboardUpsertNas(life ? accountCardStore() : nullptr, std::move(entry), makeActive);
  };
  b.removeNas = [this, life](QString id) {
    return dashboardRemoveNas(life ? accountCardStore() : nullptr, std::move(id));
  };
  b.clearActiveTokens = [this, life]() -> QCoro::Task<void> {
    // Clears the tokens in the active NAS's store, so this is for the case that the removed NAS is
    // the active one. Without a store there is nothing to clear and the task is already finished.
    std::shared_ptr<RevocableTokenStore> store = life ? tokenStore() : nullptr;
    if (!store) return nothingToDo();
    return store->clear();
  };
  b.clearCachedProfile = [this, life]() -> QCoro::Task<void> {
    // The null test has to be here, as the helper dereferences the storage straight away. The
    // pointer is then moved in, and the coroutine holds it until the clear is done.
    std::shared_ptr<SecureStorage> storage = life ? secureStorage() : nullptr;
    if (!storage) return nothingToDo();
    return dashboardClearCachedProfile(std::move(storage));
  };
  b.invalidateAccountCard = [this, life] {
    // Reads the card again but keeps the notifier, unlike the dep of the same name in auth(),
    // which drops it. Objects connected to the notifier stay connected and hear of the change.
    if (life) scope_.start(accountCard().refresh());
  };
}

// One notifier for the whole graph, made at first use. The photo backup, the offline module and
// the dashboard hold it without owning it, so it must not be replaced or reset while one of them
// exists.
PlatformLocalNotifier& AppGraph::localNotifier() {
  if (!localNotifier_) localNotifier_ = std::make_unique<PlatformLocalNotifier>();
  return *localNotifier_;
}

}  // namespace lk
