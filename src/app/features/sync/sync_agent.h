#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/tray/sync_pairs.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/sync/local_file_watcher.h"
#include "features/sync/local_indexer.h"
#include "features/sync/sync_models.h"
#include "features/sync/three_way_diff.h"

namespace lk {

class FileSyncPairStore;
class FilesRepository;
class SelfWriteSet;
class SyncRepository;
class SyncTransfer;

// The desktop engine of folder sync: decides when each pair runs a pass (every 300 s,
// on its folder's changes, on request), runs at most one pass per pair and two at
// once, and runs the pass: scan, NAS index, three-way diff, the safety rules, pushes,
// pulls and the outcome stored in the pair. Failures are stored in the pair, retried
// after 60, 300 and 900 s, or terminal until the user retries. One agent lives as long
// as the graph; it reads the repositories, the transfer and the NAS's device id at
// each pass, so a new NAS client needs no new agent.
class FolderSyncAgent final : public QObject, public SyncAgent {
  Q_OBJECT
public:
  static constexpr qint64 kPassPeriodMs = 300'000;
  static constexpr int kMaxConcurrentPasses = 2;
  static inline const QString kDifferentNasNote =
      QStringLiteral("This folder is paired with a different NAS. Connect to that NAS to resume syncing it.");

  struct Deps {
    FileSyncPairStore* store = nullptr;
    std::function<std::shared_ptr<SyncRepository>()> repository;
    std::function<std::shared_ptr<SyncTransfer>()> transfer;
    std::function<std::shared_ptr<FilesRepository>()> files;  // the active NAS's file API
    // The current NAS's device id (none without a connection profile).
    std::function<std::optional<QString>()> nasDeviceId;
    TimerSource* timers = nullptr;
    // The indexer of a pass; empty: a new LocalIndexer.
    std::function<std::unique_ptr<LocalIndexer>()> makeIndexer;
    // The watcher of a pair (id, root); empty: a LocalFileWatcher on the root.
    std::function<std::unique_ptr<LocalFileWatcher>(const QString&, const QString&)> makeWatcher;
  };

  explicit FolderSyncAgent(Deps deps, QObject* parent = nullptr);
  ~FolderSyncAgent() override;

  // Once: the 300 s timer and the watchers of the stored pairs; runs no pass.
  void start();
  // The timer and the watchers go; passes in flight run to their end.
  void stop();
  bool isStarted() const { return started_; }

  QCoro::Task<void> syncNow(std::optional<QString> pairId) override;
  QCoro::Task<void> pause(QString pairId) override;
  QCoro::Task<void> resume(QString pairId) override;
  // Clears a terminal failure, then a forced pass.
  QCoro::Task<void> retryTerminal(QString pairId);
  // Brings the NAS's content at the path into the local folder and the baseline
  // (nothing when the baseline holds the expected checksum, or no pair uses the folder).
  QCoro::Task<void> adoptConflictWinner(QString expectedChecksum, QString path, QString syncFolderId);

  // For tests.
  int watcherCount() const { return int(watchers_.size()); }
  bool passInFlight(const QString& pairId) const { return inFlight_.contains(pairId); }
  std::shared_ptr<SelfWriteSet> selfWriteSet(const QString& pairId);

private:
  struct InFlight {
    std::shared_ptr<Pending<>> done;
    bool exclusive = false;  // adoptConflictWinner's section
  };
  struct Watch {
    std::unique_ptr<LocalFileWatcher> watcher;
    QMetaObject::Connection link;
  };
  // The outcome of a pass step that failed the pair.
  struct Failure {
    QString message;
    bool terminal = false;
  };
  struct PersistOptions {
    std::optional<QString> error;
    std::optional<QString> note;
    std::optional<qint64> conflictCount;
    std::optional<bool> terminal;
    std::optional<QString> lastRestoreEpoch;
    bool bumpLastPassAt = false;
  };

  void reconcileWatchers(const QList<SyncPair>& pairs);
  QCoro::Task<void> reconcileFromStore();
  void onWatcherBatch(const QString& pairId, const QList<WatchedChange>& batch);
  QCoro::Task<void> periodicSyncAll();
  std::shared_ptr<Pending<>> triggerPass(const QString& pairId, bool forced);
  QCoro::Task<void> runSerialized(QString pairId, bool forced, std::shared_ptr<Pending<>> done);
  QCoro::Task<void> acquireSlot();
  void releaseSlot();
  QCoro::Task<void> runPassForPair(QString pairId, bool forced);
  QCoro::Task<void> runPassBody(SyncPair pair);
  QCoro::Task<SyncPair> fail(SyncPair pair, Failure failure);
  QCoro::Task<SyncPair> persist(SyncPair pair, SyncPairState state, PersistOptions options);
  // Whether the store still holds the pair (the user may remove it while it runs);
  // its records and baseline are written only then.
  QCoro::Task<bool> isStored(QString pairId);
  QCoro::Task<void> storeBaseline(QString pairId, Baseline baseline);
  QCoro::Task<std::optional<QString>> resolveNasFileId(SyncPair pair, QString relativePath);
  QCoro::Task<void> adoptSection(SyncPair pair, QString expectedChecksum, QString path);
  static QCoro::Task<void> awaitAll(QList<std::shared_ptr<Pending<>>> passes);
  std::optional<SyncPair> pairNamed(const QList<SyncPair>& pairs, const QString& id) const;
  std::shared_ptr<SyncRepository> repository() const;
  std::shared_ptr<SyncTransfer> transfer() const;

  Deps deps_;
  bool started_ = false;
  Timer passTimer_;
  std::map<QString, Watch> watchers_;
  QHash<QString, std::shared_ptr<SelfWriteSet>> selfWrites_;
  QHash<QString, bool> paused_;
  QHash<QString, InFlight> inFlight_;
  QSet<QString> rerun_;
  QSet<QString> forcedRerun_;
  QHash<QString, int> failureCounts_;
  QHash<QString, qint64> nextAllowedMs_;  // on the timers' monotonic clock
  int freeSlots_ = kMaxConcurrentPasses;
  QList<std::shared_ptr<Pending<>>> slotWaiters_;
  TaskScope scope_;  // last
};

}  // namespace lk
