/*
 * Sends the unsaved offline edits in passes and reports each step as a snapshot. In every pass
 * run() reads the link and the rows in state edited, uploads them one after another, and then ends
 * with a result or sleeps until the next pass. keep(), deleteAnyway() and tryAgain() come from
 * outside: the first two leave a flag, and all three wake a sleeping run. estimator_ and counter_
 * last across passes and feed the snapshots, while the locals of run() hold the back-off and the
 * time waited.
 */
#include "features/offline/offline_save_first.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/utils/pending.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

namespace {

// The size on disk comes first, since an edit may have changed it after the row was stored.
// Without a readable file the row's own size is used.
qint64 currentSize(const OfflineEntry& row) {
  if (row.localPath) {
    if (const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath)) return facts->sizeBytes;
  }
  return row.sizeBytes;
}

// The upload queue's order: the local file's edit time, oldest first.
qint64 editedAtMs(const OfflineEntry& row) {
  if (row.localPath) {
    if (const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath)) return facts->mtimeMs;
  }
  // A row without a readable file counts as the oldest, so it goes to the front of the queue.
  return 0;
}

}  // namespace

void UploadTimeEstimator::recordProgress(qint64 bytes, qint64 elapsedMicros) {
  if (bytes <= 0 || elapsedMicros <= 0) return;
  const double sample = static_cast<double>(bytes) * 1'000'000.0 / static_cast<double>(elapsedMicros);
  // The first sample is taken whole, later ones weigh 0.3. With a rate of 100,000 B/s, a sample of
  // 50,000 B/s gives 0.3 × 50,000 + 0.7 × 100,000 = 85,000 B/s.
  rate_ = rate_ ? kWeight * sample + (1.0 - kWeight) * *rate_ : sample;
}

std::optional<UploadTimeEstimator::Micros> UploadTimeEstimator::remainingMicros(qint64 bytes) const {
  if (!rate_ || !(*rate_ > 0) || bytes <= 0) return std::nullopt;
  const double t = std::round(static_cast<double>(bytes) / *rate_ * 1'000'000.0);
  return Micros{static_cast<qint64>(std::llround(kLowFactor * t)), static_cast<qint64>(std::llround(kHighFactor * t))};
}

std::optional<UploadEtaRange> UploadTimeEstimator::estimateRemaining(qint64 bytes) const {
  const std::optional<Micros> micros = remainingMicros(bytes);
  if (!micros) return std::nullopt;
  // Adding 500 rounds to the nearest millisecond: 642,857 µs becomes 643 ms, where plain division
  // would give 642.
  const auto ms = [](qint64 us) { return std::chrono::milliseconds((us + 500) / 1000); };
  return UploadEtaRange{ms(micros->low), ms(micros->high)};
}

OfflineSaveFirstOrchestrator::OfflineSaveFirstOrchestrator(LinkReader link, OfflineStore& store,
                                                           OfflineUploadService& service, TimerSource& timers,
                                                           SaveFirstConfig config)
    : link_(std::move(link)), store_(store), service_(service), timers_(timers), config_(std::move(config)) {}

OfflineSaveFirstOrchestrator::~OfflineSaveFirstOrchestrator() {
  if (timer_) timers_.cancel(timer_);
  // The sleeping run resumes on a later turn and ends there (its scope is gone).
  if (waker_) waker_->set();
}

void OfflineSaveFirstOrchestrator::keep() {
  // The flag must be set before the wake, so that the resumed run finds the answer at its next
  // check.
  keepRequested_ = true;
  wake();
}

void OfflineSaveFirstOrchestrator::deleteAnyway() {
  deleteRequested_ = true;
  wake();
}

// With no flag set, a sleeping run just goes on to another pass. A back-off delay cut short this
// way still counts in full toward giving up, because waitedMs is raised before the sleep.
void OfflineSaveFirstOrchestrator::tryAgain() { wake(); }

void OfflineSaveFirstOrchestrator::wake() {
  // Outside a sleep there is no waker and nothing is remembered, so tryAgain() has no effect then,
  // while the flags of the other two still do.
  if (waker_) waker_->set();
}

std::optional<SaveFirstResult> OfflineSaveFirstOrchestrator::requested() const {
  // Keep wins when both flags are set, so the data is not given up on mixed answers.
  if (keepRequested_) return SaveFirstResult::keep;
  if (deleteRequested_) return SaveFirstResult::deleteAnyway;
  return std::nullopt;
}

