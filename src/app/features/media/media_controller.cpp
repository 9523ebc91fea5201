/*
 * Keeps the rows of one media tab in step with the NAS and lets hearts flip before the NAS has
 * answered. First pages all go through fetchFirst(), which raises generation_; an awaiting fetch
 * compares its own number afterwards and drops its rows if a newer one has started. loadMore()
 * appends to the rows held under the same generation. Favourite changes from this list or another
 * end in setFavourite(), which replaces data_ and signals. Media events only restart a timer,
 * whose end starts a silent refresh.
 */
#include "features/media/media_controller.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/realtime_signals.h"
#include "core/utils/detached.h"
#include "core/utils/shell/notice_queue.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

// A burst of media events becomes one refresh this long after the last one.
constexpr qint64 kRefreshDebounceMs = 400;

}  // namespace

QCoro::Task<void> runFavouriteToggle(NoticeQueue& host, QCoro::Task<void> toggle) {
  bool refused = false;
  try {
    co_await std::move(toggle);
  } catch (const ApiException&) {
    refused = true;
  }
  if (!refused) co_return;
  // Clearing first keeps repeated refusals from queueing up behind each other.
  host.clearAll();
  NoticeQueue::Notice notice;
  notice.message = QString::fromLatin1(kFavouriteFailedText);
  notice.durationMs = NoticeQueue::kDefaultDurationMs;
  host.show(std::move(notice));
}

QCoro::Task<void> runTileFavouriteToggle(NoticeQueue* host, QCoro::Task<void> toggle) {
  if (host) {
    co_await runFavouriteToggle(*host, std::move(toggle));
    co_return;
  }
  try {
    co_await std::move(toggle);
  } catch (const ApiException&) {
  }
}

MediaController::MediaController(ClientSource client, NasIdSource nasId, RealtimeSignals* realtime,
                                 FavouriteChangedController* favourites, TimerSource& timers, QObject* parent)
    : QObject(parent), client_(std::move(client)), nasId_(std::move(nasId)), timers_(timers), favourites_(favourites) {
  if (realtime) connect(realtime, &RealtimeSignals::mediaEventsChanged, this, [this] { scheduleRefresh(); });
  if (favourites_)
    connect(favourites_, &FavouriteChangedController::changed, this,
            [this](const std::shared_ptr<const FavouriteChange>& change) { onFavouriteChanged(change); });
}

MediaController::~MediaController() {
  if (refreshTimer_ != 0) timers_.cancel(refreshTimer_);
}

bool MediaController::holdsData() const { return !loading_ && !error_ && data_.has_value(); }

void MediaController::build() {
  // The fetch below replaces whatever the waiting refresh would have brought.
  if (refreshTimer_ != 0) timers_.cancel(refreshTimer_);
  refreshTimer_ = 0;
  const MediaClass mediaClass = data_ ? data_->mediaClass : MediaClass::photos;
  const bool includeAll = data_ ? data_->includeAll : false;
  scope_.start(fetchFirst(mediaClass, includeAll, true));
}

QCoro::Task<void> MediaController::fetchFirst(MediaClass mediaClass, bool includeAll, bool showLoading) {
  const int generation = ++generation_;
  // A loadMore() overtaken by this fetch returns without clearing the flag, so it is cleared here;
  // otherwise paging would stay blocked.
  loadingMore_ = false;
  if (showLoading) {
    loading_ = true;
    emit stateChanged();
  }
  std::optional<QList<FileEntry>> rows;
  std::exception_ptr failure;
  try {
    // Inside the try because client_() throws when the NAS is not connected, and that too must end
    // up in error_.
    MediaRepository repository(client_());
    rows = co_await scope_(repository.list(includeAll, 0, mediaClass));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("media"));
    failure = std::current_exception();
  }
  // The last fetch started wins: an overtaken one would show another NAS's rows.
  if (generation != generation_) co_return;
  loading_ = false;
  if (rows) {
    // A full page is taken to mean that more may follow. If the rows end exactly on a page
    // boundary, the next loadMore() gets an empty page and sets this to false.
    const bool hasMore = rows->size() == kMediaPageSize;
    data_ = MediaState{mediaClass, std::move(*rows), hasMore, includeAll};
    error_ = nullptr;
  } else {
    // data_ is left alone, so the last rows remain readable beside the error.
    error_ = failure;
  }
  emit stateChanged();
}

