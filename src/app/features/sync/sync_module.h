#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class FileSyncPairStore;
class HttpClient;
class SecureStorage;
class SyncEnrollmentController;
class SyncRepository;
class SyncStoreFiles;
class SyncThrottleStore;
class TimerSource;

// What the sync feature takes: core services, never the graph.
struct SyncDeps {
  QString appSupportDir;                   // sync_pairs.json and the baselines go here
  std::shared_ptr<SecureStorage> storage;  // sync_throttle
  TimerSource* timers = nullptr;           // outlives the module
  std::shared_ptr<SyncStoreFiles> files;   // none: the disk
  // The active NAS's client, asked at each call (none: not connected).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
};

// Builds the folder-sync objects on first use and owns them: one pair store, one
// throttle store, the sync API client and the enrolment controller for the module's life.
class SyncModule {
public:
  explicit SyncModule(SyncDeps deps);
  ~SyncModule();

  FileSyncPairStore& syncPairStore();
  SyncThrottleStore& syncThrottleStore();
  // The folder-sync API of the active NAS.
  std::shared_ptr<SyncRepository> syncRepository();
  // Enrolled NAS folders; loads on first use.
  SyncEnrollmentController& syncEnrollmentController();
  // The identity guard's wipe step: clearAll of the pair store (nothing once the
  // module is gone).
  std::function<QCoro::Task<void>()> clearSyncPairsStep();

private:
  static QCoro::Task<void> clearIfAlive(SyncModule* module, TaskScope::Life life);

  SyncDeps deps_;
  std::unique_ptr<FileSyncPairStore> pairStore_;
  std::unique_ptr<SyncThrottleStore> throttleStore_;
  std::shared_ptr<SyncRepository> repository_;
  std::unique_ptr<SyncEnrollmentController> enrollment_;  // goes before the repository it uses
  TaskScope scope_;                                       // last: callbacks check its life
};

}  // namespace lk
