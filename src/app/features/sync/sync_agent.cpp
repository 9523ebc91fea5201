/*
 * Keeps pairs of a local and a NAS folder in step. Timer, watcher batches and explicit requests
 * meet in triggerPass, which runs one sequence per pair and folds later requests into a rerun; a
 * shared number of slots limits how many sequences work at once. A pass scans the local folder,
 * reads the NAS index, compares both with the stored baseline, checks the deletions and then moves
 * file after file. The outcome is written into the stored pair. Since pairs can be removed or
 * paused at an await, the code looks them up again after waiting.
 */
#include "features/sync/sync_agent.h"

#include <algorithm>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/identity/delete_guard.h"
#include "features/files/files_repository.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_store_files.h"
#include "features/sync/sync_local_paths.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_transfer.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sync-agent");

QString quoted(const QString& text) { return u'"' + text + u'"'; }

// Matches a family of codes by prefix. The pass makes these failures terminal, so the pair rests
// until retryTerminal() clears the flag.
bool isPermissionCode(const QString& code) { return code.startsWith(QLatin1String("PERMISSION_")); }

// The wait after the given number of failures in a row: one minute after the first, five after the
// second, fifteen from the third on.
qint64 retryDelayMs(int failures) {
  if (failures <= 1) return 60'000;
  if (failures == 2) return 300'000;
  return 900'000;
}

// An entry marked deleted counts as absent, so a plain contains() would not do for the NAS index.
bool present(const IndexMap& map, const QString& path) {
  const auto found = map.constFind(path);
  return found != map.constEnd() && !found->deleted;
}

// The NAS paths that may drive a local write (no "..", no absolute path, no empty or
// "." segment, no pull's temporary name).
IndexMap plainPathsOf(const IndexMap& entries) {
  IndexMap plain;
  plain.reserve(entries.size());
  for (auto it = entries.cbegin(); it != entries.cend(); ++it)
    if (isPlainSyncPath(it.key())) plain.insert(it.key(), it.value());
  return plain;
}

// What a pull leaves in the baseline: the NAS's version, checksum and time with the
// local file's size and time.
LocalIndexEntry pulledEntry(const LocalIndexEntry& nas, const LocalFileStatus& local) {
  // The local size and time are what the next scan compares, so the pulled file is found unchanged
  // and not hashed again. The NAS's own time may differ and is kept apart in nasMtime.
  LocalIndexEntry entry;
  entry.path = nas.path;
  entry.version = nas.version;
  entry.checksum = nas.checksum;
  entry.size = local.size;
  entry.mtime = local.mtime;
  entry.deleted = false;
  entry.nasMtime = nas.mtime;
  return entry;
}

std::optional<LocalFileStatus> statusOf(const IndexMap& local, const QString& path) {
  const auto found = local.constFind(path);
  if (found == local.constEnd()) return std::nullopt;
  return LocalFileStatus{found->size, found->mtime};
}

}  // namespace

// The timer source is needed at once for passTimer_, so deps.timers must be set. The two factories
// are optional and default to the disk indexer and the real watcher.
FolderSyncAgent::FolderSyncAgent(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), passTimer_(*deps_.timers) {
  if (!deps_.makeIndexer) deps_.makeIndexer = [] { return std::make_unique<LocalIndexer>(); };
  if (!deps_.makeWatcher) {
    // Copied out so that the factory captures the timer source and not this agent.
    TimerSource* timers = deps_.timers;
    deps_.makeWatcher = [timers](const QString&, const QString& root) {
      return std::make_unique<LocalFileWatcher>(root, *timers, nullptr);
    };
  }
}

FolderSyncAgent::~FolderSyncAgent() {
  stop();
  // Waiters for a slot or a pass of this agent unwind now, not at some later turn.
  QList<std::shared_ptr<Pending<>>> waiting = std::exchange(slotWaiters_, {});
  // Both containers are emptied before a waiter resumes, so code that runs on resuming finds no
  // half-walked list. OwnerGone is what runSerialized and adoptConflictWinner rethrow at once,
  // without touching the agent's members again.
  for (const InFlight& running : std::exchange(inFlight_, {})) waiting.append(running.done);
  for (const auto& waiter : waiting) {
    waiter->fail(std::make_exception_ptr(OwnerGone{}));
    waiter->resumeNow();
  }
}

