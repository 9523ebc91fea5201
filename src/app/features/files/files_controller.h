#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/realtime_targets.h"
#include "core/network/offline_queue.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/files/files_state.h"
#include "features/files/uploads/file_upload_jobs.h"

namespace lk {

class DriveBrowseCache;
class FilesEncryption;
class FilesRepository;

// The file browser: owns FilesState, opens drives (from the browse cache or the NAS,
// at the top or directly at a folder), loads, refreshes and pages folders, and
// reloads the open folder on the active NAS's file events. Every drive open, folder
// open and unlock starts a new load generation; a load whose generation is no longer
// the newest drops its result. Another NAS than the active one is browsed read-only
// (no rights on any folder).
class FilesController : public QObject, public RealtimeFilesBrowser {
  Q_OBJECT
  Q_PROPERTY(lk::FilesState state READ stateForQml NOTIFY stateChanged)
  Q_PROPERTY(QVariantList visibleEntries READ visibleEntriesForQml NOTIFY stateChanged)
  Q_PROPERTY(QVariantList breadcrumb READ breadcrumbForQml NOTIFY stateChanged)
  Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY stateChanged)
  Q_PROPERTY(QVariantList uploadJobs READ uploadJobsForQml NOTIFY stateChanged)
  // An entry to show marked once its folder is open (a search hit); "" for none.
  Q_PROPERTY(QString revealId READ revealId NOTIFY stateChanged)

public:
  static constexpr qint64 kRealtimeQuietMs = 400;
  // How far up a folder opened by its id its path is looked up.
  static constexpr qsizetype kMaxCrumbWalk = 32;

  struct Deps {
    // The repository of the moment (rebuilt with the active NAS's client).
    std::function<std::shared_ptr<FilesRepository>()> repository;
    DriveBrowseCache* cache = nullptr;
    FilesEncryption* encryption = nullptr;
    // The active NAS's device id (the connection manager's profile), none without one.
    std::function<std::optional<QString>()> activeDeviceId;
    TimerSource* timers = nullptr;
    // The uploader of a NAS device id, for abandoning upload sessions; none: none are.
    std::function<Uploader&(const QString& nasId)> uploaderFor;
    // The multi-file picker; none: the page picks and calls uploadLocalFiles.
    std::function<QCoro::Task<QStringList>()> pickFiles;
    // Uploads into encrypted folders; none: they fail as local errors.
    std::shared_ptr<EncryptedUploads> encryptedUploads;
    // The offline queue of file changes; none: changes that cannot be sent are lost.
    std::function<OfflineQueue*()> offlineQueue;
    // Whether the active route is offline (read once per operation); none: online.
    std::function<bool()> offline;
    // The sharing state's local trash rows of these file ids go; none: no rows.
    std::function<void(const QSet<QString>& fileIds)> discardLocalTrash;
    // The sharing state reloads (not awaited); none: nothing to reload.
    std::function<void()> reloadSharing;
  };

  // The cache, the encryption and the timers must outlive the controller.
  explicit FilesController(Deps deps, QObject* parent = nullptr);
  ~FilesController() override;

  const FilesState& state() const { return state_; }
  int loadGeneration() const { return loadGeneration_; }

  // nasId: the NAS browsed (none or the active NAS's own id: the active NAS). With
  // initialFolderId the drive opens at that folder, without the cache.
  QCoro::Task<void> openDrive(std::optional<QString> driveId, QString driveLabel, std::optional<QString> nasId = {},
                              std::optional<QString> initialFolderId = {});
  QCoro::Task<void> openFolder(QString folderId);
  QCoro::Task<void> refreshFolder();
  // The next page of the current folder; one at a time, failing silently.
  QCoro::Task<void> loadMoreCurrentFolder();
  QCoro::Task<void> goUp();
  bool canGoUp() const;
  // The field in use flips the direction; another one sorts ascending by it.
  void setSort(FileSortField field);
  void toggleShowHidden();
  void toggleViewMode();

  // The current folder's entries as shown, computed once per state change.
  const QList<FileEntry>& visibleEntries() const;
  // How the visible entries changed with the last stateChanged, so a model follows a
  // page in proportion to the page: not at all, rows added at the end from `from` on
  // (the rows before it are the same entries), or anything else.
  struct VisibleChange {
    enum Kind { none, appended, replaced };
    Kind kind = replaced;
    qsizetype from = 0;
  };
  const VisibleChange& visibleChange() const { return visibleChange_; }
  // The visible entries one by one, without making the list.
  qsizetype visibleCount() const { return static_cast<qsizetype>(visibleOrder_.size()); }
  const FileEntry& visibleAt(qsizetype row) const { return state_.entries[visibleOrder_[static_cast<size_t>(row)]]; }
  QList<FileCrumb> breadcrumb() const;
  QString pathOf(const QString& id) const;
  // The first loaded entry with this id.
  const FileEntry* entryById(const QString& id) const;

