/*
 * Pages through a media list by cursor and turns the outcome of a fetch into data, an error or a
 * retry. fetchFirst raises generation_ and loadMore borrows its current value; both fetch through
 * fetchOrFailure and compare the number again after waiting, before they write any state.
 * Subclasses supply the request and hear about new items through hooks, which run before
 * stateChanged so that listeners find the subclass up to date.
 */
#include "features/media/gallery/cursor_media_list.h"

#include <algorithm>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/http/recoverable_error.h"

namespace lk {

CursorMediaList::CursorMediaList(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                                 QObject* parent)
    : QObject(parent), client_(std::move(client)), nasId_(std::move(nasId)), favourites_(favourites) {
  if (favourites_)
    connect(favourites_, &FavouriteChangedController::changed, this,
            [this](const std::shared_ptr<const FavouriteChange>& change) {
              // The NAS is asked for at each change, so the filter follows a switch of NAS without
              // reconnecting.
              if (change && change->nasId == nasId_()) onFavouriteChanged(*change);
            });
}

CursorMediaList::~CursorMediaList() = default;

// Handing the failure back as a value lets the callers check the generation before it can reach
// error_.
QCoro::Task<CursorMediaList::Fetched> CursorMediaList::fetchOrFailure(std::optional<QString> cursor, bool includeAll) {
  Fetched fetched;
  try {
    fetched.page = co_await scope_(fetchListPage(std::move(cursor), includeAll));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(metaObject()->className()));
    fetched.failure = std::current_exception();
  }
  co_return fetched;
}

QCoro::Task<void> CursorMediaList::fetchFirst(bool includeAll, bool showLoading, RetryPolicy retries) {
  const int generation = ++generation_;
  // A loadMore still waiting leaves at its generation check without clearing the flag, so it is
  // cleared here or paging would stay blocked.
  loadingMore_ = false;
  if (showLoading) {
    loading_ = true;
    emit stateChanged();
  }
  qint64 delay = retries.firstDelayMs;
  for (int attempt = 0;; ++attempt) {
    Fetched fetched = co_await fetchOrFailure(std::nullopt, includeAll);
    if (generation != generation_) co_return;
    if (fetched.page) {
      const bool hasMore = fetched.page->nextCursor.has_value();
      data_ = GalleryState{std::move(fetched.page->items), std::move(fetched.page->nextCursor), hasMore, includeAll};
      error_ = nullptr;
      loading_ = false;
      onReplaced();
      emit stateChanged();
      co_return;
    }
    error_ = fetched.failure;
    // With retries.retries at 2 there are at most three fetches, attempts 0 to 2.
    if (attempt >= retries.retries || !timers_ || !isRecoverable(error_)) {
      loading_ = false;
      emit stateChanged();
      co_return;
    }
    // Still loading, with the error attached, until the retries are used up.
    loading_ = true;
    emit stateChanged();
    co_await scope_(timers_->sleep(delay));
    if (generation != generation_) co_return;
    // From 200 with a maximum of 1000 the waits are 200, 400, 800, 1000; the first wait is not
    // capped.
    delay = std::min(delay * 2, retries.maxDelayMs);
  }
}

QCoro::Task<void> CursorMediaList::loadMore() {
  // A failed page sets error_, which makes holdsData() false, so paging rests until a first page
  // succeeds.
  if (!holdsData() || !data_->hasMore || loadingMore_) co_return;
  loadingMore_ = true;
  const int generation = generation_;
  Fetched fetched = co_await fetchOrFailure(data_->nextCursor, data_->includeAll);
  // A newer generation cleared the flag already and owns the list.
  if (generation != generation_) co_return;
  loadingMore_ = false;
  if (fetched.failure) {
    error_ = fetched.failure;
    emit stateChanged();
    co_return;
  }
  if (!data_) co_return;
  // In place: a copy of the whole list per page would make paging slow down as it grows.
  data_->items.append(std::move(fetched.page->items));
  data_->hasMore = fetched.page->nextCursor.has_value();
  data_->nextCursor = std::move(fetched.page->nextCursor);
  onAppended();
  emit stateChanged();
}

void CursorMediaList::runFromTile(QCoro::Task<void> toggle) {
  scope_.start(runTileFavouriteToggle(notices_, std::move(toggle)));
}

}  // namespace lk
