/*
 * Fetches the pages of one media folder and keeps the hearts of its items current. Taps and
 * changes from elsewhere both end in setFavourite(), which alters the flag and leaves the item in
 * the list.
 */
#include "features/media/folder/folder_media_controller.h"

#include <utility>

#include "core/api/api_exception.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/media_repositories.h"

namespace lk {

std::optional<MediaClass> mediaClassFromName(const QString& name) {
  // Compares whole names with case, so "videos" matches, while "Videos" and an empty name give
  // none.
  for (const MediaClass mediaClass : {MediaClass::photos, MediaClass::videos, MediaClass::audio})
    if (name == mediaClassName(mediaClass)) return mediaClass;
  return std::nullopt;
}

FolderMediaController::FolderMediaController(FolderMediaKey key, ClientSource client, NasIdSource nasId,
                                             FavouriteChangedController* favourites, QObject* parent)
    : MediaItemPages(std::move(client), std::move(nasId), favourites, parent), key_(std::move(key)) {}

QCoro::Task<GalleryTimelinePage> FolderMediaController::fetchPage(std::optional<QString> cursor) {
  MediaMetaRepository repository(client_());
  GalleryTimelinePage page;
  bool gone = false;
  try {
    page = co_await repository.folderItems(key_.folderId, std::move(cursor), key_.includeAll, key_.mediaClass);
  } catch (const ApiException& e) {
    // The code decides, not the HTTP status: any other refusal goes on to the caller.
    if (e.code() != QLatin1String("NOT_FOUND_FOLDER")) throw;
    gone = true;
  }
  // A folder deleted on the NAS: an empty last page.
  if (gone) page = GalleryTimelinePage{};
  co_return page;
}

void FolderMediaController::setFavourite(const QString& fileId, bool favourite) {
  if (!holdsData()) return;
  // Edits a copy and hands it over whole, so listeners get one signal after the flags are set.
  QList<MediaItem> items = data_->items;
  for (MediaItem& item : items)
    if (item.file.id == fileId) item.file = item.file.copyWith({.favourite = favourite});
  setItems(std::move(items));
}

// fileId is taken by value because the coroutine may outlive the caller's string.
QCoro::Task<void> FolderMediaController::toggleFavourite(QString fileId) {
  if (!holdsData()) co_return;
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) co_return;
  // Read before the flip, as the value to flip from.
  const bool old = data_->items.at(at).file.favourite;
  FavouriteFlip flip{scope_,    inFlight_,   [this](const QString& id, bool on) { setFavourite(id, on); },
                     client_(), favourites_, nasId_()};
  QCoro::Task<void> task = flipFavourite(std::move(flip), std::move(fileId), old);
  co_await std::move(task);
}

void FolderMediaController::onFavouriteChanged(const FavouriteChange& change) {
  setFavourite(change.fileId, change.favourite);
}

}  // namespace lk
