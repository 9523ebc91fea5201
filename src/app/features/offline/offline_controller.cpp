/*
 * Runs the offline work and publishes its state to the interface. A full pass is started by a pin,
 * an unpin, a direct call or a returning connection, and one runs at a time, guarded by isRunning;
 * saves of edits run beside it, each with its own upload queue. After changing the store the
 * methods call refresh, which rebuilds the pins and file states from it, and setState signals the
 * difference. Pinning and unpinning first wait for the refresh begun in the constructor. Tasks run
 * through scope_, and the objects they use belong to the controller, so both end with it.
 */
#include "features/offline/offline_controller.h"

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/timer_source.h"
#include "features/files/files_repository.h"
#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_settings_controller.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

// What one pass owns while it runs.
struct OfflineController::Run {
  // Members are destroyed last to first, so the queue, which was given a reference to uploads,
  // also goes before it. Keep this order.
  std::unique_ptr<OfflineUploadService> uploads;
  std::unique_ptr<OfflineUploadQueue> queue;
  std::unique_ptr<OfflineSyncPass> pass;  // goes first: it uses the others
};

// Drops a finished save's queue, unless the controller (and the queue with it) went.
struct OfflineController::ForgetSave {
  TaskScope::Life life;
  std::map<quint64, std::unique_ptr<Run>>* saves;
  quint64 id;
  // Runs on return and on an exception alike, so a failed save leaves no entry behind. saves
  // points into the controller and may be followed only while life holds.
  ~ForgetSave() {
    if (life) saves->erase(id);
  }
};

E2eeNotPinnableException::E2eeNotPinnableException(QString name)
    : std::runtime_error(
          (QStringLiteral("'") + name + QStringLiteral("' is encrypted and can't be pinned for offline access yet"))
              .toStdString()),
      name_(std::move(name)) {}

OfflineController::OfflineController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Read before watching starts, so that the first report is compared with the link at start-up.
  // Without currentLink, lastLink_ stays empty and the first usable link starts a pass.
  if (deps_.currentLink) lastLink_ = deps_.currentLink();
  if (deps_.watchLink) deps_.watchLink(this, [this](ClientLink next) { onLink(next); });
  scope_.start(firstRefresh());
}

OfflineController::~OfflineController() {
  // Whoever waits for the first refresh unwinds now, not never.
  refreshed_->fail(std::make_exception_ptr(OwnerGone{}));
  // Done in the destructor's body, while the members still exist for the coroutines that unwind.
  refreshed_->resumeNow();
}

