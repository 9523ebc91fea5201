#include "features/sync/sync_pair_store.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/atomic_file.h"
#include "core/utils/detached.h"
#include "core/utils/timer_source.h"
#include "features/sync/sync_store_files.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sync");
const QString kBaselinePrefix = QStringLiteral("sync_baseline-");
const QString kBaselineSuffix = QStringLiteral(".json");

void failAndResume(const std::shared_ptr<Pending<>>& pending) {
  if (!pending) return;
  pending->fail(std::make_exception_ptr(OwnerGone{}));
  pending->resumeNow();
}

}  // namespace

// Holds a file's slot for one operation; the next waiter goes when it is released.
class FileSyncPairStore::SlotHold {
public:
  explicit SlotHold(std::shared_ptr<FileSlot> slot) : slot_(std::move(slot)) {}
  ~SlotHold() {
    slot_->busy = false;
    std::shared_ptr<Pending<>> idle = std::exchange(slot_->idle, nullptr);
    if (idle) idle->set();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

private:
  std::shared_ptr<FileSlot> slot_;
};

FileSyncPairStore::FileSyncPairStore(Deps deps) : deps_(std::move(deps)) {}

FileSyncPairStore::~FileSyncPairStore() {
  // Whoever waits for a read or a file of this store unwinds now.
  failAndResume(std::exchange(loading_, nullptr));
  for (const std::shared_ptr<Pending<>>& read : std::exchange(baselineReads_, {})) failAndResume(read);
  for (const std::shared_ptr<FileSlot>& slot : std::as_const(slots_)) failAndResume(slot->idle);
}

QString FileSyncPairStore::pairsPath() const { return deps_.folder + QStringLiteral("/sync_pairs.json"); }

QString FileSyncPairStore::baselinePath(const QString& pairId) const {
  // The id comes from the pairs file: it must not lead the name out of the folder.
  if (pairId.contains(u'/') || pairId.contains(QChar(0))) return QString();
  return deps_.folder + u'/' + kBaselinePrefix + pairId + kBaselineSuffix;
}

void FileSyncPairStore::debug(const QString& line) const {
  if (deps_.debug) {
    deps_.debug(line);
    return;
  }
  qDebug().noquote() << line;
}

std::shared_ptr<FileSyncPairStore::FileSlot> FileSyncPairStore::slotFor(const QString& path) {
  std::shared_ptr<FileSlot>& slot = slots_[path];
  if (!slot) slot = std::make_shared<FileSlot>();
  return slot;
}

// --- pairs

QCoro::Task<void> FileSyncPairStore::ensureLoaded() {
  if (loaded_) co_return;
  if (loading_) {
    std::shared_ptr<Pending<>> reading = loading_;
    co_await scope_(*reading);
    co_return;
  }
  std::shared_ptr<Pending<>> mine = Pending<>::create();
  loading_ = mine;
  const TaskScope::Life life = scope_.life();
  try {
    co_await scope_(load());
  } catch (...) {
    // Whatever ended the read (a programming error goes on up), the waiters go on and
    // the next call reads again: no caller may wait for good.
    if (life && loading_ == mine) loading_.reset();
    mine->set();
    throw;
  }
  loaded_ = true;
  loading_.reset();
  mine->set();
}

QCoro::Task<void> FileSyncPairStore::load() {
  const QString path = pairsPath();
  std::optional<QString> failure;
  try {
    auto read = deps_.files->read(path);
    std::optional<QByteArray> bytes = co_await scope_(std::move(read));
    if (bytes) pairs_ = sync_json::decodePairs(*bytes);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = failureMessage(std::current_exception());
  }
  if (!failure) co_return;
  pairs_.clear();
  debug(QStringLiteral("FileSyncPairStore: corrupt or unreadable ") + QFileInfo(path).fileName() +
        QStringLiteral(", treating as empty: ") + *failure);
  // The next write replaces the file: what it held stays readable beside it.
  const QDateTime now = deps_.timers ? deps_.timers->now() : QDateTime::currentDateTimeUtc();
  const QString kept = keepCorruptCopy(path, now);
  if (!kept.isEmpty()) debug(QStringLiteral("FileSyncPairStore: kept the unreadable file as ") + kept);
}

QCoro::Task<QList<SyncPair>> FileSyncPairStore::pairs() {
  co_await ensureLoaded();
  QList<SyncPair> copy = pairs_;
  co_return copy;
}

void FileSyncPairStore::countChange() { ++unwritten_; }

QCoro::Task<void> FileSyncPairStore::put(SyncPair pair) {
  co_await ensureLoaded();
  auto same = std::find_if(pairs_.begin(), pairs_.end(), [&](const SyncPair& p) { return p.id == pair.id; });
  if (same != pairs_.end())
    *same = std::move(pair);
  else
    pairs_.append(std::move(pair));
  countChange();
  if (unwritten_ >= kWriteAfterChanges) co_await writePairs();
}

QCoro::Task<void> FileSyncPairStore::remove(QString pairId) {
  co_await ensureLoaded();
  bool counted = false;
  auto same = std::find_if(pairs_.begin(), pairs_.end(), [&](const SyncPair& p) { return p.id == pairId; });
  if (same != pairs_.end()) {
    pairs_.erase(same);
    countChange();
    counted = true;
  }
  // Forgotten now: a read of it still running keeps its result to itself.
  baselines_.remove(pairId);
  baselineReads_.remove(pairId);
  const QString path = baselinePath(pairId);
  if (!path.isEmpty()) co_await deleteBaselineFile(pairId, path);
  if (counted && unwritten_ >= kWriteAfterChanges) co_await writePairs();
}

QCoro::Task<void> FileSyncPairStore::flush() {
  if (unwritten_ == 0) co_return;
  co_await writePairs();
}

QCoro::Task<void> FileSyncPairStore::clearAll() {
  co_await ensureLoaded();
  QStringList ids;
  for (const SyncPair& pair : std::as_const(pairs_)) ids.append(pair.id);
  for (auto it = baselines_.cbegin(); it != baselines_.cend(); ++it)
    if (!ids.contains(it.key())) ids.append(it.key());
  // Baselines of pairs the file no longer lists (a pairs file that could not be read)
  // belong to the previous user as much as the listed ones.
  auto listing = deps_.files->list(deps_.folder, kBaselinePrefix, kBaselineSuffix);
  const QStringList names = co_await scope_(std::move(listing));
  for (const QString& name : names) {
    const QString id = name.mid(kBaselinePrefix.size(), name.size() - kBaselinePrefix.size() - kBaselineSuffix.size());
    if (!ids.contains(id)) ids.append(id);
  }
  for (const QString& id : std::as_const(ids)) co_await remove(id);
  co_await flush();
}

QCoro::Task<void> FileSyncPairStore::writePairs() {
  // The count of the changes the map being written carries.
  int carried = 0;
  auto encode = [this, &carried]() -> std::optional<QByteArray> {
    carried = unwritten_;
    return sync_json::encodePairs(pairs_);
  };
  const QString path = pairsPath();
  const bool written = co_await writeNewest(slotFor(path), path, std::move(encode));
  // Changes made while the file was written stay counted.
  if (written) unwritten_ = std::max(0, unwritten_ - carried);
}

// --- baselines

QCoro::Task<Baseline> FileSyncPairStore::baseline(QString pairId) {
  co_await ensureBaseline(pairId);
  Baseline copy = baselines_.value(pairId);
  co_return copy;
}

// One read of the file, shared by whoever asks meanwhile. A remove while it runs
// leaves the result unkept: those callers get an empty baseline.
QCoro::Task<void> FileSyncPairStore::ensureBaseline(QString pairId) {
  if (baselines_.contains(pairId)) co_return;
  std::shared_ptr<Pending<>> reading = baselineReads_.value(pairId);
  if (reading) {
    co_await scope_(*reading);
    co_return;
  }
  const QString path = baselinePath(pairId);
  if (path.isEmpty()) {
    baselines_.insert(pairId, Baseline());
    co_return;
  }
  std::shared_ptr<Pending<>> mine = Pending<>::create();
  baselineReads_.insert(pairId, mine);
  const TaskScope::Life life = scope_.life();
  try {
    co_await scope_(readBaseline(pairId, path, mine));
  } catch (...) {
    // As for the pairs: the marker goes whatever ended the read.
    if (life && baselineReads_.value(pairId) == mine) baselineReads_.remove(pairId);
    mine->set();
    throw;
  }
  if (baselineReads_.value(pairId) == mine) baselineReads_.remove(pairId);
  mine->set();
}

QCoro::Task<void> FileSyncPairStore::readBaseline(QString pairId, QString path, std::shared_ptr<Pending<>> marker) {
  std::shared_ptr<FileSlot> slot = slotFor(path);
  co_await acquire(slot);
  SlotHold hold(slot);
  Baseline read;
  std::optional<QString> failure;
  try {
    auto reading = deps_.files->read(path);
    std::optional<QByteArray> bytes = co_await scope_(std::move(reading));
    if (bytes) read = sync_json::decodeBaseline(*bytes);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = failureMessage(std::current_exception());
  }
  if (failure)
    debug(QStringLiteral("FileSyncPairStore: corrupt or unreadable ") + QFileInfo(path).fileName() +
          QStringLiteral(", treating as empty: ") + *failure);
  // A baseline put or a remove meanwhile wins over what the file held.
  if (baselineReads_.value(pairId) == marker && !baselines_.contains(pairId))
    baselines_.insert(pairId, std::move(read));
}

QCoro::Task<void> FileSyncPairStore::putBaseline(QString pairId, Baseline baseline) {
  baselines_.insert(pairId, std::move(baseline));
  const QString path = baselinePath(pairId);
  if (path.isEmpty()) {
    debug(QStringLiteral("FileSyncPairStore: failed to write a baseline: the pair id \"") + pairId +
          QStringLiteral("\" is no file name"));
    co_return;
  }
  co_await writeBaseline(pairId);
}

QCoro::Task<void> FileSyncPairStore::writeBaseline(QString pairId) {
  auto encode = [this, pairId]() -> std::optional<QByteArray> {
    auto it = baselines_.constFind(pairId);
    if (it == baselines_.cend()) return std::nullopt;  // removed meanwhile
    return sync_json::encodeBaseline(*it);
  };
  const QString path = baselinePath(pairId);
  co_await writeNewest(slotFor(path), path, std::move(encode));
}

QCoro::Task<void> FileSyncPairStore::deleteBaselineFile(QString pairId, QString path) {
  Q_UNUSED(pairId);
  std::shared_ptr<FileSlot> slot = slotFor(path);
  co_await acquire(slot);
  SlotHold hold(slot);
  try {
    auto removing = deps_.files->remove(path, deps_.folder);
    co_await scope_(std::move(removing));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    debug(QStringLiteral("FileSyncPairStore: failed to delete ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
          failureMessage(std::current_exception()));
  }
}

// --- one operation of a file at a time

QCoro::Task<void> FileSyncPairStore::acquire(std::shared_ptr<FileSlot> slot) {
  while (slot->busy) {
    std::shared_ptr<Pending<>> idle = slot->idle;
    co_await scope_(*idle);
  }
  slot->busy = true;
  slot->idle = Pending<>::create();
}

QCoro::Task<bool> FileSyncPairStore::writeNewest(std::shared_ptr<FileSlot> slot, QString path,
                                                 std::function<std::optional<QByteArray>()> encode) {
  const quint64 wanted = ++slot->asked;
  co_await acquire(slot);
  SlotHold hold(slot);
  // A write that began after this one was asked for carried its content already.
  if (slot->written >= wanted) co_return true;
  const quint64 covers = slot->asked;
  std::optional<QByteArray> bytes = encode();
  if (!bytes) co_return true;
  bool ok = true;
  try {
    auto writing = deps_.files->write(path, *bytes);
    co_await scope_(std::move(writing));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    debug(QStringLiteral("FileSyncPairStore: failed to write ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
          failureMessage(std::current_exception()));
    ok = false;
  }
  if (ok) slot->written = std::max(slot->written, covers);
  co_return ok;
}

}  // namespace lk
