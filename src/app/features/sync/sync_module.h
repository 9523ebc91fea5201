#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class FileSyncPairStore;
class FilesRepository;
class FolderSyncAgent;
class HttpClient;
class SecureStorage;
class SyncEnrollmentController;
class SyncPairsController;
class SyncStatusController;
class SyncRepository;
class SyncStoreFiles;
class SyncThrottleStore;
class SyncTransfer;
class TimerSource;

// What the sync feature takes: core services, never the graph.
struct SyncDeps {
  QString appSupportDir;                   // sync_pairs.json and the baselines go here
  std::shared_ptr<SecureStorage> storage;  // sync_throttle
  TimerSource* timers = nullptr;           // outlives the module
  std::shared_ptr<SyncStoreFiles> files;   // none: the disk
  // The active NAS's client, asked at each call (none: not connected).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The active NAS's file API (mkdir, list, search), asked at each call.
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  // The device id of the current connection profile; none without one.
  std::function<std::optional<QString>()> nasDeviceId;
  // The system folder chooser with its accept text: the path, none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString)> pickDirectory;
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
  // Pushes and pulls of one change each.
  std::shared_ptr<SyncTransfer> syncTransfer();
  // The one agent: the root starts and stops it; screens and the tray drive it.
  FolderSyncAgent& syncAgent();
  FolderSyncAgent* syncAgentIfMade() { return agent_.get(); }
  // Enrolled NAS folders; loads on first use.
  SyncEnrollmentController& syncEnrollmentController();
  // The pairs screen's state; made and first loaded on first use, kept for the
  // module's life.
  SyncPairsController& syncPairsController();
  SyncPairsController* syncPairsControllerIfMade() { return pairs_.get(); }
  // The status screen's state; its screen starts the first load.
  SyncStatusController& syncStatusController();
  // The identity guard's wipe step: clearAll of the pair store (nothing once the
  // module is gone).
  std::function<QCoro::Task<void>()> clearSyncPairsStep();

private:
  static QCoro::Task<void> clearIfAlive(SyncModule* module, TaskScope::Life life);

  SyncDeps deps_;
  std::unique_ptr<FileSyncPairStore> pairStore_;
  std::unique_ptr<SyncThrottleStore> throttleStore_;
  std::shared_ptr<SyncRepository> repository_;
  std::shared_ptr<SyncTransfer> transfer_;
  std::unique_ptr<SyncEnrollmentController> enrollment_;  // goes before the repository it uses
  std::unique_ptr<FolderSyncAgent> agent_;                // goes before the stores it uses
  std::unique_ptr<SyncPairsController> pairs_;            // goes before the agent and stores
  std::unique_ptr<SyncStatusController> status_;          // likewise
  TaskScope scope_;                                       // last: callbacks check its life
};

}  // namespace lk