// An unset provider and a null answer become the same exception, so callers need no null test.
// They hold the result in a local across their awaits, which keeps the object alive if the
// provider switches to another one meanwhile.
std::shared_ptr<SyncRepository> FolderSyncAgent::repository() const {
  std::shared_ptr<SyncRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

std::shared_ptr<SyncTransfer> FolderSyncAgent::transfer() const {
  std::shared_ptr<SyncTransfer> transfer = deps_.transfer ? deps_.transfer() : nullptr;
  if (!transfer)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return transfer;
}

// Made on first use. The pass hands this set to the transfer and onWatcherBatch consumes from it,
// so both must get the same object; sharing it keeps it alive for a transfer still under way.
std::shared_ptr<SelfWriteSet> FolderSyncAgent::selfWriteSet(const QString& pairId) {
  std::shared_ptr<SelfWriteSet>& set = selfWrites_[pairId];
  if (!set) set = std::make_shared<SelfWriteSet>();
  return set;
}

std::optional<SyncPair> FolderSyncAgent::pairNamed(const QList<SyncPair>& pairs, const QString& id) const {
  for (const SyncPair& pair : pairs)
    if (pair.id == id) return pair;
  return std::nullopt;
}

// Lifecycle and watchers

void FolderSyncAgent::start() {
  if (started_) return;
  started_ = true;
  passTimer_.startPeriodic(kPassPeriodMs, [this, life = scope_.life()] {
    if (life) scope_.start(periodicSyncAll());
  });
  // Sets up the watchers from the store without starting a pass.
  scope_.start(reconcileFromStore());
}

void FolderSyncAgent::stop() {
  // Cleared first: a reconcile still waiting for the store then finds it false and creates no
  // watchers after the stop. A pass already running is not ended here.
  started_ = false;
  passTimer_.stop();
  for (auto& [id, watch] : watchers_) {
    disconnect(watch.link);
    watch.watcher->dispose();
  }
  watchers_.clear();
}

QCoro::Task<void> FolderSyncAgent::reconcileFromStore() {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  reconcileWatchers(pairs);
}

void FolderSyncAgent::reconcileWatchers(const QList<SyncPair>& pairs) {
  if (!started_) return;
  QSet<QString> ids;
  for (const SyncPair& pair : pairs) ids.insert(pair.id);
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    if (ids.contains(it->first)) {
      ++it;
      continue;
    }
    // Disconnected before it is disposed of, so closing the watcher cannot deliver one more batch
    // for a pair that is gone.
    disconnect(it->second.link);
    it->second.watcher->dispose();
    it = watchers_.erase(it);
  }
  for (const SyncPair& pair : pairs) {
    if (watchers_.count(pair.id)) continue;  // a root that changed keeps its watcher
    Watch watch;
    watch.watcher = deps_.makeWatcher(pair.id, pair.localRoot);
    // Nothing is stored for a pair without a watcher, so the next reconcile tries again; until
    // then the periodic passes cover it.
    if (!watch.watcher) continue;
    const QString id = pair.id;
    watch.link = connect(watch.watcher.get(), &LocalFileWatcher::changes, this,
                         [this, id](const QList<WatchedChange>& batch) { onWatcherBatch(id, batch); });
    watchers_.emplace(id, std::move(watch));
  }
}

void FolderSyncAgent::onWatcherBatch(const QString& pairId, const QList<WatchedChange>& batch) {
  std::shared_ptr<SelfWriteSet> writes = selfWriteSet(pairId);
  for (const WatchedChange& change : batch) {
    // A change without size or time cannot be matched and counts as foreign. The first foreign
    // change settles the batch, since one pass looks at the whole pair.
    const bool echo = change.size && change.mtime && writes->consume(change.path, *change.size, *change.mtime);
    if (!echo) {
      triggerPass(pairId, false);
      return;
    }
  }
}

QCoro::Task<void> FolderSyncAgent::periodicSyncAll() {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  reconcileWatchers(pairs);
  QList<std::shared_ptr<Pending<>>> passes;
  // Not forced, so a pair waiting out its retry delay is left alone.
  for (const SyncPair& pair : pairs) passes.append(triggerPass(pair.id, false));
  co_await scope_(awaitAll(std::move(passes)));
}

