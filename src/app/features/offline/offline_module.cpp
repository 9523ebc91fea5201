/*
 * Builds the offline services on first use and hands out the same instance after that, wiring each
 * from the shared deps and from the other services. Most share one store, and the accessors call
 * each other, so asking for one service also creates those it needs. Work that touches an
 * account's folder after logout first waits until the mandate drainer is idle for that slug. The
 * gate code, which asks the user about unsaved edits, is only built when LK_OFFLINE_GATES is set.
 */
#include "features/offline/offline_module.h"

#include <QDir>
#include <QPointer>
#if LK_OFFLINE_GATES
#include <QQuickItem>
#endif

#include "core/bugreport/programming_error.h"
#include "core/identity/delete_guard.h"
#include "core/identity/user_namespace.h"
#include "core/storage/memory_secure_storage.h"
#include "features/files/files_repository.h"
#if LK_OFFLINE_GATES
#include "core/theme/quick/unsaved_data_sheets.h"
#endif
#include "features/offline/logout_data_service.h"
#if LK_OFFLINE_GATES
#include "features/offline/logout_gate.h"
#endif
#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_controller.h"
#if LK_OFFLINE_GATES
#include "features/offline/offline_preflight.h"
#endif
#if LK_OFFLINE_GATES
#include "features/offline/offline_save_first.h"
#endif
#include "features/offline/offline_mandate.h"
#include "features/offline/offline_namespace_deleter.h"
#include "features/offline/offline_namespaces.h"
#include "features/offline/offline_open_resolver.h"
#include "features/offline/offline_settings_controller.h"
#include "features/offline/offline_settings_store.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

OfflineModule::OfflineModule(OfflineDeps deps) : deps_(std::move(deps)) {}

// Services go before the ones they point to: the gate and the controller first, the store last, as
// the others hold raw pointers or references to it. A new service belongs above everything it
// uses. The lookup cache is shared, so only this module's hold on it ends here.
OfflineModule::~OfflineModule() {
#if LK_OFFLINE_GATES
  gate_.reset();
#endif
  controller_.reset();
  editHandoff_.reset();
  lookupCache_.reset();
  drainer_.reset();
  settings_.reset();
  preflightUploads_.reset();
  uploadService_.reset();
  logoutData_.reset();
  store_.reset();
}

// The timers are dereferenced, so deps must carry them before the first call.
OfflineStore& OfflineModule::offlineStore() {
  if (!store_) store_ = std::make_unique<FileOfflineStore>(deps_.appSupportRoot, *deps_.timers);
  return *store_;
}

OfflineUploadService& OfflineModule::offlineUploadService() {
  if (!uploadService_) {
    OfflineUploadService::Deps deps;
    deps.store = &offlineStore();
    deps.files = deps_.filesRepository;
    deps.timers = deps_.timers;
    uploadService_ = std::make_unique<OfflineUploadService>(std::move(deps));
  }
  return *uploadService_;
}

// Gives a new queue on each call, owned by the caller. It refers to the store and the upload
// service of this module, so it must not outlive the module.
std::unique_ptr<OfflineUploadQueue> OfflineModule::makeUploadQueue() {
  OfflineUploadQueue::SettingsProvider settings = deps_.settings;
  // Reads the settings at the time of each call. While no settings controller exists it answers
  // with the defaults and does not create one.
  if (!settings) settings = [this] { return settings_ ? settings_->state() : OfflineSettings(); };
  return std::make_unique<OfflineUploadQueue>(deps_.clientLink, std::move(settings), offlineStore(),
                                              offlineUploadService());
}

OfflineSettingsController& OfflineModule::offlineSettings() {
  if (!settings_) {
    std::shared_ptr<SecureStorage> storage = deps_.secureStorage ? deps_.secureStorage() : nullptr;
    // Without a storage (a module test): kept for the run only.
    if (!storage) storage = std::make_shared<MemorySecureStorage>();
    // The store is kept as a member as well as being passed to the controller.
    settingsStore_ = std::make_shared<SecureOfflineSettingsStore>(std::move(storage));
    settings_ = std::make_unique<OfflineSettingsController>(settingsStore_);
  }
  return *settings_;
}

