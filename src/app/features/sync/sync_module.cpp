/*
 * Builds each sync object when it is first asked for, wires it to the others and to the services
 * in deps_, and keeps it for later calls. Making the agent makes the pair store at once, but the
 * repository and the transfer wait until its callbacks ask for them. Callbacks that could be
 * called after the module has gone carry a life token from scope_ and check it before they touch
 * the module.
 */
#include "features/sync/sync_module.h"

#include <QDateTime>

#include <chrono>
#include <utility>

#include "features/sync/sync_agent.h"
#include "features/sync/sync_enrollment_controller.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_pairs_controller.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_status_controller.h"
#include "features/sync/sync_store_files.h"
#include "features/sync/sync_throttle_store.h"
#include "features/sync/sync_transfer.h"

namespace lk {

SyncModule::SyncModule(SyncDeps deps) : deps_(std::move(deps)) {}

SyncModule::~SyncModule() {
  // The screens' controllers first: they reach the agent through this module.
  status_.reset();
  pairs_.reset();
  // An agent is stopped just when one was made, so closing never builds one. Had it gone before
  // pairs_, a call from there to syncAgent() would make a new one. The stores it points to are
  // members and still exist here.
  if (agent_) agent_->stop();
  agent_.reset();
}

FileSyncPairStore& SyncModule::syncPairStore() {
  if (!pairStore_) {
    std::shared_ptr<SyncStoreFiles> files = deps_.files;
    if (!files) files = std::make_shared<DiskSyncStoreFiles>();
    pairStore_ = std::make_unique<FileSyncPairStore>(FileSyncPairStore::Deps{
        .folder = deps_.appSupportDir,
        .files = std::move(files),
        .timers = deps_.timers,
        .debug = {},
    });
  }
  return *pairStore_;
}

SyncThrottleStore& SyncModule::syncThrottleStore() {
  if (!throttleStore_) throttleStore_ = std::make_unique<SecureSyncThrottleStore>(deps_.storage);
  return *throttleStore_;
}

std::shared_ptr<SyncRepository> SyncModule::syncRepository() {
  // deps_.timers is dereferenced, so it has to be set although its default is null.
  if (!repository_) repository_ = std::make_shared<SyncRepository>(deps_.mainClient, *deps_.timers);
  return repository_;
}

std::shared_ptr<SyncTransfer> SyncModule::syncTransfer() {
  if (!transfer_) {
    transfer_ = std::make_shared<SyncTransfer>(SyncTransfer::Deps{
        .repository = [this, life = scope_.life()] { return life ? syncRepository() : nullptr; },
        .files = deps_.filesRepository,
        .throttle = &syncThrottleStore(),
        .timers = deps_.timers,
        .clock = {},
        .wait = {},
    });
  }
  return transfer_;
}

FolderSyncAgent& SyncModule::syncAgent() {
  if (!agent_) {
    const TaskScope::Life life = scope_.life();
    agent_ = std::make_unique<FolderSyncAgent>(FolderSyncAgent::Deps{
        .store = &syncPairStore(),
        .repository = [this, life] { return life ? syncRepository() : nullptr; },
        .transfer = [this, life] { return life ? syncTransfer() : nullptr; },
        .files = deps_.filesRepository,
        .nasDeviceId = deps_.nasDeviceId,
        .timers = deps_.timers,
        .makeIndexer = {},
        .makeWatcher = {},
    });
  }
  return *agent_;
}

SyncEnrollmentController& SyncModule::syncEnrollmentController() {
  if (!enrollment_) {
    enrollment_ = std::make_unique<SyncEnrollmentController>(syncRepository());
    // Runs after enrollment_ is set, so a call back into this method would find the controller and
    // not build a second one.
    enrollment_->reload();
  }
  return *enrollment_;
}

SyncPairsController& SyncModule::syncPairsController() {
  if (!pairs_) {
    // The agent is passed as a function, so making this controller does not by itself make the
    // agent. The callbacks hold a bare this, which works because the destructor drops pairs_ while
    // the module is still whole. Without a folder chooser the fallback answers none, the same as a
    // cancelled choice.
    pairs_ = std::make_unique<SyncPairsController>(SyncPairsController::Deps{
        .store = &syncPairStore(),
        .throttle = &syncThrottleStore(),
        .agent = [this]() -> FolderSyncAgent& { return syncAgent(); },
        .repository = [this] { return syncRepository(); },
        .files = deps_.filesRepository,
        .nasDeviceId = deps_.nasDeviceId,
        .nowMicros =
            [] {
              return qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
            },
        .pickDirectory = deps_.pickDirectory
                             ? deps_.pickDirectory
                             : [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
    });
    pairs_->start();
  }
  return *pairs_;
}

SyncStatusController& SyncModule::syncStatusController() {
  if (!status_) {
    status_ = std::make_unique<SyncStatusController>(SyncStatusController::Deps{
        .repository = [this] { return syncRepository(); },
        .files = deps_.filesRepository,
        .now = [] { return QDateTime::currentDateTimeUtc(); },
    });
  }
  return *status_;
}

std::function<QCoro::Task<void>()> SyncModule::clearSyncPairsStep() {
  return [this, life = scope_.life()] { return clearIfAlive(this, life); };
}

// Static, with its values passed as parameters: a coroutine copies those into its own frame,
// whereas the captures of a lambda coroutine would vanish with the lambda. The pointer is not used
// until life has been checked.
QCoro::Task<void> SyncModule::clearIfAlive(SyncModule* module, TaskScope::Life life) {
  if (!life) co_return;
  co_await module->syncPairStore().clearAll();
}

}  // namespace lk
