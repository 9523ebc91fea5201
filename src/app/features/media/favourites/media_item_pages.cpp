/*
 * Gives the screens a first load, a refresh and the opening of an item on top of the cursor list,
 * reaching the viewers and the session through hooks that may be unset.
 */
#include "features/media/favourites/media_item_pages.h"

#include <utility>

#include "core/utils/shell/notice_queue.h"
#include "features/media/gallery/media_grid.h"

namespace lk {

MediaItemPages::MediaItemPages(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                               QObject* parent)
    : CursorMediaList(std::move(client), std::move(nasId), favourites, parent) {}

MediaItemPages::~MediaItemPages() = default;

void MediaItemPages::build() { scope_.start(fetchFirst(false, true, RetryPolicy{.retries = 0})); }

QCoro::Task<void> MediaItemPages::refresh() { co_await fetchFirst(false, false, RetryPolicy{.retries = 0}); }

void MediaItemPages::setItems(QList<MediaItem> items) {
  // Without a loaded list there is nothing to replace, so the call is dropped and no signal is
  // sent.
  if (!data_) return;
  data_->items = std::move(items);
  emit stateChanged();
}

QVariantMap MediaItemPages::open(const QString& fileId) {
  if (!data_) return {};
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) return {};
  MediaOpenPlan plan = planOpenMediaItem(data_->items.at(at), data_->items);
  // Set before the plan is returned, so the scope is in place when QML pushes the route.
  if (setViewerScope_) setViewerScope_(plan.files, plan.index);
  return planForQml(plan);
}

QCoro::Task<void> MediaItemPages::screenRefresh() {
  invalidateSession();
  co_await refresh();
}

}  // namespace lk