QCoro::Task<void> MediaController::loadMore() {
  if (!holdsData() || !data_->hasMore || loadingMore_) co_return;
  loadingMore_ = true;
  const int generation = generation_;
  const std::optional<QString> nasId = nasId_();
  const MediaState held = *data_;
  std::optional<QList<FileEntry>> rows;
  std::exception_ptr failure;
  try {
    MediaRepository repository(client_());
    // The number of rows held is the offset: with two full pages loaded, the request starts at
    // twice kMediaPageSize.
    rows = co_await scope_(repository.list(held.includeAll, static_cast<int>(held.items.size()), held.mediaClass));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Kept rather than thrown at once, so that loadingMore_ can be reset before the caller sees
    // the failure.
    failure = std::current_exception();
  }
  // loadingMore_ is not touched on this path: the newer fetch has already reset it, and it may by
  // now belong to a later loadMore().
  if (generation != generation_) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  loadingMore_ = false;
  if (failure) std::rethrow_exception(failure);
  if (nasId != nasId_() || !data_) co_return;
  const bool hasMore = rows->size() == kMediaPageSize;
  // Appends to the present data_, not to the copy taken before the wait, so hearts flipped
  // meanwhile are kept.
  data_ = data_->copyWith(data_->items + *rows, hasMore);
  emit stateChanged();
}

QCoro::Task<void> MediaController::setTab(MediaClass mediaClass) {
  // While loading or after a failure the same tab is fetched again, so choosing it once more works
  // as a retry.
  if (holdsData() && data_->mediaClass == mediaClass) co_return;
  const bool includeAll = data_ ? data_->includeAll : false;
  co_await fetchFirst(mediaClass, includeAll, true);
}

QCoro::Task<void> MediaController::setIncludeAll(bool includeAll) {
  if (holdsData() && data_->includeAll == includeAll) co_return;
  const MediaClass mediaClass = holdsData() ? data_->mediaClass : MediaClass::photos;
  co_await fetchFirst(mediaClass, includeAll, true);
}

QCoro::Task<void> MediaController::refresh() {
  const MediaClass mediaClass = holdsData() ? data_->mediaClass : MediaClass::photos;
  const bool includeAll = holdsData() ? data_->includeAll : false;
  // No loading state is shown, so the present rows stay usable until the new ones arrive.
  co_await fetchFirst(mediaClass, includeAll, false);
}

void MediaController::setFavourite(const QString& fileId, bool favourite) {
  if (!holdsData()) return;
  QList<FileEntry> rows = data_->items;
  for (FileEntry& row : rows)
    if (row.id == fileId) row = row.copyWith({.favourite = favourite});
  data_ = data_->copyWith(std::move(rows));
  emit stateChanged();
}

QCoro::Task<void> flipFavourite(FavouriteFlip flip, QString fileId, bool old) {
  // A second press while the first is under way is ignored, so two opposite requests for a file
  // cannot cross.
  if (flip.inFlight.contains(fileId)) co_return;
  flip.inFlight.insert(fileId);
  flip.apply(fileId, !old);
  std::exception_ptr failure;
  bool restore = false;
  try {
    MediaMetaRepository repository(flip.client);
    co_await flip.scope(repository.setFavourite(fileId, !old));
  } catch (const OwnerGone&) {
    // The list is gone, and flip's references with it, so nothing below may run.
    throw;
  } catch (const ApiException&) {
    failure = std::current_exception();
    restore = true;
  } catch (...) {
    // restore stays false: after such a failure it is not known whether the NAS took the change,
    // so the row keeps its new flag.
    failure = std::current_exception();
  }
  flip.inFlight.remove(fileId);
  if (restore) flip.apply(fileId, old);
  if (failure) std::rethrow_exception(failure);
  // With old false, the row went to true at once and true is posted now; a refusal would have put
  // it back to false and posted nothing.
  if (flip.changes) flip.changes->post({fileId, !old, flip.nasId});
}

QCoro::Task<void> MediaController::toggleFavourite(QString fileId) {
  if (!holdsData()) co_return;
  const FileEntry* row = nullptr;
  for (const FileEntry& entry : data_->items)
    if (entry.id == fileId) row = &entry;
  if (!row) co_return;
  // Copied out because flipping replaces data_, after which row may point to freed memory.
  const bool old = row->favourite;
  // client_() is called before anything is flipped, so its exception leaves the row unchanged.
  FavouriteFlip flip{scope_,    inFlight_,   [this](const QString& id, bool on) { setFavourite(id, on); },
                     client_(), favourites_, nasId_()};
  QCoro::Task<void> task = flipFavourite(std::move(flip), std::move(fileId), old);
  co_await std::move(task);
}

void MediaController::onFavouriteChanged(const std::shared_ptr<const FavouriteChange>& change) {
  // Ids are compared as optionals, so a change without an id matches only when this list has none
  // either.
  if (!change || change->nasId != nasId_()) return;
  setFavourite(change->fileId, change->favourite);
}

void MediaController::scheduleRefresh() {
  // Each event restarts the wait: events at 0 and 300 ms give one refresh at 700 ms.
  if (refreshTimer_ != 0) timers_.cancel(refreshTimer_);
  refreshTimer_ = timers_.schedule(kRefreshDebounceMs, [this, life = scope_.life()] {
    if (!life) return;
    // The timer has fired, so its id is cleared to keep build() and the destructor from cancelling
    // it.
    refreshTimer_ = 0;
    scope_.start(refresh());
  });
}

}  // namespace lk
