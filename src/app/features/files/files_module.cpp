/*
 * Wires the files feature together: it builds the repository, browser, saver and panels out of the
 * injected deps_. Accessors create their object on first use and return the same one afterwards,
 * while the make methods hand a new object to the caller. Callbacks that may outlive the module
 * carry a life token and check it before touching this. The optional hooks in FilesSeams are read
 * either once, when an object is built, or again at each call, and that choice decides whether a
 * later change is seen. The repository is dropped when the main client is rebuilt, so long-lived
 * objects fetch it through a callback.
 */
#include "features/files/files_module.h"

#include <QGuiApplication>
#include <QObject>
#include <QStandardPaths>
#include <QWindow>

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/realtime_dispatcher.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/utils/shell/notice_queue.h"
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
#include "features/open/handoff_url.h"
#include "features/sharing/sharing_repository.h"

namespace lk {
namespace {

// The width of the window on screen: the focused one, else the first visible one.
double currentWindowWidth() {
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) {
    // No window of this application has the focus while the user works in another one, so the
    // first visible window stands in.
    for (QWindow* top : QGuiApplication::topLevelWindows())
      if (top->isVisible()) {
        window = top;
        break;
      }
  }
  // Zero means that no window is focused or visible; callers have to cope with that width.
  return window ? window->width() : 0;
}

// Finished tasks for callbacks whose module is gone. The lambdas returning them are plain
// functions, not coroutines: they check the life token at the call and pass on a task, so no
// suspended coroutine refers to the captures of a lambda that may have been destroyed.
QCoro::Task<std::optional<QString>> noFolder() { co_return std::nullopt; }
QCoro::Task<QStringList> noFiles() { co_return QStringList(); }
QCoro::Task<void> doneAlready() { co_return; }

}  // namespace

FilesModule::FilesModule(FilesDeps deps) : deps_(std::move(deps)) {}

FilesModule::~FilesModule() {
  // The controller goes before the cache, the encryption and the uploaders it reads.
  filesController_.reset();
  // The controller's uploaderFor callback reaches the uploaders through this without a life check,
  // so it depends on the controller having gone first. Members not reset here are destroyed after
  // the body, in reverse order of declaration.
  uploaders_.reset();
}

// Asked afresh at each call. Without a provider the result is a default FilesSeams, so code here
// tests a hook before calling it.
FilesSeams FilesModule::seams() const { return deps_.seams ? deps_.seams() : FilesSeams{}; }

// The repository and the browser share this one set of uploaders. The connection is dereferenced
// on first use and must exist by then.
NasUploaders& FilesModule::uploaders() {
  if (!uploaders_) uploaders_ = std::make_unique<NasUploaders>(*deps_.connection(), deps_.mainClient, *deps_.timers);
  return *uploaders_;
}

// --- files repository ----------------------------------------------------------------

std::shared_ptr<FilesRepository> FilesModule::filesRepository() {
  // The cached repository is returned until mainClientRebuilt drops it; the next call then builds
  // one on the main client.
  if (filesRepository_) return filesRepository_;
  TaskScope::Life life = scope_.life();
  FilesRepository::Options options;
  // Confirmed traffic of the route while a download runs.
  options.receivedBytes = deps_.receivedBytes;
  options.p2p = deps_.p2p;
  options.sessionDio = deps_.sessionClient;
  options.handoffLinks = makeHandoffLinks();
  // The uploader callback returns a reference, so it has no empty result to give once the module
  // is gone and throws the not-connected error instead.
  filesRepository_ = std::make_shared<FilesRepository>(
      deps_.mainClient,
      [this, life](const std::optional<QString>& nasId) -> Uploader& {
        // A holder may keep the repository past the module.
        if (!life)
          throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                             QString::fromLatin1(api_codes::kNotConnectedMessage));
        // The choice is made at each call: a given id picks that NAS, no id picks whichever is
        // active at that moment.
        return nasId ? uploaders().uploader(*nasId) : uploaders().active();
      },
      *deps_.timers, std::move(options));
  return filesRepository_;
}

// Only the module's own reference is released. A download still holding the old repository keeps
// it alive until it is done.
void FilesModule::mainClientRebuilt() { filesRepository_.reset(); }

