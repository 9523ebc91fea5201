#include "features/media/gallery/gallery_controller.h"

#include <algorithm>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/http/recoverable_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/media_repositories.h"

namespace lk {

GalleryController::GalleryController(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                                     TimerSource& timers, RetryPolicy buildRetries, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      nasId_(std::move(nasId)),
      favourites_(favourites),
      timers_(timers),
      buildRetries_(buildRetries) {
  if (favourites_)
    connect(favourites_, &FavouriteChangedController::changed, this,
            [this](const std::shared_ptr<const FavouriteChange>& change) { onFavouriteChanged(change); });
}

GalleryController::~GalleryController() = default;

void GalleryController::startGeneration() {
  ++generation_;
  loadingMore_ = false;
}

void GalleryController::build() {
  const bool includeAll = data_ ? data_->includeAll : false;
  scope_.start(fetchFirst(includeAll, true, true));
}

QCoro::Task<void> GalleryController::fetchFirst(bool includeAll, bool showLoading, bool retry) {
  startGeneration();
  const int generation = generation_;
  if (showLoading) {
    loading_ = true;
    emit stateChanged();
  }
  qint64 delay = buildRetries_.firstDelayMs;
  for (int attempt = 0;; ++attempt) {
    std::optional<GalleryTimelinePage> page;
    std::exception_ptr failure;
    try {
      GalleryRepository repository(client_());
      page = co_await scope_(repository.timeline(std::nullopt, includeAll));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("gallery"));
      failure = std::current_exception();
    }
    if (generation != generation_) co_return;
    if (page) {
      const bool hasMore = page->nextCursor.has_value();
      data_ = GalleryState{std::move(page->items), std::move(page->nextCursor), hasMore, includeAll};
      error_ = nullptr;
      lastEdit_ = GalleryEdit::replaced;
      loading_ = false;
      emit stateChanged();
      co_return;
    }
    error_ = failure;
    if (!retry || attempt >= buildRetries_.retries || !isRecoverable(failure)) {
      loading_ = false;
      emit stateChanged();
      co_return;
    }
    // Still loading, with the error attached, until the retries are used up.
    loading_ = true;
    emit stateChanged();
    co_await scope_(timers_.sleep(delay));
    if (generation != generation_) co_return;
    delay = std::min(delay * 2, buildRetries_.maxDelayMs);
  }
}

QCoro::Task<void> GalleryController::loadMore() {
  if (!holdsData() || !data_->hasMore || loadingMore_) co_return;
  loadingMore_ = true;
  const int generation = generation_;
  const std::optional<QString> cursor = data_->nextCursor;
  const bool includeAll = data_->includeAll;
  std::optional<GalleryTimelinePage> page;
  std::exception_ptr failure;
  try {
    GalleryRepository repository(client_());
    page = co_await scope_(repository.timeline(cursor, includeAll));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("gallery"));
    failure = std::current_exception();
  }
  // A newer generation cleared the flag already and owns the list.
  if (generation != generation_) co_return;
  loadingMore_ = false;
  if (failure) {
    error_ = failure;
    emit stateChanged();
    co_return;
  }
  if (!data_) co_return;
  // In place: a copy of the whole list per page would make paging slow down as it grows.
  data_->items.append(std::move(page->items));
  data_->hasMore = page->nextCursor.has_value();
  data_->nextCursor = std::move(page->nextCursor);
  lastEdit_ = GalleryEdit::appended;
  emit stateChanged();
}

QCoro::Task<void> GalleryController::refresh() {
  const bool includeAll = data_ ? data_->includeAll : false;
  co_await fetchFirst(includeAll, false, false);
}

QCoro::Task<void> GalleryController::setIncludeAll(bool includeAll) {
  if (data_ && !error_ && data_->includeAll == includeAll) co_return;
  co_await fetchFirst(includeAll, true, false);
}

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
  lastEdit_ = GalleryEdit::patched;
  lastPatchedId_ = fileId;
  emit stateChanged();
}

QCoro::Task<void> GalleryController::toggleFavourite(QString fileId) {
  if (!holdsData()) co_return;
  const auto found = std::find_if(data_->items.cbegin(), data_->items.cend(),
                                  [&fileId](const MediaItem& item) { return item.file.id == fileId; });
  if (found == data_->items.cend()) co_return;
  const bool old = found->file.favourite;
  FavouriteFlip flip{scope_,    inFlight_,   [this](const QString& id, bool on) { setFavourite(id, on); },
                     client_(), favourites_, nasId_()};
  QCoro::Task<void> task = flipFavourite(std::move(flip), std::move(fileId), old);
  co_await std::move(task);
}

void GalleryController::onFavouriteChanged(const std::shared_ptr<const FavouriteChange>& change) {
  if (!change || change->nasId != nasId_()) return;
  setFavourite(change->fileId, change->favourite);
}

QString GalleryController::errorCode() const {
  if (!error_) return QString();
  try {
    std::rethrow_exception(error_);
  } catch (const ApiException& e) {
    return e.code();
  } catch (...) {
  }
  return QString();
}

QCoro::Task<void> GalleryController::toggleQuietly(QString fileId) {
  try {
    co_await toggleFavourite(std::move(fileId));
  } catch (const ApiException&) {
  }
}

void GalleryController::toggleFromTile(const QString& fileId) {
  if (notices_)
    scope_.start(runFavouriteToggle(*notices_, toggleFavourite(fileId)));
  else
    scope_.start(toggleQuietly(fileId));
}

QVariantMap GalleryController::openPlan(const QString& fileId) const {
  if (!data_) return {};
  const int at = firstIndexOf(data_->items, fileId);
  if (at < 0) return {};
  return planForQml(planGalleryOpen(data_->items.at(at), data_->items));
}

}  // namespace lk
