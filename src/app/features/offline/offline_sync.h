#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_models.h"
#include "features/offline/offline_settings.h"
#include "features/offline/offline_upload_queue.h"

namespace lk {

class FilesRepository;
class OfflineCacheService;
class OfflineStore;

// The result of a pass: the same whether the NAS was unreachable, no address
// resolved, or the pass ran through.
struct OfflineRunResult {
  bool operator==(const OfflineRunResult&) const = default;
};

// What one pass needs (built per run by the offline controller).
struct OfflinePassDeps {
  OfflineStore* store = nullptr;                                     // outlives the pass
  std::shared_ptr<OfflineCacheService> cache;                        // bound to the active NAS's cache folder
  std::shared_ptr<FilesRepository> files;                            // the active NAS's file API
  OfflineSettings settings;                                          // read for this run
  std::function<QCoro::Task<UploadQueueResult>(bool manual)> drain;  // the run's upload queue
};

// Staleness of a cached row against its NAS entry: both checksums (present and not
// empty) decide; else the sizes, and equal sizes the two times as instants.
bool offlineRowIsStale(const OfflineEntry& row, const FileEntry& nas);

// One cache pass over the pins: probe, partial downloads purged, edits drained, pins
// expanded, unwanted clean rows dropped (only when every pin expanded), new rows,
// refreshed rows, downloads within the budget, room made for nothing, flush. Rows
// are read from the store afresh at every step: saves run beside the pass. Owned by
// its caller while it runs; a pass whose owner went ends at its next wait.
class OfflineSyncPass {
public:
  explicit OfflineSyncPass(OfflinePassDeps deps);

  QCoro::Task<OfflineRunResult> run();

private:
  struct Wanted {
    QList<FileEntry> files;  // in the order found, a later id replacing in place
    QHash<QString, qsizetype> at;
    QSet<QString> failedPins;
    void add(const FileEntry& entry);
  };

  QCoro::Task<Wanted> expandPins();
  QCoro::Task<void> listFolder(QString folderId, Wanted* wanted, QSet<QString>* visited);
  QCoro::Task<void> dropUnwanted(const Wanted& wanted);
  QCoro::Task<QSet<QString>> addRows(const Wanted& wanted);
  QCoro::Task<void> refreshRows(QSet<QString> added);
  QCoro::Task<void> download();
  QCoro::Task<void> makeRoom(qint64 bytes, QSet<QString> protectedIds);
  // Evicts, then removes the row; false when the eviction failed (the row stays).
  QCoro::Task<bool> evictAndRemove(OfflineEntry row);
  QCoro::Task<bool> evictQuietly(OfflineEntry row);

  OfflinePassDeps deps_;
  TaskScope scope_;
};

// A pass with no owner but its own frame (the background entry's, tests').
QCoro::Task<OfflineRunResult> runOfflineSync(OfflinePassDeps deps);

}  // namespace lk