// --- files browser ------------------------------------------------------------------

FilesEncryption& FilesModule::filesEncryption() {
  // The injected object is moved out of deps_, which is empty afterwards, so all code must come
  // through this accessor. With nothing injected, the locked implementation takes its place.
  if (!filesEncryption_) filesEncryption_ = std::move(deps_.encryption);
  if (!filesEncryption_) filesEncryption_ = std::make_shared<LockedFilesEncryption>();
  return *filesEncryption_;
}

DriveBrowseCache& FilesModule::driveBrowseCache() {
  if (!driveBrowseCache_) {
    driveBrowseCache_ = std::make_unique<DriveBrowseCache>(*deps_.timers);
    // One user's listings never show for the next.
    DriveBrowseCache* cache = driveBrowseCache_.get();
    // Registered inside the creation branch, hence once per cache. The listings are emptied and
    // the cache itself stays, so references handed out earlier remain valid.
    if (deps_.watchSignedOut) deps_.watchSignedOut(cache, [cache] { cache->clear(); });
  }
  return *driveBrowseCache_;
}

FilesController& FilesModule::filesController() {
  if (filesController_) return *filesController_;
  TaskScope::Life life = scope_.life();
  // The callbacks below keep this plain pointer, so the connection manager has to outlive the
  // controller.
  ConnectionManager* manager = deps_.connection();
  // The cache and the encryption are passed as addresses, and their accessors create them while
  // the argument is being built. The repository goes in as a callback, so the browser picks up a
  // new one after a rebuild and gets null once the module is gone.
  filesController_ = makeFilesController({
      .repository = [this, life]() -> std::shared_ptr<FilesRepository> { return life ? filesRepository() : nullptr; },
      .cache = &driveBrowseCache(),
      .encryption = &filesEncryption(),
      .activeDeviceId = [manager]() -> std::optional<QString> {
        // Without a profile there is no active device, which is reported as no value rather than
        // an empty id.
        if (!manager->profile()) return std::nullopt;
        return manager->profile()->deviceId;
      },
      .timers = deps_.timers,
      // The controller goes before the uploaders when the module closes.
      .uploaderFor = [this](const QString& nasId) -> Uploader& { return uploaders().uploader(nasId); },
      .encryptedUploads = deps_.encryptedUploads,
      .offlineQueue = deps_.offlineQueue,
      .offline = [manager] { return manager->state().transport == ConnTransport::offline; },
      // The sharing state as the seams stand at the call.
      .discardLocalTrash =
          [this, life](const QSet<QString>& fileIds) {
            // This check must come before seams(), which already reads the module.
            if (!life) return;
            const FilesSeams now = seams();
            if (now.discardLocalTrash) now.discardLocalTrash(fileIds);
          },
      .reloadSharing =
          [this, life] {
            if (!life) return;
            const FilesSeams now = seams();
            if (now.reloadSharing) now.reloadSharing();
          },
  });
  // File operations: the browser's notices go to the window's notice area.
  new FilesNoticeHost(*filesController_, *deps_.notices(), filesController_.get());
  // Runs once, when the browser is first built; until then this module has given the dispatcher no
  // browser.
  deps_.realtimeDispatcher()->setFilesBrowser(filesController_.get());
  FilesController* controller = filesController_.get();
  // Signing out empties the controller but does not replace it, because the notice host, the
  // dispatcher and the panels hold pointers or references to it.
  if (deps_.watchSignedOut) deps_.watchSignedOut(controller, [controller] { controller->clear(); });
  return *filesController_;
}

// --- save, details, permissions, prompts ----------------------------------------------

PickerRequests& FilesModule::pickerRequests() {
  // One instance serves both the device saver and the file actions, so folder and file requests
  // arrive at the same place.
  if (!pickerRequests_) pickerRequests_ = std::make_unique<PickerRequests>();
  return *pickerRequests_;
}

