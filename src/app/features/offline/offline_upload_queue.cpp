/*
 * Sends the edited rows of an offline store to the NAS one after another, oldest local edit first.
 * A drain claims the queue's flag, reads the network link and then runs: interrupted uploads are
 * repaired, the copies are scanned for edits, and the resulting list is sorted and attempted row
 * by row. The set of held rows lives across drains, so a refusal in one drain changes what the
 * next automatic one tries.
 */
#include "features/offline/offline_upload_queue.h"

#include <QDebug>

#include <algorithm>

#include "features/offline/dirty_detector.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

namespace {

// Ties the flag to the coroutine frame, so an early co_return, an exception or a destroyed frame
// clears it. Copying is deleted because a copy's destructor would clear the flag while the drain
// still runs.
class DrainMark {
public:
  explicit DrainMark(std::shared_ptr<bool> flag) : flag_(std::move(flag)) { *flag_ = true; }
  ~DrainMark() { *flag_ = false; }
  DrainMark(const DrainMark&) = delete;
  DrainMark& operator=(const DrainMark&) = delete;

private:
  std::shared_ptr<bool> flag_;
};

// editedAtMs stays 0 when the local file has no readable facts, which sorts such a row first.
struct WorkItem {
  OfflineEntry row;
  qint64 editedAtMs = 0;
};

}  // namespace

OfflineUploadQueue::OfflineUploadQueue(LinkProvider link, SettingsProvider settings, OfflineStore& store,
                                       OfflineUploadService& service, DebugLog debug)
    : link_(std::move(link)),
      settings_(std::move(settings)),
      store_(store),
      service_(service),
      debug_(std::move(debug)) {}

void OfflineUploadQueue::debug(const QString& line) const {
  if (debug_) {
    debug_(line);
    return;
  }
  qDebug().noquote() << line;
}

QCoro::Task<UploadQueueResult> OfflineUploadQueue::drain(bool manual) {
  UploadQueueResult result;
  if (*draining_) {
    result.busy = true;
    co_return result;
  }
  // Marked before the link is read: a drain asked meanwhile is busy, not a second run.
  DrainMark mark(draining_);
  ClientLink link = ClientLink::other;
  // Without a provider the link stays "other", which run() treats as restricted for automatic
  // drains.
  if (link_) link = co_await scope_(link_());
  if (link == ClientLink::none) {
    result.unreachable = true;
    co_return result;
  }
  UploadQueueResult done = co_await scope_(run(manual, link));
  co_return done;
}

QCoro::Task<UploadQueueResult> OfflineUploadQueue::run(bool manual, ClientLink link) {
  UploadQueueResult result;
  // Has to come before the rows are read: it puts rows stuck in uploading back to edited, and only
  // edited rows are sent.
  co_await scope_(service_.recoverInterruptedUploads());
  const QList<OfflineEntry> all = co_await scope_(store_.entries());
  QCoro::Task<QList<OfflineEntry>> scanning = scanAll(all, store_, service_.dirtyDeps());
  const QList<OfflineEntry> scanned = co_await scope_(std::move(scanning));
  const QList<OfflineEntry> fresh = co_await scope_(store_.entries());

  QList<WorkItem> work;
  QSet<QString> listed;
  // The first row added for a file id wins, so a scanned row is kept over the same file's row in
  // the later read.
  const auto add = [&](const OfflineEntry& row) {
    if (listed.contains(row.fileId)) return;
    listed.insert(row.fileId);
    WorkItem item{row, 0};
    if (row.localPath) {
      if (const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath)) item.editedAtMs = facts->mtimeMs;
    }
    work.append(std::move(item));
  };
  // The second read picks up rows that became edited while the scan was waiting. Scanned rows need
  // no filter here, as attemptUpload skips those that are not edited.
  for (const OfflineEntry& row : scanned) add(row);
  for (const OfflineEntry& row : fresh)
    if (row.localState == OfflineLocalState::edited) add(row);
  // Stable, so rows with equal times keep their listed order: times 3000, 0, 1000 go out as 0,
  // 1000, 3000.
  std::stable_sort(work.begin(), work.end(),
                   [](const WorkItem& a, const WorkItem& b) { return a.editedAtMs < b.editedAtMs; });

  const bool restricted = link != ClientLink::wifi && link != ClientLink::ethernet && !manual;
  const qint64 limit = settings_ ? settings_().meteredUploadLimitBytes : OfflineSettings().meteredUploadLimitBytes;
  for (const WorkItem& item : work) {
    const OfflineEntry& row = item.row;
    if (restricted) {
      // The file's present size counts before the stored one, which may date from before the edit.
      qint64 size = row.sizeBytes;
      if (row.localPath) {
        if (const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath)) size = facts->sizeBytes;
      }
      // Too large for this link: left for Wi-Fi, Ethernet or the user, uncounted.
      if (size > limit) continue;
    }
    // A manual drain lifts the hold before trying; only another nasNeedsUpdate answer sets it
    // again.
    if (manual) {
      held_.remove(row.fileId);
    } else if (held_.contains(row.fileId)) {
      ++result.failed;
      continue;
    }
    // One row whose conflict cannot be decided counts as failed and the loop goes on. Other
    // exceptions end the whole run.
    bool undecided = false;
    UploadOutcome outcome = UploadOutcome::skipped;
    try {
      QCoro::Task<UploadOutcome> attempt = service_.attemptUpload(row, 0, OfflineUploadService::Progress());
      outcome = co_await scope_(std::move(attempt));
    } catch (const MissingLocalMtimeException& e) {
      debug(QStringLiteral("offline upload queue: ") + e.text());
      undecided = true;
    }
    if (undecided) {
      ++result.failed;
      continue;
    }
    switch (outcome) {
      case UploadOutcome::uploaded:
        ++result.uploaded;
        break;
      case UploadOutcome::failed:
        ++result.failed;
        break;
      case UploadOutcome::nasNeedsUpdate:
        ++result.failed;
        held_.insert(row.fileId);
        break;
      // Counted neither way. A superseded row is still edited in the store, so a later drain takes
      // it up.
      case UploadOutcome::supersededByNewerEdit:
      case UploadOutcome::conflicted:
      case UploadOutcome::skipped:
        break;
    }
  }
  co_return result;
}

}  // namespace lk