void OfflineSaveFirstOrchestrator::emitPhase(SaveFirstPhase phase) {
  if (!onSnapshot_) return;
  SaveFirstSnapshot snapshot;
  snapshot.phase = phase;
  snapshot.progress = counter_;
  snapshot.eta = estimator_.estimateRemaining(counter_.bytesRemaining);
  onSnapshot_(snapshot);
}

QCoro::Task<bool> OfflineSaveFirstOrchestrator::online() {
  const ClientLink link = co_await scope_(link_());
  co_return link != ClientLink::none;
}

QCoro::Task<void> OfflineSaveFirstOrchestrator::sleep(std::optional<qint64> delayMs) {
  // The local pointer and the timer's copy keep the waker alive even if the orchestrator, and
  // waker_ with it, goes away during the sleep.
  auto waker = Pending<void>::create();
  waker_ = waker;
  if (delayMs) timer_ = timers_.schedule(*delayMs, [waker] { waker->set(); });
  co_await scope_(*waker);
  // A button may have ended the sleep early, with the timer still armed.
  if (timer_) timers_.cancel(timer_);
  timer_ = 0;
  waker_.reset();
}

// Rows still marked uploading from an interrupted run go back to edited; workList() takes only
// that state and would pass them by.
QCoro::Task<void> OfflineSaveFirstOrchestrator::recoverInterrupted() {
  const QList<OfflineEntry> rows = co_await scope_(store_.entries());
  bool changed = false;
  for (const OfflineEntry& row : rows) {
    if (row.localState != OfflineLocalState::uploading) continue;
    OfflineEntryChanges edited;
    edited.localState = OfflineLocalState::edited;
    OfflineEntry next = row.copyWith(edited);
    co_await scope_(store_.putEntry(std::move(next)));
    changed = true;
  }
  if (changed) co_await scope_(store_.flush());
}

QCoro::Task<QList<OfflineEntry>> OfflineSaveFirstOrchestrator::workList() {
  const QList<OfflineEntry> rows = co_await scope_(store_.entries());
  QList<std::pair<qint64, OfflineEntry>> timed;
  for (const OfflineEntry& row : rows)
    if (row.localState == OfflineLocalState::edited) timed.append({editedAtMs(row), row});
  // Edit times were read once per row beforehand, so the comparisons agree with each other even if
  // a file changes meanwhile. Equal times keep the store's order.
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<OfflineEntry> work;
  for (const auto& each : timed) work.append(each.second);
  co_return work;
}

// Called when no row is in state edited. Without a conflict the run is done; otherwise it sleeps
// with no timer, and an empty result (after tryAgain) sends run() round to look at the rows again.
QCoro::Task<std::optional<SaveFirstResult>> OfflineSaveFirstOrchestrator::nothingUploadable() {
  const QList<OfflineEntry> rows = co_await scope_(store_.entries());
  const bool conflicted = std::any_of(rows.cbegin(), rows.cend(), [](const OfflineEntry& row) {
    return row.localState == OfflineLocalState::conflicted;
  });
  if (!conflicted) co_return SaveFirstResult::allClean;
  emitPhase(SaveFirstPhase::blockedByConflict);
  co_await sleep(std::nullopt);
  co_return requested();
}

QCoro::Task<void> OfflineSaveFirstOrchestrator::upload(OfflineEntry row, bool linkOnline, bool* uploaded) {
  const qint64 started = timers_.monotonicMs();
  qint64 lastMs = started;
  qint64 lastSent = 0;
  const SaveFirstPhase phase = linkOnline ? SaveFirstPhase::draining : SaveFirstPhase::waitingConnection;
  OfflineUploadService::Progress progress = [this, &lastMs, &lastSent, phase](qint64 sent, qint64) {
    const qint64 now = timers_.monotonicMs();
    // Only growth is sampled, over the time since the last growth, so a repeated or lower figure
    // leaves the rate alone.
    if (sent > lastSent) {
      estimator_.recordProgress(sent - lastSent, (now - lastMs) * 1000);
      lastSent = sent;
      lastMs = now;
    }
    emitPhase(phase);
  };
  QCoro::Task<UploadOutcome> attempt = service_.attemptUpload(row, 0, std::move(progress));
  const UploadOutcome outcome = co_await scope_(std::move(attempt));
  const qint64 elapsedMs = timers_.monotonicMs() - started;
  if (outcome != UploadOutcome::uploaded) co_return;
  const qint64 sent = currentSize(row);
  estimator_.recordProgress(sent, elapsedMs * 1000);
  counter_.filesDone += 1;
  // The file may have grown since the pass was counted: with 10 bytes remaining and 14 sent, the
  // result is 0 and not -4.
  counter_.bytesRemaining = std::max<qint64>(0, counter_.bytesRemaining - sent);
  emitPhase(phase);
  *uploaded = true;
}