DeviceSaver& FilesModule::deviceSaver() {
  if (deviceSaver_) return *deviceSaver_;
  TaskScope::Life life = scope_.life();
  // Read once for the lifetime of the saver: encryption hooks supplied after this point do not
  // reach it.
  const FilesSeams seams = this->seams();
  DeviceSaver::Deps deps;
  // Over the repository of the moment (rebuilt with the active NAS's client).
  deps.downloads = [this, life]() -> std::shared_ptr<DownloadService> {
    if (!life) return nullptr;
    // The inner lambda holds this repository by value, so a download service goes on with the one
    // it started with even if the module drops it meanwhile.
    std::shared_ptr<FilesRepository> repository = filesRepository();
    return std::make_shared<DownloadService>([repository](QString id, std::optional<QString> nasId) {
      return repository->download(std::move(id), std::nullopt, std::move(nasId));
    });
  };
  PickerRequests* picker = &pickerRequests();
  deps.pickDirectory = [picker, life]() -> QCoro::Task<std::optional<QString>> {
    // A vanished module looks like a picker closed without a choice: the answer is no folder.
    if (!life) return noFolder();
    return picker->pickDirectory();
  };
  deps.windowWidth = currentWindowWidth;
  // An injected folder function takes precedence; the platform's documents folder is looked up
  // only when there is none, and then at each call.
  deps.documentsFolder = deps_.documentsFolder ? deps_.documentsFolder : [] {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  };
  deps.notices = deps_.notices();
  // Decryption and its error texts are taken together or not at all. With only one of them
  // present, the saver's encrypted part keeps its default.
  if (seams.e2eeDownloadAndDecrypt && seams.e2eeFileErrorMessage)
    deps.encrypted = {.downloadAndDecrypt = seams.e2eeDownloadAndDecrypt, .errorMessage = seams.e2eeFileErrorMessage};
  deviceSaver_ = std::make_unique<DeviceSaver>(std::move(deps));
  return *deviceSaver_;
}

// All permission editors made by this module share this repository.
std::shared_ptr<SharingRepository> FilesModule::sharingRepository() {
  if (!sharingRepository_) sharingRepository_ = std::make_shared<SharingRepository>(deps_.mainClient);
  return sharingRepository_;
}