// An equal state emits nothing. The new state is in place before the signal, so a slot that reads
// it gets the new one.
void OfflineController::setState(OfflineState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

// Gives an empty string for an id that is not pinned, even if a cached copy exists. A pinned id
// without a row, or with one in another state than cached, is "waiting".
QString OfflineController::badgeOf(const QString& id) const {
  if (!state_.pinnedIds.contains(id)) return QString();
  const auto found = state_.entryStates.constFind(id);
  const bool cached = found != state_.entryStates.cend() && *found == OfflineEntryState::cached;
  return cached ? QStringLiteral("cached") : QStringLiteral("waiting");
}

QCoro::Task<void> OfflineController::firstRefresh() {
  // A shared pointer of its own keeps the Pending alive for this coroutine even if the controller
  // goes while it is suspended; pin and unpin do the same.
  const std::shared_ptr<Pending<void>> refreshed = refreshed_;
  std::exception_ptr failure;
  try {
    co_await scope_(refresh());
  } catch (...) {
    failure = std::current_exception();
  }
  // Set after a failure as well, otherwise pin and unpin would wait for as long as the controller
  // lives.
  refreshed->set();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> OfflineController::refresh() {
  QList<OfflinePin> pins;
  QList<OfflineEntry> rows;
  bool read = true;
  try {
    QList<OfflinePin> gotPins = co_await scope_(deps_.store->pins());
    QList<OfflineEntry> gotRows = co_await scope_(deps_.store->entries());
    pins = std::move(gotPins);
    rows = std::move(gotRows);
  } catch (...) {
    // A refresh that fails leaves the state as it was.
    rethrowIfProgrammingError(QStringLiteral("offline"));
    read = false;
  }
  if (!read) co_return;
  // Copied only after both reads, so isRunning and lastRun keep what other tasks set while this
  // one was suspended. Only the pins and the two state maps are rebuilt.
  OfflineState next = state_;
  next.pinnedIds.clear();
  next.entryStates.clear();
  next.localStates.clear();
  for (const OfflinePin& pin : pins) next.pinnedIds.insert(pin.targetId);
  for (const OfflineEntry& row : rows) {
    next.entryStates.insert(row.fileId, row.state);
    next.localStates.insert(row.fileId, row.localState);
  }
  setState(std::move(next));
}

QCoro::Task<void> OfflineController::pin(FileEntry entry) {
  if (entry.encrypted()) throw E2eeNotPinnableException(entry.name);
  const std::shared_ptr<Pending<void>> refreshed = refreshed_;
  // Without this wait, the first refresh could read the store before the pin is written, finish
  // later and publish a state that lacks it.
  co_await scope_(*refreshed);
  OfflinePin pin;
  pin.targetId = entry.id;
  pin.isFolder = entry.isFolder();
  pin.driveId = entry.driveId.value_or(QString());
  pin.pinnedAt = CardTime::local(deps_.timers->now());
  co_await scope_(deps_.store->putPin(std::move(pin)));
  co_await scope_(refresh());
  // Started, not awaited: pin completes once the pin is stored and shown, not when the file has
  // been downloaded.
  scope_.start(runNow());
}

QCoro::Task<void> OfflineController::unpin(QString targetId) {
  const std::shared_ptr<Pending<void>> refreshed = refreshed_;
  co_await scope_(*refreshed);
  co_await scope_(deps_.store->removePin(std::move(targetId)));
  co_await scope_(refresh());
  scope_.start(runNow());
}

std::unique_ptr<OfflineUploadService> OfflineController::makeUploadService(
    std::shared_ptr<FilesRepository> files) const {
  OfflineUploadService::Deps deps;
  deps.store = deps_.store;
  // The lambda holds the repository itself, so the service keeps using this one even if
  // deps_.filesRepository would later return another.
  deps.files = [files] { return files; };
  deps.timers = deps_.timers;
  deps.hasher = deps_.hasher;
  return std::make_unique<OfflineUploadService>(std::move(deps));
}

QCoro::Task<void> OfflineController::runNow() {
  // A call during a pass returns at once and is not queued. Nothing suspends between this test and
  // setting the flag, so two calls cannot both get through.
  if (state_.isRunning) co_return;
  {
    OfflineState running = state_;
    running.isRunning = true;
    setState(std::move(running));
  }
  try {
    co_await scope_(pass());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Puts things back so that the next runNow can start; lastRun keeps the result of the last
    // pass that finished.
    run_.reset();
    OfflineState stopped = state_;
    stopped.isRunning = false;
    setState(std::move(stopped));
    throw;
  }
}

QCoro::Task<void> OfflineController::pass() {
  // Stays at its default when there is no address or no repository; such a pass still refreshes
  // and publishes it as lastRun.
  OfflineRunResult result;
  const std::optional<QString> url = co_await scope_(deps_.resolveNasUrl());
  std::shared_ptr<FilesRepository> files;
  if (url) files = deps_.filesRepository ? deps_.filesRepository() : nullptr;
  if (files) {
    co_await scope_(deps_.settings->load());
    // A copy, so that the queue, the byte limit and the pass use the same settings throughout; a
    // change made meanwhile counts from the next pass.
    const OfflineSettings settings = deps_.settings->state();
    auto run = std::make_unique<Run>();
    run->uploads = makeUploadService(files);
    run->queue = std::make_unique<OfflineUploadQueue>(
        deps_.clientLink, [settings] { return settings; }, *deps_.store, *run->uploads);
    OfflineCacheService::Deps cacheDeps;
    cacheDeps.store = deps_.store;
    cacheDeps.download = [files](QString fileId) { return files->download(std::move(fileId)); };
    cacheDeps.nasKey = offlineNasDeviceIdFromUrl(*url);
    cacheDeps.root = deps_.appSupportRoot;
    cacheDeps.guardRoot = deps_.guardRoot;
    cacheDeps.clock = deps_.timers;
    cacheDeps.maxBytes = settings.budgetBytes;
    cacheDeps.hasher = deps_.hasher;
    cacheDeps.beforeRename = deps_.beforeRename;
    OfflinePassDeps passDeps;
    passDeps.store = deps_.store;
    passDeps.cache = std::make_shared<OfflineCacheService>(std::move(cacheDeps));
    passDeps.files = files;
    passDeps.settings = settings;
    OfflineUploadQueue* queue = run->queue.get();
    passDeps.drain = [queue](bool manual) { return queue->drain(manual); };
    run->pass = std::make_unique<OfflineSyncPass>(std::move(passDeps));
    OfflineSyncPass* running = run->pass.get();
    // Handed to the controller before the await, so the objects live in run_ and not in this
    // coroutine's frame. Moving the unique_ptr leaves the objects where they are, so the raw
    // pointers queue and running stay valid.
    run_ = std::move(run);
    const OfflineRunResult done = co_await scope_(running->run());
    result = done;
    run_.reset();
  }
  co_await scope_(refresh());
  // Copied after the refresh, so the final state includes the rows just read.
  OfflineState finished = state_;
  finished.isRunning = false;
  finished.lastRun = result;
  setState(std::move(finished));
}

// Does not look at isRunning, so it may run beside a pass or another save. Each call keeps its own
// service and queue in saves_ under a fresh id. Without a NAS address it reports unreachable
// before any upload object is made.
QCoro::Task<UploadQueueResult> OfflineController::syncEditsNow(bool manual) {
  const std::optional<QString> url = co_await scope_(deps_.resolveNasUrl());
  if (!url) {
    UploadQueueResult unreachable;
    unreachable.unreachable = true;
    co_return unreachable;
  }
  co_await scope_(deps_.settings->load());
  const OfflineSettings settings = deps_.settings->state();
  std::shared_ptr<FilesRepository> files = deps_.filesRepository ? deps_.filesRepository() : nullptr;
  auto save = std::make_unique<Run>();
  save->uploads = makeUploadService(std::move(files));
  save->queue = std::make_unique<OfflineUploadQueue>(
      deps_.clientLink, [settings] { return settings; }, *deps_.store, *save->uploads);
  OfflineUploadService* uploads = save->uploads.get();
  OfflineUploadQueue* queue = save->queue.get();
  const quint64 id = nextSave_++;
  saves_.emplace(id, std::move(save));
  // Created before the first await that uses the queue, so each way out from here removes the
  // entry. The raw pointers above are valid until then.
  const ForgetSave forget{scope_.life(), &saves_, id};
  co_await scope_(uploads->recoverInterruptedUploads());
  const UploadQueueResult result = co_await scope_(queue->drain(manual));
  co_await scope_(refresh());
  co_return result;
}

QCoro::Task<void> OfflineController::recheckEntry(QString fileId) {
  const std::optional<OfflineEntry> row = co_await scope_(deps_.store->entry(std::move(fileId)));
  if (!row) co_return;
  const DirtyCheckDeps checks{deps_.timers, deps_.hasher};
  const std::optional<DirtyCheck> check = checkDirty(*row, checks);
  if (!check) co_return;
  // The store is written and the state refreshed only if the check changed something in the row.
  if (check->entry != *row) {
    OfflineEntry next = check->entry;
    co_await scope_(deps_.store->putEntry(std::move(next)));
    co_await scope_(deps_.store->flush());
    co_await scope_(refresh());
  }
  // Outside the test above, so a row already stored as edited gets another save attempt even when
  // nothing changed. Other states start none.
  if (check->entry.localState == OfflineLocalState::edited) co_await scope_(syncEditsNow(false));
}

QCoro::Task<void> OfflineController::acknowledgeConflict(QString fileId) {
  const std::optional<OfflineEntry> row = co_await scope_(deps_.store->entry(std::move(fileId)));
  if (!row) co_return;
  OfflineEntry conflicted = *row;
  co_await scope_(acknowledgeOfflineConflict(*deps_.store, std::move(conflicted)));
  co_await scope_(refresh());
}

void OfflineController::onLink(ClientLink next) {
  const std::optional<ClientLink> previous = lastLink_;
  // Updated before the returns below, so the next report is compared with this one. Only a step
  // from none, or from an unknown link, to a usable one starts work; going from one usable link to
  // another does not.
  lastLink_ = next;
  if (next == ClientLink::none) return;
  if (previous && *previous != ClientLink::none) return;
  scope_.start(runNow());
  // Started separately from the pass, so neither waits for the other.
  scope_.start(drainMandatesOnReconnect());
}

QCoro::Task<void> OfflineController::drainMandatesOnReconnect() {
  if (!deps_.drainMandates) co_return;
  QString failure;
  bool failed = false;
  try {
    QCoro::Task<void> draining = deps_.drainMandates();
    co_await scope_(std::move(draining));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline-mandate"));
    // The message is taken inside the handler, because std::current_exception returns the
    // exception only while it is being handled. The failure is then logged as a warning instead of
    // being thrown.
    failure = failureMessage(std::current_exception());
    failed = true;
  }
  if (!failed) co_return;
  const LogEntry entry(QStringLiteral("offline-mandate"), QStringLiteral("warn"),
                       QStringLiteral("background mandate drain skipped on reconnect: ") + failure);
  if (deps_.log) {
    deps_.log(entry);
  } else {
    bugReportLog(entry);
  }
}

}  // namespace lk
