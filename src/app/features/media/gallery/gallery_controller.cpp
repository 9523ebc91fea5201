/*
 * Runs the gallery timeline: it fetches pages for the base list, chooses how a start over behaves
 * and keeps favourite flags in step. build, refresh and setIncludeAll all end in fetchFirst and
 * differ in the loading view, the retries and the flag. A heart press and a change posted
 * elsewhere both reach the items through setFavourite. The remaining methods read data_ or the
 * error and turn them into values for QML.
 */
#include "features/media/gallery/gallery_controller.h"

#include <algorithm>
#include <utility>

#include "core/api/api_exception.h"
#include "core/utils/shell/notice_queue.h"
#include "features/media/exif_rows.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/media_repositories.h"

namespace lk {

GalleryController::GalleryController(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                                     TimerSource& timers, RetryPolicy buildRetries, QObject* parent)
    : CursorMediaList(std::move(client), std::move(nasId), favourites, parent), buildRetries_(buildRetries) {
  // fetchFirst does not retry without a timer source. The pointer is kept, so the timers must stay
  // alive while this list can fetch.
  timers_ = &timers;
}

GalleryController::~GalleryController() = default;

QCoro::Task<GalleryTimelinePage> GalleryController::fetchListPage(std::optional<QString> cursor, bool includeAll) {
  // The client is asked for on every page. If that throws, it happens within the fetch, so
  // fetchOrFailure turns it into the error state.
  GalleryRepository repository(client_());
  GalleryTimelinePage page = co_await repository.timeline(std::move(cursor), includeAll);
  co_return page;
}

void GalleryController::build() {
  // data_ outlives a failed fetch, so the flag of the last loaded list carries over; before any
  // list it is false.
  const bool includeAll = data_ ? data_->includeAll : false;
  scope_.start(fetchFirst(includeAll, true, buildRetries_));
}

QCoro::Task<void> GalleryController::refresh() {
  const bool includeAll = data_ ? data_->includeAll : false;
  // The old items stay in view while this runs, and a failure is reported after one attempt.
  co_await fetchFirst(includeAll, false, RetryPolicy{.retries = 0});
}

QCoro::Task<void> GalleryController::setIncludeAll(bool includeAll) {
  // After an error the same flag still fetches again, so choosing it once more works as a retry.
  if (data_ && !error() && data_->includeAll == includeAll) co_return;
  co_await fetchFirst(includeAll, true, RetryPolicy{.retries = 0});
}

// Patches every item with the id. When the flag already has the wanted value nothing is emitted,
// so hearing of a change that is already shown costs no redraw.
void GalleryController::setFavourite(const QString& fileId, bool favourite) {
  if (!holdsData()) return;
  QList<MediaItem> items = data_->items;
  bool changed = false;
  for (MediaItem& item : items)
    if (item.file.id == fileId && item.file.favourite != favourite) {
      item.file = item.file.copyWith({.favourite = favourite});
      changed = true;
    }
  if (!changed) return;
  data_ = data_->copyWith(std::move(items), data_->nextCursor);
  // Recorded before the signal, so a listener can tell a patch of one id from a new list.
  lastEdit_ = GalleryEdit::patched;
  lastPatchedId_ = fileId;
  emit stateChanged();
}

QCoro::Task<void> GalleryController::toggleFavourite(QString fileId) {
  if (!holdsData()) co_return;
  const auto found = std::find_if(data_->items.cbegin(), data_->items.cend(),
                                  [&fileId](const MediaItem& item) { return item.file.id == fileId; });
  if (found == data_->items.cend()) co_return;
  // Copied out now, because setFavourite replaces the list and leaves the iterator dangling.
  const bool old = found->file.favourite;
  FavouriteFlip flip{scope_,    inFlight_,   [this](const QString& id, bool on) { setFavourite(id, on); },
                     client_(), favourites_, nasId_()};
  QCoro::Task<void> task = flipFavourite(std::move(flip), std::move(fileId), old);
  co_await std::move(task);
}

void GalleryController::onFavouriteChanged(const FavouriteChange& change) {
  setFavourite(change.fileId, change.favourite);
}

// An exception_ptr reveals its type only by being thrown again. No error and an error that is not
// an ApiException both give an empty string.
QString GalleryController::errorCode() const {
  if (!error()) return QString();
  try {
    std::rethrow_exception(error());
  } catch (const ApiException& e) {
    return e.code();
  } catch (...) {
  }
  return QString();
}

void GalleryController::toggleFromTile(const QString& fileId) { runFromTile(toggleFavourite(fileId)); }

// Needs only data_, so it also answers while a reload is running or has failed. An unknown id
// gives an empty map.
QVariantMap GalleryController::openPlan(const QString& fileId) const {
  if (!data_) return {};
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) return {};
  return planForQml(planGalleryOpen(data_->items.at(at), data_->items));
}

QVariantMap GalleryController::exifItem(const QString& fileId) const {
  if (!data_) return {};
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) return {};
  const MediaItem& item = data_->items.at(at);
  return {{QStringLiteral("name"), item.file.name}, {QStringLiteral("exif"), exifForQml(item.exif)}};
}

}  // namespace lk