// Creates the store and the settings too if they don't exist yet; the controller gets plain
// pointers to both.
OfflineController& OfflineModule::offlineController() {
  if (!controller_) {
    OfflineControllerDeps d;
    d.store = &offlineStore();
    d.settings = &offlineSettings();
    d.timers = deps_.timers;
    d.appSupportRoot = deps_.appSupportRoot;
    d.guardRoot = deps_.appSupportDir;
    d.resolveNasUrl = deps_.resolveNasUrl;
    d.filesRepository = deps_.filesRepository;
    d.clientLink = deps_.clientLink;
    d.watchLink = deps_.watchLink;
    d.currentLink = deps_.currentLink;
    d.drainMandates = deps_.drainMandates;
    controller_ = std::make_unique<OfflineController>(std::move(d));
  }
  return *controller_;
}

// The next offlineController() call builds a new one on the same store and settings. References to
// the old one are dead after this.
void OfflineModule::invalidateOfflineController() { controller_.reset(); }

// The cache service is created only for the first offline lookup. An online call passes on
// whatever is there, which is null if no offline lookup came before.
QCoro::Task<std::optional<QString>> OfflineModule::offlineLocalPath(QString fileId, QString fileName, bool online) {
  if (!online && !lookupCache_) {
    OfflineCacheService::Deps d;
    d.store = &offlineStore();
    d.root = deps_.appSupportRoot;
    d.guardRoot = deps_.appSupportDir;
    d.clock = deps_.timers;
    lookupCache_ = std::make_shared<OfflineCacheService>(std::move(d));
  }
  return offlineLocalPathWith(lookupCache_, std::move(fileId), std::move(fileName), online);
}

OfflineEditHandoff& OfflineModule::offlineEditHandoff() {
  if (!editHandoff_) editHandoff_ = std::make_unique<DesktopLaunchEditHandoff>(deps_.urlOpener);
  return *editHandoff_;
}

}  // namespace lk