std::unique_ptr<DetailsController> FilesModule::makeDetailsController(const QString& entryId) {
  FilesController* files = &filesController();
  // Null for an id the browser does not know, and the caller then gets no controller. The pointer
  // is borrowed and read again on the last line, so nothing added in between may make the browser
  // change its entries.
  const FileEntry* entry = files->entryById(entryId);
  if (!entry) return nullptr;
  TaskScope::Life life = scope_.life();
  const FilesSeams seams = this->seams();
  DetailsController::Deps deps;
  deps.repository = filesRepository();
  deps.refreshFolder = [files, life]() -> QCoro::Task<void> {
    // A finished task rather than an error, so a panel waiting for the refresh simply goes on.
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
  // Copied as it stands now, unlike the share dialogs below, which are looked up at each share.
  deps.openFile = seams.openFileWithFeedback;
  // The dialogs as they stand at the share, not when the panel was made.
  deps.share = [this, life](const FileEntry& shared) {
    if (!life) return;
    const FilesSeams now = this->seams();
    // A folder goes to the share-with-user dialog and a file to the share dialog. When the
    // matching hook is not set, the request ends without any effect.
    if (shared.isFolder()) {
      if (now.showShareWithUserDialog) now.showShareWithUserDialog(shared.id, shared.name);
    } else if (now.showShareDialog) {
      now.showShareDialog(shared.id, shared.name, false);
    }
  };
  deps.currentRole = seams.currentRole;
  deps.folderAllowsSharing = [files] { return files->state().canShare(); };
  deps.sharesLoader = seams.fileSharesLoader;
  return std::make_unique<DetailsController>(*entry, std::move(deps));
}

std::unique_ptr<AclEditorController> FilesModule::makeAclEditorController(const QString& folderId) {
  // Events and notices are fetched anew for each editor, while the repository is the shared one.
  AclEditorController::Deps deps{
      .repository = sharingRepository(), .events = deps_.realtimeEvents(), .notices = deps_.notices()};
  return std::make_unique<AclEditorController>(folderId, std::move(deps));
}

// Each call gives a new object owned by the caller, but the browser, saver and picker behind it
// are the module's own and must outlive it.
std::unique_ptr<FileActions> FilesModule::makeFileActions() {
  FilesEncryption* encryption = &filesEncryption();
  const FilesSeams seams = this->seams();
  // Whether encryption is unlocked is asked at each call, since it can change while the actions
  // exist. The other members are copies of the hooks as they stand now.
  EncryptionGate gate{
      .unlocked = [encryption] { return encryption->unlocked(); },
      .hasKeys = seams.e2eeHasKeys,
      .errorMessage = seams.e2eeErrorMessage,
      .pushSetup = seams.pushE2eeSetup,
      .showUnlockDialog = seams.showE2eeUnlockDialog,
  };
  TaskScope::Life life = scope_.life();
  PickerRequests* picker = &pickerRequests();
  return std::make_unique<FileActions>(FileActions::Deps{.files = &filesController(),
                                                         .notices = deps_.notices(),
                                                         .saver = &deviceSaver(),
                                                         .pickFiles = [picker, life]() -> QCoro::Task<QStringList> {
                                                           // No files is the answer of a closed module, the
                                                           // same as an empty selection.
                                                           if (!life) return noFiles();
                                                           return picker->pickFiles();
                                                         },
                                                         .gate = std::move(gate)});
}

// --- files screen -----------------------------------------------------------------

FilesEntryActions& FilesModule::filesEntryActions() {
  if (filesEntryActions_) return *filesEntryActions_;
  const auto life = scope_.life();
  FilesEncryption* encryption = &filesEncryption();
  // These hooks are copied once into an object that is then cached, so they have to be in place
  // before the first call of this method.
  const FilesSeams seams = this->seams();
  FilesEntryActions::Deps deps;
  deps.files = &filesController();
  deps.notices = deps_.notices;
  deps.role = seams.currentRole;
  // Evaluated at each use, so an unlock made later is noticed without rebuilding the actions.
  deps.encryptionLocked = [encryption] { return !encryption->unlocked(); };
  deps.showUnlockDialog = seams.showE2eeUnlockDialog;
  deps.pushSetup = seams.pushE2eeSetup;
  deps.ensureUnlocked = seams.ensureE2eeUnlocked;
  deps.moveToTrash = seams.moveToTrash;
  deps.discardLocalTrash = seams.discardLocalTrash;
  deps.restoreDeleted = seams.restoreDeleted;
  deps.openFile = seams.openFileWithFeedback;
  deps.openWith = seams.openWithFeedback;
  deps.shareDialog = seams.showShareDialog;
  deps.shareWithUserDialog = seams.showShareWithUserDialog;
  // An injected hook replaces the whole saving path; the module's own device saver is used only
  // without it.
  if (seams.saveToDevice) {
    deps.saveToDevice = seams.saveToDevice;
  } else {
    deps.saveToDevice = [this, life](const FileEntry& entry, std::optional<QString> nasId) {
      // The life check comes first because both scope_ and deviceSaver() belong to the module. The
      // task is started on the module's scope instead of being awaited here, so the caller returns
      // without waiting for the save.
      if (life) scope_.start(deviceSaver().saveEntryToDevice(life, entry, std::move(nasId)));
    };
  }
  deps.useAsStudioLogo = seams.useAsStudioLogo;
  deps.offlineState = seams.offlineState;
  deps.accessibilityActive = seams.accessibilityActive;
  if (seams.openCacheKeeps) {
    deps.downloaded = seams.openCacheKeeps;
  } else {
    // The rows' tick: the current version is in the open cache.
    deps.downloaded = deps_.openCacheKept;
  }
  filesEntryActions_ = std::make_unique<FilesEntryActions>(std::move(deps));
  ConnectionManager* manager = deps_.connection();
  FilesEntryActions* actions = filesEntryActions_.get();
  // Reads the manager's current state at each run, so the same function serves both the signal and
  // the first call below.
  auto follow = [manager, actions] { actions->setOffline(manager->state().transport == ConnTransport::offline); };
  // With actions as the context object, Qt drops the connection when it is destroyed, and the
  // captured pointer is not used after that.
  QObject::connect(manager, &ConnectionManager::stateChanged, actions, follow);
  // The signal reports changes only. Without this call, actions created while offline would not
  // learn of it until the next change of state.
  follow();
  return *filesEntryActions_;
}

}  // namespace lk
