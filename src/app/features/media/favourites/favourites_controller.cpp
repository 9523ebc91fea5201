/*
 * Loads the pages of favourites and keeps the list in step with hearts pressed here or elsewhere.
 * A press removes the item first and asks the NAS afterwards, so a refusal has to undo the
 * removal.
 */
#include "features/media/favourites/favourites_controller.h"

#include <algorithm>
#include <utility>

#include "core/api/api_exception.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/media_repositories.h"

namespace lk {

QCoro::Task<GalleryTimelinePage> FavouritesController::fetchPage(std::optional<QString> cursor) {
  MediaMetaRepository repository(client_());
  GalleryTimelinePage page = co_await repository.favourites(std::move(cursor));
  co_return page;
}

QCoro::Task<void> FavouritesController::unfavourite(QString fileId) {
  if (!holdsData() || inFlight_.contains(fileId)) co_return;
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) co_return;
  inFlight_.insert(fileId);
  // Read before the wait, so the posted change names the NAS chosen at the press.
  const std::optional<QString> nasId = nasId_();
  const MediaItem removed = data_->items.at(at);
  QList<MediaItem> rest = data_->items;
  rest.removeAt(at);
  setItems(std::move(rest));
  std::exception_ptr failure;
  bool refused = false;
  try {
    MediaMetaRepository repository(client_());
    co_await scope_(repository.setFavourite(fileId, false));
  } catch (const OwnerGone&) {
    // Leaves at once, before inFlight_ or another member is touched.
    throw;
  } catch (const ApiException&) {
    refused = true;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  inFlight_.remove(fileId);
  if (!failure) {
    if (favourites_) favourites_->post({fileId, false, nasId});
    co_return;
  }
  if (refused && data_ && firstIndexOf(data_->items, fileId) < 0) {
    QList<MediaItem> items = data_->items;
    // The list may have shrunk during the wait: an item from place 4 goes to the end of a list of
    // two.
    items.insert(std::min(at, static_cast<int>(items.size())), removed);
    setItems(std::move(items));
  }
  std::rethrow_exception(failure);
}

void FavouritesController::onFavouriteChanged(const FavouriteChange& change) {
  if (change.favourite) {
    // The change carries no item to insert, so the list is loaded anew.
    build();
    return;
  }
  if (!holdsData() || firstIndexOf(data_->items, change.fileId) < 0) return;
  QList<MediaItem> items = data_->items;
  items.removeIf([&change](const MediaItem& item) { return item.file.id == change.fileId; });
  setItems(std::move(items));
}

}  // namespace lk