namespace lk {

// Needs the user namespace in deps, as it is dereferenced here and in rescueStateStore().
MandateStore& OfflineModule::mandateStore() {
  if (!mandates_) mandates_ = std::make_unique<MandateStore>(*deps_.userNamespace);
  return *mandates_;
}

RescueStateStore& OfflineModule::rescueStateStore() {
  if (!rescues_) rescues_ = std::make_unique<RescueStateStore>(*deps_.userNamespace);
  return *rescues_;
}

// The drainer gets the same mandate and rescue stores that this module reads, so its outcomes are
// seen by offlineRescueOutcome().
OfflineMandateDrainer& OfflineModule::mandateDrainer() {
  if (!drainer_) {
    OfflineMandateDrainer::Deps d;
    d.mandates = &mandateStore();
    d.rescues = &rescueStateStore();
    d.names = deps_.userNamespace;
    d.storage = deps_.secureStorage ? deps_.secureStorage() : nullptr;
    // Without a storage (a module test): the mandates' keys live for the run only.
    if (!d.storage) d.storage = std::make_shared<MemorySecureStorage>();
    d.resolve = deps_.resolveEndpoint;
    d.makeClient = deps_.makeNasClient;
    d.clientLink = deps_.clientLink;
    d.uploadGate = deps_.uploadGate;
    d.notifier = deps_.notifier;
    // The logout service takes the mandate store and not the drainer, so the two can be built from
    // each other's accessors without a loop.
    d.deleter = deps_.namespaceDeleter ? deps_.namespaceDeleter : &logoutDataService();
    d.timers = deps_.timers;
    drainer_ = std::make_unique<OfflineMandateDrainer>(std::move(d));
  }
  return *drainer_;
}

// The migration runs to its end without a suspension; the task form only fits the callers.
QCoro::Task<void> OfflineModule::migrateNamespace(QString uid, std::optional<QString> previousOwner) {
  migrateOfflineNamespace(*deps_.userNamespace, uid, previousOwner);
  co_return;
}

QCoro::Task<void> OfflineModule::cancelMandateForOwner(QString uid) {
  co_await scope_(mandateDrainer().cancelMandateForOwner(std::move(uid)));
}

QCoro::Task<void> OfflineModule::reclaimCleanEntries(QString namespaceFolder) {
  // The slug is the last part of the path. cleanPath removes a trailing slash first, so
  // "/data/u-1/" gives "u-1" and not an empty name.
  const QString slug = basenameOfPath(QDir::cleanPath(namespaceFolder));
  // The drainer may still be working on this account's files, so nothing is reclaimed until it is
  // done with the slug.
  co_await scope_(mandateDrainer().untilIdle(slug));
  ReclaimDeps reclaim;
  reclaim.names = deps_.userNamespace;
  reclaim.registry = deps_.usersRegistry;
  // Uses the upload service's own means of telling which entries hold unsaved edits.
  reclaim.dirty = offlineUploadService().dirtyDeps();
  // The lk:: is needed: the method of the same name hides the free function inside the class.
  lk::reclaimCleanEntries(namespaceFolder, reclaim);
}

QCoro::Task<void> OfflineModule::deleteNamespaceAfterLogout(QString slug) {
  // Passes a copy, because the slug is needed again for the deletion and is moved only there.
  // Deleting before the drainer is idle would take files away under it.
  co_await scope_(mandateDrainer().untilIdle(slug));
  // The same choice as in mandateDrainer(), so both ways of deleting a namespace end at one
  // deleter.
  OfflineNamespaceDeleter* deleter = deps_.namespaceDeleter ? deps_.namespaceDeleter : &logoutDataService();
  co_await scope_(deleter->deleteNamespaceAfterLogout(std::move(slug)));
}

// Nobody signed in, or an empty uid, gives no outcome without asking the store.
std::optional<RescueOutcome> OfflineModule::offlineRescueOutcome() {
  const std::optional<QString>& uid = deps_.userNamespace->currentUid();
  if (!uid || uid->isEmpty()) return std::nullopt;
  return rescueStateStore().read(*uid);
}

QList<DormantNamespace> OfflineModule::dormantNamespaces() {
  // None bound: asked for the empty uid, which lists nothing.
  if (!deps_.userNamespace || !deps_.usersRegistry) return {};
  const std::optional<QString>& uid = deps_.userNamespace->currentUid();
  return listDormantNamespaces(*deps_.userNamespace, *deps_.usersRegistry, uid.value_or(QString()));
}

QCoro::Task<void> OfflineModule::clearOfflineData() {
  co_await scope_(lk::clearOfflineData(offlineStore(), deps_.appSupportDir));
}

#if LK_OFFLINE_GATES
namespace {

// Waits for the saving and drops its result, since the logout gate takes a task without a value.
QCoro::Task<void> savedEdits(QCoro::Task<UploadQueueResult> saving) { co_await std::move(saving); }
QCoro::Task<void> nothingSaved() { co_return; }
// Stands in when deps has no link reader.
QCoro::Task<ClientLink> linkIsOther() { co_return ClientLink::other; }

QCoro::Task<std::optional<DirtyDataDecision>> askPreflight(QPointer<QQuickItem> screen, DirtyPreflightResult scan,
                                                           SaveFirstOrchestratorFactory engines) {
  // The item may have been destroyed since the question was prepared; the QPointer is null then,
  // and no answer is given instead of showing a sheet on a dead item.
  if (!screen) co_return std::nullopt;
  QCoro::Task<std::optional<DirtyDataDecision>> asking =
      showDestructivePreflightSheet(screen, scan, std::move(engines));
  const std::optional<DirtyDataDecision> answer = co_await std::move(asking);
  co_return answer;
}

}  // namespace
#endif

// Also the fallback namespace deleter for the drainer and for deleteNamespaceAfterLogout().
LogoutDataService& OfflineModule::logoutDataService() {
  if (!logoutData_) {
    LogoutDataService::Deps d;
    d.store = &offlineStore();
    d.mandates = &mandateStore();
    d.storage = deps_.secureStorage ? deps_.secureStorage() : nullptr;
    if (!d.storage) d.storage = std::make_shared<MemorySecureStorage>();
    d.names = deps_.userNamespace;
    d.registry = deps_.usersRegistry;
    d.timers = deps_.timers;
    d.dirty = offlineUploadService().dirtyDeps();
    d.issueDetachedSession = deps_.issueDetachedSession;
    d.currentProfile = deps_.currentProfile;
    d.clearOpenCacheIn = deps_.clearOpenCacheIn;
    logoutData_ = std::make_unique<LogoutDataService>(std::move(d));
  }
  return *logoutData_;
}

QCoro::Task<void> OfflineModule::deleteSyncedEntriesAfterLogout(QString slug) {
  // Same order as in deleteNamespaceAfterLogout(): wait with a copy of the slug, then move it into
  // the deletion.
  co_await scope_(mandateDrainer().untilIdle(slug));
  co_await scope_(logoutDataService().deleteSyncedEntriesOnly(std::move(slug)));
}

#if LK_OFFLINE_GATES
LogoutGate& OfflineModule::logoutGate() {
  if (!gate_) {
    LogoutGate::Deps d;
    d.service = &logoutDataService();
    d.screen = deps_.screen;
    const UserNamespace* names = deps_.userNamespace;
    d.boundUid = [names]() -> std::optional<QString> { return names ? names->currentUid() : std::nullopt; };
    // Taken now and copied into the callback, so that the callback can tell whether the module is
    // still there before it uses this.
    TaskScope::Life life = scope_.life();
    d.saveEditsNow = [this, life]() -> QCoro::Task<void> {
      if (!life) return nothingSaved();
      // The controller is fetched when the user chooses to save, not when the gate is built, so a
      // controller replaced by invalidateOfflineController() is not used.
      return savedEdits(offlineController().syncEditsNow(true));
    };
    // Goes through the module's method and not straight to the service, so the wait for the
    // drainer is kept.
    d.deleteNamespace = [this](QString slug) { return deleteNamespaceAfterLogout(std::move(slug)); };
    d.deleteSyncedEntriesOnly = [this](QString slug) { return deleteSyncedEntriesAfterLogout(std::move(slug)); };
    d.notice = deps_.notice;
    gate_ = std::make_unique<LogoutGate>(std::move(d));
  }
  return *gate_;
}

// Gives the user's decision about unsaved edits before a destructive step. Failures that are not
// rethrown as programming errors end in keep, so an error never leads to discarding data.
QCoro::Task<DirtyDataDecision> OfflineModule::presentDestructivePreflightGate(QQuickItem* context) {
  try {
    // A separate upload service from offlineUploadService(), on the same store; it is made once
    // and kept, since the engines below refer to it.
    if (!preflightUploads_) {
      OfflineUploadService::Deps deps;
      deps.store = &offlineStore();
      deps.files = deps_.filesRepository;
      deps.timers = deps_.timers;
      preflightUploads_ = std::make_unique<OfflineUploadService>(std::move(deps));
    }
    OfflineStore* store = &offlineStore();
    OfflineUploadService* uploads = preflightUploads_.get();
    TimerSource* timers = deps_.timers;
    OfflineSaveFirstOrchestrator::LinkReader link = deps_.clientLink;
    if (!link) link = [] { return linkIsOther(); };
    QPointer<QQuickItem> screen = context;
    // Captures the pointers and the link by value and not this. The store and the upload service
    // belong to the module and must outlive the question.
    DirtyDataAsk ask = [screen, store, uploads, timers, link](DirtyPreflightResult scan) {
      // Each call makes a new orchestrator, so a second attempt to save starts with fresh state.
      SaveFirstOrchestratorFactory engines = [store, uploads, timers, link] {
        return std::make_shared<OfflineSaveFirstOrchestrator>(link, *store, *uploads, *timers);
      };
      return askPreflight(screen, scan, std::move(engines));
    };
    QCoro::Task<DirtyDataDecision> resolving =
        resolveDirtyDataDecision(std::move(ask), offlineStore(), deps_.appSupportDir);
    // Awaited inside the try, so that errors from the scan or the sheet reach the catch below.
    const DirtyDataDecision decision = co_await scope_(std::move(resolving));
    co_return decision;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
  }
  co_return DirtyDataDecision::keep;
}
#endif

}  // namespace lk