QCoro::Task<SaveFirstResult> OfflineSaveFirstOrchestrator::run(DirtyPreflightResult scan, SnapshotCallback onSnapshot) {
  onSnapshot_ = std::move(onSnapshot);
  co_await recoverInterrupted();
  counter_ = UploadProgressCounter{scan.count, scan.totalBytes, 0, scan.totalBytes};
  qint64 waitedMs = 0;
  int retry = 0;
  bool wasOffline = false;
  for (;;) {
    if (const std::optional<SaveFirstResult> asked = requested()) co_return *asked;
    const bool linkOnline = co_await online();
    emitPhase(linkOnline ? SaveFirstPhase::draining : SaveFirstPhase::waitingConnection);
    const QList<OfflineEntry> work = co_await workList();
    if (work.isEmpty()) {
      const std::optional<SaveFirstResult> result = co_await nothingUploadable();
      if (result) co_return *result;
      continue;
    }
    // The counter follows what is left now: rows may have come or gone, or grown.
    qint64 current = 0;
    for (const OfflineEntry& row : work) current += currentSize(row);
    const int files = counter_.filesDone + static_cast<int>(work.size());
    // The bytes already done plus what is on disk now. With a total of 100, 60 remaining and 80
    // found, 40 are done and the new total is 120.
    const qint64 bytes = counter_.bytesTotal + current - counter_.bytesRemaining;
    if (files != counter_.filesTotal || bytes != counter_.bytesTotal)
      counter_ = UploadProgressCounter{files, bytes, counter_.filesDone, current};

    bool progressed = false;
    for (const OfflineEntry& row : work) {
      if (const std::optional<SaveFirstResult> asked = requested()) co_return *asked;
      bool uploaded = false;
      // The link reading only picks the phase shown: the upload is tried even with no link, and a
      // failed one does not stop the pass.
      co_await upload(row, linkOnline, &uploaded);
      if (uploaded) progressed = true;
      if (const std::optional<SaveFirstResult> asked = requested()) co_return *asked;
    }
    const QList<OfflineEntry> left = co_await workList();
    if (left.isEmpty()) {
      const std::optional<SaveFirstResult> result = co_await nothingUploadable();
      if (result) co_return *result;
      continue;
    }
    const bool nowOnline = co_await online();
    if (progressed || (wasOffline && nowOnline)) retry = 0;
    // Only an upload clears the time waited. A returning link restarts the delays above but not
    // this sum, so a link that comes and goes cannot put off giving up for ever.
    const qint64 base = progressed ? 0 : waitedMs;
    // Tested before the next delay is added. With the defaults the first four waits make 105 s and
    // nine make 1,605 s, still under 1,800 s, so a tenth follows; at 1,905 s the run gives up.
    if (base < config_.giveUpAfterMs) {
      const qint64 delay = retry >= config_.retryDelaysMs.size() ? config_.steadyDelayMs : config_.retryDelaysMs[retry];
      waitedMs = base + delay;
      wasOffline = !nowOnline;
      emitPhase(nowOnline ? SaveFirstPhase::retrying : SaveFirstPhase::waitingConnection);
      co_await sleep(delay);
      retry += 1;
      continue;
    }
    emitPhase(SaveFirstPhase::giveUp);
    // No timer here: only a button ends this sleep. tryAgain() leaves no flag, so both counts
    // restart at zero and a new pass begins.
    co_await sleep(std::nullopt);
    if (const std::optional<SaveFirstResult> asked = requested()) co_return *asked;
    waitedMs = 0;
    retry = 0;
  }
}

}  // namespace lk
