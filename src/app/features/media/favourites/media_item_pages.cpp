#include "features/media/favourites/media_item_pages.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/media/gallery/media_grid.h"

namespace lk {

MediaItemPages::MediaItemPages(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                               QObject* parent)
    : QObject(parent), client_(std::move(client)), nasId_(std::move(nasId)), favourites_(favourites) {
  if (favourites_)
    connect(favourites_, &FavouriteChangedController::changed, this,
            [this](const std::shared_ptr<const FavouriteChange>& change) {
              if (change && change->nasId == nasId_()) onFavouriteChanged(*change);
            });
}

MediaItemPages::~MediaItemPages() = default;

QCoro::Task<MediaItemPages::Fetched> MediaItemPages::fetchOrFailure(std::optional<QString> cursor) {
  Fetched fetched;
  try {
    fetched.page = co_await scope_(fetchPage(std::move(cursor)));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("media pages"));
    fetched.failure = std::current_exception();
  }
  co_return fetched;
}

void MediaItemPages::build() { scope_.start(fetchFirst(true)); }

QCoro::Task<void> MediaItemPages::refresh() { co_await fetchFirst(false); }

QCoro::Task<void> MediaItemPages::fetchFirst(bool showLoading) {
  const int generation = ++generation_;
  loadingMore_ = false;
  if (showLoading) {
    loading_ = true;
    emit stateChanged();
  }
  Fetched fetched = co_await fetchOrFailure(std::nullopt);
  if (generation != generation_) co_return;
  std::optional<GalleryTimelinePage>& page = fetched.page;
  const std::exception_ptr failure = fetched.failure;
  loading_ = false;
  if (page) {
    const bool hasMore = page->nextCursor.has_value();
    data_ = GalleryState{std::move(page->items), std::move(page->nextCursor), hasMore, false};
    error_ = nullptr;
  } else {
    error_ = failure;
  }
  emit stateChanged();
}

QCoro::Task<void> MediaItemPages::loadMore() {
  if (!holdsData() || !data_->hasMore || loadingMore_) co_return;
  loadingMore_ = true;
  const int generation = generation_;
  const std::optional<QString> cursor = data_->nextCursor;
  Fetched fetched = co_await fetchOrFailure(cursor);
  std::optional<GalleryTimelinePage>& page = fetched.page;
  const std::exception_ptr failure = fetched.failure;
  // A newer generation cleared the flag already and owns the list.
  if (generation != generation_) co_return;
  loadingMore_ = false;
  if (failure) {
    error_ = failure;
    emit stateChanged();
    co_return;
  }
  if (!data_) co_return;
  data_->items.append(std::move(page->items));
  data_->hasMore = page->nextCursor.has_value();
  data_->nextCursor = std::move(page->nextCursor);
  emit stateChanged();
}

void MediaItemPages::setItems(QList<MediaItem> items) {
  if (!data_) return;
  data_->items = std::move(items);
  emit stateChanged();
}

QCoro::Task<void> MediaItemPages::quietly(QCoro::Task<void> toggle) {
  try {
    co_await std::move(toggle);
  } catch (const ApiException&) {
  }
}

void MediaItemPages::runFromTile(QCoro::Task<void> toggle) {
  if (notices_)
    scope_.start(runFavouriteToggle(*notices_, std::move(toggle)));
  else
    scope_.start(quietly(std::move(toggle)));
}

QVariantMap MediaItemPages::open(const QString& fileId) {
  if (!data_) return {};
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) return {};
  MediaOpenPlan plan = planOpenMediaItem(data_->items.at(at), data_->items);
  if (setViewerScope_) setViewerScope_(plan.files, plan.index);
  return planForQml(plan);
}

QCoro::Task<void> MediaItemPages::screenRefresh() {
  invalidateSession();
  co_await refresh();
}

}  // namespace lk