  // The upload jobs (their rows are state().uploads).
  QCoro::Task<void> pickAndUpload();
  QCoro::Task<void> uploadFiles(QList<PickedUpload> files);
  QCoro::Task<void> retryUpload(QString id);
  Q_INVOKABLE void dismissUpload(const QString& id);
  const FileUploadJobs& uploadJobs() const { return *uploads_; }

  // Selection and the browser's own clipboard. Cut, paste and rename need the
  // current folder's canWrite; copying to the clipboard does not.
  Q_INVOKABLE void selectOnly(const QString& id);
  Q_INVOKABLE void enterSelectionMode(const QString& id);
  Q_INVOKABLE void toggleSelected(const QString& id);
  Q_INVOKABLE void clearSelection();
  Q_INVOKABLE void copyToClipboard(const QStringList& ids);
  Q_INVOKABLE void cutToClipboard(const QStringList& ids);
  // Into the current folder. A copy shows placeholders ("new-N", numbered for the
  // controller's life) until the folder reloads after the NAS copied; a cut into
  // itself or below changes nothing.
  Q_INVOKABLE void paste();
  // Shown at once; the request runs on (an encrypted entry through the encryption).
  Q_INVOKABLE void rename(const QString& id, const QString& name);
  // None on success (after the reload), else the text to show.
  QCoro::Task<std::optional<QString>> createFolderHere(QString name);
  QCoro::Task<std::optional<QString>> createEncryptedFolderHere(QString name);
  // Removes the entries and everything loaded below them and deletes them on the NAS;
  // gives the entries removed (none without canTrash).
  QList<FileEntry> deleteEntries(const QStringList& ids);
  // Completes when every delete sent so far has ended, its fallback included.
  QCoro::Task<void> pendingDeletes();
  // The undo of one delete: puts back the entries whose queued delete had not gone
  // out; gives their ids and those the NAS refused (the rest must come back from the
  // NAS's trash).
  QCoro::Task<QSet<QString>> cancelQueuedDelete(QList<FileEntry> removed);
  void forgetRejectedDeletes(const QSet<QString>& ids);
  Q_INVOKABLE void clearNotices();
  const QSet<QString>& rejectedDeletes() const { return rejectedDeletes_; }
  // Entry id → the queued job that deletes it.
  const QHash<QString, QString>& queuedDeleteJobs() const { return queuedDeleteJobs_; }
  // The label a notice gives a change of these names: the one name, else "N items".
  static QString labelOf(const QStringList& names);

  // Sign-out: back to the initial state; loads under way drop their results.
  void clear();

  // Marks that entry when its folder shows (the next drive open keeps the mark); a
  // folder the user opens ends it.
  Q_INVOKABLE void revealAfterOpen(const QString& id);
  const QString& revealId() const { return revealId_; }

  // The page's calls (each starts the operation above).
  Q_INVOKABLE void open(const QString& driveId, const QString& driveLabel, const QString& nasId = QString(),
                        const QString& folderId = QString());
  Q_INVOKABLE void openFolderById(const QString& folderId);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void loadMore();
  Q_INVOKABLE void up();
  Q_INVOKABLE void sortBy(int field);
  Q_INVOKABLE void flipShowHidden() { toggleShowHidden(); }
  Q_INVOKABLE void flipViewMode() { toggleViewMode(); }
  Q_INVOKABLE void pickUploads();
  // Files chosen by the page's picker or dropped on it, by local path.
  Q_INVOKABLE void uploadLocalFiles(const QStringList& paths);
  Q_INVOKABLE void retryUploadById(const QString& id);

  // The realtime dispatcher's calls.
  void scheduleRealtimeRefresh() override;
  std::optional<QString> browseNasId() const override { return state_.browseNasId; }
  std::optional<QString> driveId() const override { return state_.driveId; }
  void showDriveGone(const QString& error) override;

  // The state without its entries (the page's rows come from FilesEntriesModel): a
  // copy QML keeps until its garbage collection would otherwise share the list, and
  // the next page appended would copy all of it.
  FilesState stateForQml() const;
  QVariantList visibleEntriesForQml() const;
  QVariantList breadcrumbForQml() const;
  QVariantList uploadJobsForQml() const { return lk::uploadJobsForQml(state_.uploads); }

signals:
  void stateChanged();

private:
  // Positions in state_.entries: the first of each id, and lower-cased names.
  struct EntryIndex {
    QHash<QString, qsizetype> first;
    std::vector<QString> lowerNames;
    void rebuild(const QList<FileEntry>& entries);
    void appendFrom(const QList<FileEntry>& entries, qsizetype from);
  };

