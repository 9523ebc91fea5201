#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/tray/sync_pairs.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/sync/sync_models.h"

namespace lk {

class SyncStoreFiles;
class TimerSource;

// The sync pairs of this computer (sync_pairs.json in the application-support folder,
// one file for every user) and each pair's baseline ("sync_baseline-" + id + ".json"
// beside it). Pairs are read once, on first use, and kept; a file that cannot be
// read as a whole holds no pairs, and is kept aside as "sync_pairs.json.corrupt-…"
// before the next write replaces it. The pairs file is written after 25 unwritten
// changes and by flush; baselines at once. File errors never reach the callers: they
// go to the debug console. One write of a file at a time: a write asked for while one
// runs follows it with the newest content, so the file always holds the newest
// complete write. Everything runs on the UI thread's event loop.
class FileSyncPairStore final : public SyncPairStore {
public:
  static constexpr int kWriteAfterChanges = 25;

  struct Deps {
    QString folder;                             // the application-support folder
    std::shared_ptr<SyncStoreFiles> files;      // DiskSyncStoreFiles in the application
    TimerSource* timers = nullptr;              // the clock of the corrupt copy's name
    std::function<void(const QString&)> debug;  // empty: the debug console
  };

  explicit FileSyncPairStore(Deps deps);
  ~FileSyncPairStore() override;

  // Every pair in the file's order, pairs added later at the end.
  QCoro::Task<QList<SyncPair>> pairs() override;
  // Inserts the pair or replaces the one with its id (in its place).
  QCoro::Task<void> put(SyncPair pair);
  // Removes the pair, forgets its baseline and deletes the baseline file (an unknown
  // id: only a baseline file of that name, if any).
  QCoro::Task<void> remove(QString pairId);
  // A copy of the pair's baseline; empty when it has none.
  QCoro::Task<Baseline> baseline(QString pairId);
  // Replaces the baseline in memory and writes its file at once.
  QCoro::Task<void> putBaseline(QString pairId, Baseline baseline);
  // Writes sync_pairs.json when a change is unwritten.
  QCoro::Task<void> flush();
  // Removes every pair as remove does (and any other baseline file left in the
  // folder), then flushes: another user signed in on this computer.
  QCoro::Task<void> clearAll();

  QString pairsPath() const;
  // Empty for an id that is no plain file-name part (a "/" in it).
  QString baselinePath(const QString& pairId) const;
  int unwrittenChanges() const { return unwritten_; }

private:
  // One file's operations, one at a time.
  struct FileSlot {
    bool busy = false;
    std::shared_ptr<Pending<>> idle;  // set when the running operation ends
    quint64 asked = 0;                // writes asked for
    quint64 written = 0;              // the newest ask a finished write covered
  };
  class SlotHold;

  QCoro::Task<void> ensureLoaded();
  QCoro::Task<void> load();
  QCoro::Task<void> ensureBaseline(QString pairId);
  QCoro::Task<void> readBaseline(QString pairId, QString path, std::shared_ptr<Pending<>> marker);
  QCoro::Task<void> acquire(std::shared_ptr<FileSlot> slot);
  // Writes what encode gives when the write starts (nothing when it gives none).
  QCoro::Task<bool> writeNewest(std::shared_ptr<FileSlot> slot, QString path,
                                std::function<std::optional<QByteArray>()> encode);
  QCoro::Task<void> writePairs();
  QCoro::Task<void> writeBaseline(QString pairId);
  QCoro::Task<void> deleteBaselineFile(QString pairId, QString path);
  std::shared_ptr<FileSlot> slotFor(const QString& path);
  void countChange();
  void debug(const QString& line) const;

  Deps deps_;
  QList<SyncPair> pairs_;
  bool loaded_ = false;
  std::shared_ptr<Pending<>> loading_;
  int unwritten_ = 0;
  QHash<QString, Baseline> baselines_;
  QHash<QString, std::shared_ptr<Pending<>>> baselineReads_;
  QHash<QString, std::shared_ptr<FileSlot>> slots_;
  TaskScope scope_;  // last: its coroutines see the store gone first
};

}  // namespace lk
