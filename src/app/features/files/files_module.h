#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"

class QObject;

namespace lk {

class ConnectionManager;
class HttpClient;
class NoticeQueue;
class OfflineQueue;
class P2PClient;
class RealtimeDispatcher;
class RealtimeEvents;
class TimerSource;
class AclEditorController;
class DetailsController;
class DeviceSaver;
class DriveBrowseCache;
class EncryptedUploads;
class FileActions;
class FilesController;
class FilesEncryption;
class FilesEntryActions;
class FilesRepository;
class NasUploaders;
class PickerRequests;
class SharingRepository;

// The file browser's calls into later subsystems (the details panel, the prompts, the
// saves and the files screen). Each one left empty gives the documented default.
struct FilesSeams {
  // The open dispatcher (a file of another NAS is saved instead), and "open with".
  std::function<void(const FileEntry& entry, std::optional<QString> nasId)> openFileWithFeedback;
  std::function<void(const FileEntry& entry)> openWithFeedback;
  // The sharing dialogs: links for an entry, a folder shared with a member.
  std::function<void(QString fileId, QString name, bool isFolder)> showShareDialog;
  std::function<void(QString folderId, QString name)> showShareWithUserDialog;
  // The user's role on the active NAS ("admin", "member", "guest"); none or "": unknown.
  std::function<QString()> currentRole;
  // The names an entry is shared with; none: the details panel has no "Shares".
  std::function<QCoro::Task<QStringList>(QString entryId)> fileSharesLoader;
  // The encrypted-folder gate: keys on the NAS, the text of a failure, the set-up page,
  // the unlock dialog, and an unlock asked before an undo.
  std::function<QCoro::Task<bool>()> e2eeHasKeys;
  std::function<QString(std::exception_ptr error)> e2eeErrorMessage;
  std::function<QCoro::Task<bool>()> pushE2eeSetup;
  std::function<QCoro::Task<bool>()> showE2eeUnlockDialog;
  std::function<QCoro::Task<bool>()> ensureE2eeUnlocked;
  // Saving an encrypted file: decrypted into the target path, and the text of a failure.
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId, QString targetPath)>
      e2eeDownloadAndDecrypt;
  std::function<QString(std::exception_ptr error)> e2eeFileErrorMessage;
  // The sharing state's trash rows and the restore from the NAS trash.
  std::function<void(const FileEntry& entry, const QString& path)> moveToTrash;
  std::function<void(const QSet<QString>& ids)> discardLocalTrash;
  std::function<QCoro::Task<bool>(QStringList ids)> restoreDeleted;
  std::function<void()> reloadSharing;
  // A save to this device (none: through the module's device saver), the studio logo,
  // the offline badge, assistive technology, and the rows' downloaded tick (none: the
  // open cache's kept copies).
  std::function<void(const FileEntry& entry, std::optional<QString> nasId)> saveToDevice;
  std::function<QCoro::Task<std::optional<QString>>(QString id, QString name)> useAsStudioLogo;
  std::function<QString(const FileEntry& entry)> offlineState;
  std::function<bool()> accessibilityActive;
  std::function<bool(const FileEntry& entry)> openCacheKeeps;
};

// What the files feature takes: core services and other features' interfaces, never the graph.
struct FilesDeps {
  // Required; outlives the module.
  TimerSource* timers = nullptr;
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The route to the active NAS, made when an object of the module first needs it.
  std::function<ConnectionManager*()> connection;
  // Confirmed traffic of the route while a download runs.
  std::function<void(const QString& uri)> receivedBytes;
  // The peer-to-peer binding (none in a test run), and the client of another NAS's
  // existing data-plane session (none without one).
  std::function<std::shared_ptr<P2PClient>()> p2p;
  std::function<std::shared_ptr<HttpClient>(const QString& nasId)> sessionClient;
  // The offline queue of file changes (none once the graph is gone).
  std::function<OfflineQueue*()> offlineQueue;
  // The window's notice area (none once the graph is gone).
  std::function<NoticeQueue*()> notices;
  // The active NAS's event dispatch (the browser registers with it) and its stream.
  std::function<RealtimeDispatcher*()> realtimeDispatcher;
  std::function<RealtimeEvents*()> realtimeEvents;
  // Sign-out: what one user browsed never shows for the next.
  std::function<void(QObject* context, std::function<void()> changed)> watchSignedOut;
  // The file browser's view of encryption; none: locked (no encryption subsystem yet).
  std::shared_ptr<FilesEncryption> encryption;
  // Uploads into encrypted folders; none: they fail as local errors.
  std::shared_ptr<EncryptedUploads> encryptedUploads;
  // save: the documents folder saves go to below desktop widths; none: the platform's.
  std::function<QString()> documentsFolder;
  // The open feature's kept copies: whether the current version is in the open cache.
  std::function<bool(const FileEntry& entry)> openCacheKept;
  // The seams as they stand now: asked when each object is built (and at each share
  // of the details panel), so seams installed after the module was made are seen.
  std::function<FilesSeams()> seams;
};

// Builds the files feature's objects on first use and owns them: the uploads, the NAS
// file API, the browser with its cache and encryption, the saves and pickers, the
// sharing API of the permissions editor and the files screen's entry actions.
class FilesModule {
public:
  explicit FilesModule(FilesDeps deps);
  ~FilesModule();

  // Uploads to the active NAS: one uploader and upload gate per NAS, on the
  // connection manager's transfer hooks.
  NasUploaders& uploaders();
  // files repository: the NAS file API (other NAS devices through their data-plane
  // sessions), built anew after the main client is rebuilt; a holder keeps the one it got.
  std::shared_ptr<FilesRepository> filesRepository();
  // The main client was rebuilt: the next filesRepository() is a new one.
  void mainClientRebuilt();
  // The file browser (its state and flows; registered with the dispatcher), the last
  // browse of each drive of each NAS (emptied at sign-out), and encryption as the
  // browser sees it.
  FilesController& filesController();
  DriveBrowseCache& driveBrowseCache();
  FilesEncryption& filesEncryption();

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

  // files screen: its menus and entry actions (open, delete with undo, drops), for
  // the module's life so that an undo outlives the screen.
  FilesEntryActions& filesEntryActions();

private:
  FilesSeams seams() const;

  FilesDeps deps_;
  // Destroyed in the order the graph had them: the controller and the uploaders first
  // (the destructor), then the rest from the bottom up.
  std::unique_ptr<NasUploaders> uploaders_;
  std::shared_ptr<FilesRepository> filesRepository_;
  std::shared_ptr<FilesEncryption> filesEncryption_;
  std::unique_ptr<DriveBrowseCache> driveBrowseCache_;
  std::unique_ptr<FilesController> filesController_;
  std::unique_ptr<PickerRequests> pickerRequests_;
  std::unique_ptr<DeviceSaver> deviceSaver_;
  std::shared_ptr<SharingRepository> sharingRepository_;
  std::unique_ptr<FilesEntryActions> filesEntryActions_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
