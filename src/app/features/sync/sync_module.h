#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class FileSyncPairStore;
class SecureStorage;
class SyncStoreFiles;
class SyncThrottleStore;
class TimerSource;

// What the sync feature takes: core services, never the graph.
struct SyncDeps {
  QString appSupportDir;                   // sync_pairs.json and the baselines go here
  std::shared_ptr<SecureStorage> storage;  // sync_throttle
  TimerSource* timers = nullptr;           // outlives the module
  std::shared_ptr<SyncStoreFiles> files;   // none: the disk
};

// Builds the folder-sync objects on first use and owns them: one pair store and one
// throttle store for the module's life.
class SyncModule {
public:
  explicit SyncModule(SyncDeps deps);
  ~SyncModule();

  FileSyncPairStore& syncPairStore();
  SyncThrottleStore& syncThrottleStore();
  // The identity guard's wipe step: clearAll of the pair store (nothing once the
  // module is gone).
  std::function<QCoro::Task<void>()> clearSyncPairsStep();

private:
  static QCoro::Task<void> clearIfAlive(SyncModule* module, TaskScope::Life life);

  SyncDeps deps_;
  std::unique_ptr<FileSyncPairStore> pairStore_;
  std::unique_ptr<SyncThrottleStore> throttleStore_;
  TaskScope scope_;  // last: callbacks check its life
};

}  // namespace lk