// Every pass's end; the first failure after all have ended.
QCoro::Task<void> FolderSyncAgent::awaitAll(QList<std::shared_ptr<Pending<>>> passes) {
  std::exception_ptr first;
  for (const auto& pass : passes) {
    try {
      // The passes were started by triggerPass, so awaiting them in list order does not make them
      // run one after another.
      co_await *pass;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Requests and their serialisation

std::shared_ptr<Pending<>> FolderSyncAgent::triggerPass(const QString& pairId, bool forced) {
  const auto running = inFlight_.constFind(pairId);
  if (running != inFlight_.constEnd()) {
    // While a pass runs, a request just leaves a mark that runSerialized reads afterwards: ten
    // requests during one pass lead to one more pass, not ten. The caller gets the running
    // sequence's end, which comes after that rerun.
    rerun_.insert(pairId);
    if (forced) forcedRerun_.insert(pairId);
    return running->done;
  }
  auto done = Pending<>::create();
  // Registered before it starts: a sequence may end before start() returns.
  inFlight_.insert(pairId, InFlight{done, false});
  scope_.start(runSerialized(pairId, forced, done));
  return done;
}

// Waiters are served in order of arrival. After the wait freeSlots_ is not lowered, because
// releaseSlot did not raise it: with no slot free and B waiting, A's release lets B run and the
// count stays 0.
QCoro::Task<void> FolderSyncAgent::acquireSlot() {
  if (freeSlots_ > 0) {
    --freeSlots_;
    co_return;
  }
  auto turn = Pending<>::create();
  slotWaiters_.append(turn);
  co_await scope_(*turn);
}

void FolderSyncAgent::releaseSlot() {
  if (!slotWaiters_.isEmpty()) {
    slotWaiters_.takeFirst()->set();  // the slot passes straight to the first waiter
    return;
  }
  ++freeSlots_;
}

QCoro::Task<void> FolderSyncAgent::runSerialized(QString pairId, bool forced, std::shared_ptr<Pending<>> done) {
  co_await acquireSlot();
  std::exception_ptr failure;
  bool first = true;
  try {
    for (;;) {
      // The marks are taken away before the pass and not after it, so a request that comes in
      // during the pass survives and causes another round.
      rerun_.remove(pairId);
      const bool wasForcedRerun = forcedRerun_.remove(pairId);
      // The caller's forced flag holds for the first round. A rerun is forced if a forced request
      // arrived meanwhile, so a watcher event during a forced pass gives an ordinary rerun that
      // respects the retry delay.
      const bool force = (first && forced) || wasForcedRerun;
      first = false;
      co_await runPassForPair(pairId, force);
      if (!rerun_.contains(pairId)) break;
    }
  } catch (const OwnerGone&) {
    // The agent may be destroyed by now: the slot and the maps must not be touched, and the
    // destructor has already dealt with the waiters.
    throw;
  } catch (...) {
    failure = std::current_exception();  // passed on below, after the slot is free
  }
  releaseSlot();
  // Removed before done is settled, so a waiter that resumes and asks for a pass starts a new
  // sequence and does not join the one that has just ended.
  inFlight_.remove(pairId);
  if (failure)
    done->fail(failure);
  else
    done->set();
}

QCoro::Task<void> FolderSyncAgent::runPassForPair(QString pairId, bool forced) {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  const std::optional<SyncPair> found = pairNamed(pairs, pairId);
  // A terminal pair is turned away even when the pass is forced.
  if (!found || found->terminal) co_return;
  const SyncPair pair = *found;
  // The stored state seeds the flag once; from then on the value in memory decides. That lets
  // pause() take effect before its state is stored, and resume() win over a stored state that
  // still says paused.
  if (!paused_.contains(pairId)) paused_.insert(pairId, pair.state == SyncPairState::paused);
  if (paused_.value(pairId)) co_return;
  const std::optional<QString> device = deps_.nasDeviceId ? deps_.nasDeviceId() : std::nullopt;
  // Compared when both ids are known; an unknown id on either side does not hold the pair back.
  if (device && !device->isEmpty() && !pair.nasDeviceId.isEmpty() && *device != pair.nasDeviceId) {
    // The pair already says so, and storing it again at each period would be needless writing.
    if (pair.state == SyncPairState::idle && pair.note == kDifferentNasNote && !pair.error) co_return;
    PersistOptions options;
    options.note = kDifferentNasNote;
    // Stored as idle with a note and not as an error, so no failure is counted and syncing goes on
    // without delay once the right NAS is back.
    co_await persist(pair, SyncPairState::idle, options);
    co_return;
  }
  // After a second failure in a row, unforced requests return here for the next 300,000 ms; a
  // forced one passes.
  if (!forced) {
    const auto next = nextAllowedMs_.constFind(pairId);
    if (next != nextAllowedMs_.constEnd() && *next > deps_.timers->monotonicMs()) co_return;
  }
  // The text is carried out of the handler because C++ does not allow co_await inside a catch
  // block. The same pattern recurs in the pass below.
  std::optional<QString> unexpected;
  try {
    co_await runPassBody(pair);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    unexpected = QStringLiteral("Unexpected sync error: ") + syncErrorText(std::current_exception());
  }
  if (!unexpected) co_return;
  // The pair as the pass left it in the store.
  const QList<SyncPair> now = co_await scope_(deps_.store->pairs());
  // If the pair was removed meanwhile, the old copy serves to finish the call and persist() then
  // leaves the store alone.
  const SyncPair latest = pairNamed(now, pairId).value_or(pair);
  const Failure failure{*unexpected, false};
  co_await fail(latest, failure);
}

// Storing the outcome

QCoro::Task<SyncPair> FolderSyncAgent::fail(SyncPair pair, Failure failure) {
  // A terminal failure needs no delay, as the flag itself stops further passes. Dropping the count
  // also means that, after retryTerminal(), the delays begin at one minute again.
  if (failure.terminal) {
    failureCounts_.remove(pair.id);
    nextAllowedMs_.remove(pair.id);
  } else {
    // The count starts from 0 for a new id, so the first failure gives 1. The due time is on the
    // monotonic clock, which a change of the system time does not move.
    const int count = ++failureCounts_[pair.id];
    nextAllowedMs_.insert(pair.id, deps_.timers->monotonicMs() + retryDelayMs(count));
  }
  PersistOptions options;
  options.error = failure.message;
  options.terminal = failure.terminal;
  SyncPair stored = co_await persist(std::move(pair), SyncPairState::error, options);
  co_return stored;
}

QCoro::Task<SyncPair> FolderSyncAgent::persist(SyncPair pair, SyncPairState state, PersistOptions options) {
  SyncPair next = std::move(pair);
  // State, error and note are replaced in full, so an option left unset clears the old text. The
  // fields below keep their stored value unless an option is given.
  next.state = state;
  next.error = options.error;
  next.note = options.note;
  if (options.conflictCount) next.conflictCount = *options.conflictCount;
  if (options.terminal) next.terminal = *options.terminal;
  if (options.lastRestoreEpoch) next.lastRestoreEpoch = *options.lastRestoreEpoch;
  if (options.bumpLastPassAt) next.lastPassAt = CardTime::local(deps_.timers->now());
  // A pair removed while a pass ran stays removed.
  const bool kept = co_await isStored(next.id);
  // The updated pair is still returned, so the caller can go on with it although nothing was
  // stored.
  if (!kept) co_return next;
  co_await scope_(deps_.store->put(next));
  co_await scope_(deps_.store->flush());
  co_return next;
}

QCoro::Task<bool> FolderSyncAgent::isStored(QString pairId) {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  co_return pairNamed(pairs, pairId).has_value();
}

QCoro::Task<void> FolderSyncAgent::storeBaseline(QString pairId, Baseline baseline) {
  // Looked up again for the same reason as in persist(): a late write would bring back the
  // baseline of a removed pair.
  const bool kept = co_await isStored(pairId);
  if (kept) co_await scope_(deps_.store->putBaseline(std::move(pairId), std::move(baseline)));
}

// The pass

QCoro::Task<void> FolderSyncAgent::runPassBody(SyncPair pair) {
  const QString id = pair.id;
  const PersistOptions cleared;
  // Clears the last error and note while the pass runs. From here on current is the copy to store
  // from, since persist() writes the whole pair.
  SyncPair current = co_await persist(pair, SyncPairState::syncing, cleared);
  std::shared_ptr<SelfWriteSet> writes = selfWriteSet(id);
  const Baseline stored = co_await scope_(deps_.store->baseline(id));

  // 3, 4: the local folder.
  std::unique_ptr<LocalIndexer> indexer = deps_.makeIndexer();
  IndexMap local;
  std::optional<Failure> failure;
  try {
    IndexMap scanned = co_await scope_(indexer->scan(current.localRoot, stored));
    local = std::move(scanned);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = Failure{
        QStringLiteral("Could not read the local sync folder: ") + syncErrorText(std::current_exception()), false};
  }
  if (failure) {
    co_await fail(current, *failure);
    co_return;
  }
  const QStringList skipNotes = indexer->skipNotes();
  const QSet<QString> skipped = indexer->skippedPaths();
  // A root that is not there scans as empty without an error. With a known baseline the diff would
  // read this as a deletion of the whole folder and carry it to the NAS. A new pair with an empty
  // baseline may start from an empty folder.
  if (local.isEmpty() && !stored.isEmpty()) {
    const Failure empty{QStringLiteral("The local sync folder looked empty, so this pass was skipped to avoid "
                                       "deleting files by mistake. Check that the folder is still connected."),
                        false};
    co_await fail(current, empty);
    co_return;
  }

  // 5: the NAS index, without paths that could reach outside the root.
  SyncIndexResult nasIndex;
  try {
    std::shared_ptr<SyncRepository> repo = repository();
    SyncIndexResult read = co_await scope_(repo->indexWithEpoch(current.syncFolderId));
    nasIndex = std::move(read);
  } catch (const ApiException& e) {
    // Lost permission will not come back by waiting, so it is terminal; other failures to reach
    // the NAS are tried again after the delay.
    if (isPermissionCode(e.code()))
      failure = Failure{QStringLiteral("This device no longer has permission to sync this folder. Ask the folder "
                                       "owner to restore access."),
                        true};
    else
      failure = Failure{QStringLiteral("Could not reach the NAS to check its files: ") + e.toString(), false};
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = Failure{
        QStringLiteral("Could not reach the NAS to check its files: ") + syncErrorText(std::current_exception()),
        false};
  }
  if (failure) {
    co_await fail(current, *failure);
    co_return;
  }
  IndexMap nas = plainPathsOf(nasIndex.entries);

  // 6, 7: the baseline of the diff, with skipped paths the baseline knows masked.
  const bool epochIsNew = nasIndex.restoreEpoch != current.lastRestoreEpoch;
  // With another restore epoch the old baseline no longer describes the NAS, so the diff starts
  // from none. The emptied baseline is stored first and the new epoch last: a pass cut short in
  // between finds the epoch new again and repeats this step.
  if (epochIsNew) {
    const Baseline none;
    co_await storeBaseline(id, none);
  }
  Baseline diffBase = epochIsNew ? Baseline() : stored;
  // A skipped path is missing from the scan although it exists. Say the baseline and the NAS know
  // a.txt and it cannot be read today: unmasked, it would look deleted locally and be deleted on
  // the NAS. Taking it out of all three maps leaves it out of the diff.
  QSet<QString> masked;
  for (const QString& path : skipped)
    if (stored.contains(path)) masked.insert(path);
  for (const QString& path : masked) {
    local.remove(path);
    nas.remove(path);
    diffBase.remove(path);
  }

  // 8, 9: the diff, and the baseline it works on.
  const DiffResult diff = threeWayDiff(local, nas, diffBase);
  // Paths the diff gave work to. Their baseline entry is due once the transfer has succeeded, so
  // they are kept out of the loop below.
  QSet<QString> planned;
  for (const SyncChange& change : diff.pushes) planned.insert(change.path);
  for (const SyncChange& change : diff.pulls) planned.insert(change.path);
  for (const QString& path : diff.conflicts) planned.insert(path);
  // Built from the full stored baseline and not from diffBase, so the entries of masked paths are
  // still there when it is stored.
  Baseline working = epochIsNew ? Baseline() : stored;
  // Paths equal on both sides get their local entry when the baseline has none (after
  // a restore every such path): a later deletion on either side then reaches the other.
  bool added = false;
  for (auto it = local.cbegin(); it != local.cend(); ++it) {
    if (!present(nas, it.key()) || planned.contains(it.key()) || working.contains(it.key())) continue;
    working.insert(it.key(), it.value());
    added = true;
  }
  if (epochIsNew) {
    // The fresh baseline lacks the masked paths, so they are put back; without their entries the
    // next pass could no longer mask them.
    for (const QString& path : masked) working.insert(path, stored.value(path));
    co_await storeBaseline(id, working);
    PersistOptions options;
    options.lastRestoreEpoch = nasIndex.restoreEpoch;
    // The result must replace current: a later persist() writes the whole pair and would otherwise
    // bring the old epoch back.
    current = co_await persist(current, SyncPairState::syncing, options);
  } else if (added) {
    co_await storeBaseline(id, working);
  }

  // 10: conflicts become transfers.
  QList<SyncChange> pushes = diff.pushes;
  QList<SyncChange> pulls = diff.pulls;
  for (const QString& path : diff.conflicts) {
    // The local file goes to the NAS if there is one, as an add when the NAS has no live entry of
    // that path. With no local file the NAS content is fetched, and with neither side present
    // nothing is left to move.
    if (local.contains(path)) {
      pushes.append(
          SyncChange{path, present(nas, path) ? ChangeKind::modify : ChangeKind::add, local.value(path).mtime});
    } else if (present(nas, path)) {
      pulls.append(SyncChange{path, ChangeKind::modify, nas.value(path).mtime});
    }
  }

  // 11: the delete guard.
  qint64 deletes = 0;
  for (const SyncChange& change : diff.pushes)
    if (change.kind == ChangeKind::delete_) ++deletes;
  for (const SyncChange& change : diff.pulls)
    if (change.kind == ChangeKind::delete_) ++deletes;
  // Counts the baseline the pass works on, including the entries just added for equal paths.
  qint64 known = 0;
  for (const LocalIndexEntry& entry : working)
    if (!entry.deleted) ++known;
  // Stops at more than half, in whole numbers: of 10 known files, 5 deletions give 500 > 500 and
  // pass, while 6 give 600 > 500 and stop. With no known file there is no share to compare.
  if (known > 0 && deletes * 100 > known * 50) {
    const Failure unsafe{QStringLiteral("This pass would delete ") + QString::number(deletes) + QStringLiteral(" of ") +
                             QString::number(known) +
                             QStringLiteral(" known files, which looked unsafe, so it was skipped for safety. Check "
                                            "that the local folder is mounted correctly."),
                         false};
    co_await fail(current, unsafe);
    co_return;
  }

  // 12-14: pushes, then pulls; the baseline is stored after every file.
  Baseline copy = working;
  QStringList missing;
  // Taken after the conflicts were added, since the position in the joined list is what tells a
  // push from a pull below.
  const qsizetype pushCount = pushes.size();
  const QList<SyncChange> changes = pushes + pulls;
  // The first failure ends the loop, but files finished before it are already in the stored
  // baseline. If the third of five changes fails, the next pass has the first two behind it.
  for (qsizetype i = 0; i < changes.size(); ++i) {
    const SyncChange& change = changes[i];
    const bool isPush = i < pushCount;
    // A pair removed meanwhile is synced no further.
    const bool kept = co_await isStored(id);
    if (!kept) co_return;
    // A pause takes effect between files: the transfer under way ends and its baseline is stored,
    // then the pass stops without an error or a retry delay.
    if (paused_.value(id)) {
      co_await persist(current, SyncPairState::paused, cleared);
      co_return;
    }
    // Turned off where the file was not dealt with, so its old baseline entry stays and the next
    // diff meets the path again.
    bool store = true;
    try {
      if (isPush) {
        std::shared_ptr<SyncTransfer> move = transfer();
        const QString file = joinSyncPath(current.localRoot, change.path);
        co_await scope_(move->pushChange(current, change, file));
        // The entry comes from the scan, not from the disk as it is now. An edit made since the
        // scan thus differs from the baseline in size or time, and the next pass picks it up.
        if (change.kind == ChangeKind::delete_)
          copy.remove(change.path);
        else if (local.contains(change.path))
          copy.insert(change.path, local.value(change.path));
      } else if (change.kind == ChangeKind::delete_) {
        // Only a file as the baseline knows it goes; a local change since keeps it.
        const QString target = safeSyncTarget(current.localRoot, change.path, false);
        const std::optional<LocalFileStatus> status = localFileStatus(target);
        const auto base = copy.constFind(change.path);
        // Already gone locally, so both sides agree and just the baseline entry has to go.
        if (!status) {
          copy.remove(change.path);
        } else if (base != copy.constEnd() && base->size == status->size && base->mtime == status->mtime) {
          deleteInsideLarkspenRoot(target, canonicalSyncRoot(current.localRoot));
          copy.remove(change.path);
        } else {
          store = false;
        }
      } else {
        std::optional<QString> fileId = co_await resolveNasFileId(current, change.path);
        const auto nasEntry = nas.constFind(change.path);
        // A file that the index or the folders do not show is put aside and the other changes go
        // on; the pass reports it at the end.
        if (!fileId || nasEntry == nas.constEnd()) {
          missing.append(change.path);
          store = false;
        } else {
          const LocalIndexEntry remote = *nasEntry;
          std::shared_ptr<SyncTransfer> move = transfer();
          NasPullEntry pull{*fileId, change.path, remote.checksum};
          // The status from the scan, none for a file that was not there, tells the transfer which
          // local state this pull was decided on.
          const std::optional<LocalFileStatus> seen = statusOf(local, change.path);
          co_await scope_(move->pullChange(current, pull, writes, seen));
          const std::optional<LocalFileStatus> written = localFileStatus(joinSyncPath(current.localRoot, change.path));
          if (!written) throw FileReadError(change.path + QStringLiteral(": the pulled file is gone"));
          copy.insert(change.path, pulledEntry(remote, *written));
        }
      }
    } catch (const SyncPermissionDeniedException& e) {
      failure = Failure{QStringLiteral("Permission denied while syncing ") + quoted(e.path()) +
                            QStringLiteral(". Ask the folder owner to restore access."),
                        true};
    } catch (const ApiException& e) {
      // The same split as for the index: permission is terminal, the rest is tried again.
      if (isPermissionCode(e.code()))
        failure = Failure{QStringLiteral("Permission denied while syncing ") + quoted(change.path) +
                              QStringLiteral(". Ask the folder owner to restore access."),
                          true};
      else
        failure = Failure{
            (isPush ? QStringLiteral("Could not send ") : QStringLiteral("Could not fetch ")) + quoted(change.path) +
                (isPush ? QStringLiteral(" to the NAS: ") : QStringLiteral(" from the NAS: ")) + e.toString(),
            false};
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      failure = Failure{(isPush ? QStringLiteral("Could not send ") : QStringLiteral("Could not fetch ")) +
                            quoted(change.path) +
                            (isPush ? QStringLiteral(" to the NAS: ") : QStringLiteral(" from the NAS: ")) +
                            syncErrorText(std::current_exception()),
                        false};
    }
    if (failure) {
      co_await fail(current, *failure);
      co_return;
    }
    if (store) co_await storeBaseline(id, copy);
  }

  // 15-17: the outcome.
  if (!missing.isEmpty()) {
    // Ends as an error so that the retry delay applies, although the other changes of this pass
    // are done and stored.
    const Failure notFound{QStringLiteral("Could not find ") + QString::number(missing.size()) +
                               QStringLiteral(" file(s) on the NAS yet (e.g. ") + quoted(missing.first()) +
                               QStringLiteral("); will retry."),
                           false};
    co_await fail(current, notFound);
    co_return;
  }
  qint64 conflictCount = 0;
  try {
    std::shared_ptr<SyncRepository> repo = repository();
    const QList<SyncConflict> open = co_await scope_(repo->conflicts(current.syncFolderId));
    conflictCount = open.size();
  } catch (...) {
    // The files are already in step at this point, so a failed count does not spoil the pass; it
    // is taken as 0.
    rethrowIfProgrammingError(kComponent);
    conflictCount = 0;
  }
  // No error is set here, which clears that of an earlier pass.
  PersistOptions options;
  options.conflictCount = conflictCount;
  options.bumpLastPassAt = true;
  if (!skipNotes.isEmpty())
    options.note = QStringLiteral("Skipped ") + QString::number(skipNotes.size()) +
                   QStringLiteral(" item(s) during the scan (e.g. symlinks or unreadable files).");
  const SyncPairState outcome = conflictCount > 0 ? SyncPairState::conflict : SyncPairState::idle;
  co_await persist(current, outcome, options);
  // A pass that got this far ends the row of failures, so the next one waits a minute again.
  failureCounts_.remove(id);
  nextAllowedMs_.remove(id);
}

// Finds the id by walking down the names. For "a/b/c.txt" it lists the pair's folder to find "a",
// lists that to find "b", then searches "c.txt" within "b". A step without a match gives none,
// which the callers report as not found.
QCoro::Task<std::optional<QString>> FolderSyncAgent::resolveNasFileId(SyncPair pair, QString relativePath) {
  std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
  if (!files)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  const QStringList segments = relativePath.split(u'/');
  QString folder = pair.nasFolderId;
  // Stops before the last segment, so a file directly in the pair's folder needs no listing.
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    const FileListPage page = co_await scope_(files->list(folder, 0));
    std::optional<QString> next;
    for (const FileEntry& entry : page.files) {
      if (entry.isFolder() && entry.name == segments[i]) {
        next = entry.id;
        break;
      }
    }
    if (!next) co_return std::nullopt;
    folder = *next;
  }
  const QString name = segments.last();
  const std::optional<QString> within = folder;
  const QList<FileEntry> hits = co_await scope_(files->search(name, within));
  // Name and parent are compared again: a hit deeper down, or with a merely similar name, would be
  // another file.
  for (const FileEntry& hit : hits)
    if (!hit.isFolder() && hit.name == name && hit.parentId == folder) co_return std::optional<QString>(hit.id);
  co_return std::nullopt;
}

// Operations

QCoro::Task<void> FolderSyncAgent::syncNow(std::optional<QString> pairId) {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  reconcileWatchers(pairs);
  QList<std::shared_ptr<Pending<>>> passes;
  if (pairId) {
    // Forced, which passes over the retry delay but not over a pause or a terminal error. An id
    // the store does not know ends without work.
    passes.append(triggerPass(*pairId, true));
  } else {
    for (const SyncPair& pair : pairs) passes.append(triggerPass(pair.id, true));
  }
  co_await scope_(awaitAll(std::move(passes)));
}

QCoro::Task<void> FolderSyncAgent::pause(QString pairId) {
  // Set before the first await, so a running pass sees it at its next file even while the store is
  // still being read.
  paused_.insert(pairId, true);
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  const std::optional<SyncPair> pair = pairNamed(pairs, pairId);
  const PersistOptions cleared;
  if (pair) co_await persist(*pair, SyncPairState::paused, cleared);
}

QCoro::Task<void> FolderSyncAgent::resume(QString pairId) {
  // The stored state may still say paused; this entry keeps runPassForPair from reading it, and
  // the pass then stores its own state.
  paused_.insert(pairId, false);
  co_await syncNow(pairId);
}

QCoro::Task<void> FolderSyncAgent::retryTerminal(QString pairId) {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  const std::optional<SyncPair> pair = pairNamed(pairs, pairId);
  if (!pair) co_return;
  // The flag has to be cleared in the store first, because the pass reads the pair from there and
  // would turn it away again.
  if (pair->terminal) {
    PersistOptions options;
    options.terminal = false;
    co_await persist(*pair, SyncPairState::idle, options);
  }
  co_await syncNow(pairId);
}

QCoro::Task<void> FolderSyncAgent::adoptConflictWinner(QString expectedChecksum, QString path, QString syncFolderId) {
  const QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
  std::optional<SyncPair> found;
  for (const SyncPair& pair : pairs) {
    if (pair.syncFolderId == syncFolderId) {
      found = pair;
      break;
    }
  }
  if (!found) co_return;
  const QString id = found->id;
  // Waits for the pair's pass sequence or another section; their failures are theirs.
  while (inFlight_.contains(id)) {
    // Looked up afresh in a loop: when this coroutine resumes, another sequence may have
    // registered itself for the pair.
    std::shared_ptr<Pending<>> running = inFlight_.value(id).done;
    try {
      co_await scope_(*running);
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  auto done = Pending<>::create();
  // No await lies between the last check and this line, so nothing else can claim the pair first.
  // The entry makes passes hold off while the section changes the baseline.
  inFlight_.insert(id, InFlight{done, true});
  std::exception_ptr error;
  try {
    co_await adoptSection(*found, expectedChecksum, path);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    error = std::current_exception();  // passed on below, once the section is forgotten
  }
  inFlight_.remove(id);
  // Settled as a success even after an error, so those who waited just for the section to end are
  // not given its failure; the caller gets it from the rethrow.
  done->set();
  if (error) std::rethrow_exception(error);
}

QCoro::Task<void> FolderSyncAgent::adoptSection(SyncPair pair, QString expectedChecksum, QString path) {
  Baseline baseline = co_await scope_(deps_.store->baseline(pair.id));
  const auto known = baseline.constFind(path);
  // The winner is already in the baseline, so nothing is fetched. Without an expected checksum
  // this cannot be told, and the content is fetched again.
  if (!expectedChecksum.isEmpty() && known != baseline.constEnd() && known->checksum == expectedChecksum) co_return;
  std::shared_ptr<SyncRepository> repo = repository();
  const IndexMap index = co_await scope_(repo->index(pair.syncFolderId));
  std::optional<QString> fileId;
  // The path comes from the caller, so it must pass the same test as the NAS paths of a pass
  // before it may lead to a local write.
  if (isPlainSyncPath(path) && present(index, path)) {
    std::optional<QString> resolved = co_await resolveNasFileId(pair, path);
    fileId = std::move(resolved);
  }
  if (!fileId)
    throw SyncTransferException(QStringLiteral("Could not find ") + quoted(path) +
                                QStringLiteral(" on the NAS to adopt its winning content."));
  const LocalIndexEntry remote = index.value(path);
  // The local file as it is now: an edit while the winner arrives is kept.
  const std::optional<LocalFileStatus> before = localFileStatus(safeSyncTarget(pair.localRoot, path, true));
  std::shared_ptr<SyncTransfer> move = transfer();
  NasPullEntry pull{*fileId, path, remote.checksum};
  std::shared_ptr<SelfWriteSet> writes = selfWriteSet(pair.id);
  co_await scope_(move->pullChange(pair, pull, writes, before));
  const std::optional<LocalFileStatus> written = localFileStatus(joinSyncPath(pair.localRoot, path));
  if (!written) throw FileReadError(path + QStringLiteral(": the pulled file is gone"));
  // The baseline read at the start is still current, as no pass of the pair ran meanwhile; one
  // entry changes and the map is stored whole.
  baseline.insert(path, pulledEntry(remote, *written));
  co_await storeBaseline(pair.id, baseline);
}

}  // namespace lk