  QCoro::Task<void> openDriveDeep(std::optional<QString> driveId, QString folderId, int generation,
                                  std::optional<QString> nasId);
  // The folders between the drive's top and a folder (top-down), as far as they load.
  QCoro::Task<QList<FileEntry>> foldersAbove(std::shared_ptr<FilesRepository> repository, FileEntry folder,
                                             QString topId, std::optional<QString> nasId);
  QCoro::Task<void> revalidateDrive(std::optional<QString> driveId, int generation, std::optional<QString> nasId);
  // refresh: a failure reads as a refresh's, else as a first load's (a folder opened).
  QCoro::Task<void> loadFolder(QString folderId, bool resetPaging = false, bool silent = false, bool refresh = true);
  QCoro::Task<QList<FileEntry>> decorate(std::optional<FileEntry> parent, QList<FileEntry> entries);
  // A browse's entries as shown: decrypted on the active NAS only, hidden if locked.
  QCoro::Task<QList<FileEntry>> browsedEntries(QList<FileEntry> files, bool otherNas);
  QList<FileEntry> hideIfLocked(QList<FileEntry> entries) const;
  bool pagedPast() const { return state_.isLoadingMore || state_.folderPage > 0; }
  // The NAS the cache keys the open drive by: the browsed NAS, else the active one.
  QString cacheNasId(const std::optional<QString>& browseNasId) const;
  std::optional<QString> normalisedNasId(std::optional<QString> nasId) const;
  void onEncryptionChanged();
  FileUploadJobs::Deps uploadDeps();

  // File operations.
  bool isOffline() const { return deps_.offline && deps_.offline(); }
  // The offline queue, with this controller's handler of refused changes installed.
  OfflineQueue* queue();
  QString enqueue(MutationType type, QVariantMap payload);
  void queueDelete(const QStringList& top, const QString& label, const QStringList& closure);
  // An online change: sent, and on failure queued or refused at once as a replay
  // would sort it. True when the NAS took it.
  QCoro::Task<bool> sendChange(QCoro::Task<void> request, MutationType type, QVariantMap payload,
                               QStringList deleteClosure);
  QCoro::Task<void> sendCopy(QCoro::Task<void> request, QVariantMap payload, QString destId);
  QCoro::Task<void> sendDelete(QStringList top, QString label, QStringList closure, bool send,
                               std::shared_ptr<Pending<>> previous, std::shared_ptr<Pending<>> done);
  QCoro::Task<void> renameEncrypted(FileEntry entry, qint64 version, QString name);
  void onRejected(const QList<RejectedMutation>& rejected);
  // A refusal's bookkeeping: the deleted ids refused, the sharing state, the notice,
  // the reload.
  void refused(const QSet<QString>& deleteIds, bool anyDelete, const QString& notice);
  QStringList withDescendants(const QStringList& ids) const;
  void setClipboard(QStringList ids, bool cut);
  QString labelForIds(const QStringList& ids) const;
  // The repository's upload of a job's request (the repository of the moment).
  static QCoro::Task<FileEntry> sendUpload(std::shared_ptr<FilesRepository> repository, std::optional<QString> nasId,
                                           UploadRequest request, UploadSource source);

  void setState(FilesState next);
  // next.entries is state_'s entries with entries appended from position `from`.
  void setStateAppended(FilesState next, qsizetype from);
  void sortVisible();
  // False when an added entry went before one already shown.
  bool mergeVisible(qsizetype from);
  bool visibleLess(qsizetype a, qsizetype b) const;
  bool isVisible(const FileEntry& entry) const;

  Deps deps_;
  FilesState state_;
  int loadGeneration_ = 0;
  bool loadingMore_ = false;
  TimerSource::TimerId realtimeTimer_ = 0;
  EntryIndex index_;
  // Positions of the visible entries in their order, and the list made from them on
  // the first read after a change.
  std::vector<qsizetype> visibleOrder_;
  mutable std::optional<QList<FileEntry>> visible_;
  VisibleChange visibleChange_;
  int placeholders_ = 0;
  QString revealId_;
  std::shared_ptr<Pending<>> pendingDeletes_;
  QHash<QString, QString> queuedDeleteJobs_;
  QSet<QString> rejectedDeletes_;
  // Before the scope: its jobs call back into the members above.
  std::unique_ptr<FileUploadJobs> uploads_;
  TaskScope scope_;
};

// Builds the controller (the graph's call).
std::unique_ptr<FilesController> makeFilesController(FilesController::Deps deps);

}  // namespace lk
