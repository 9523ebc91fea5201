#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/media/media_controller.h"
#include "features/media/media_models.h"
#include "features/media/retrying_value.h"

namespace lk {

class NoticeQueue;

// The loaded pages of a cursor-paged media list, in the NAS's order.
struct GalleryState {
  QList<MediaItem> items;
  // None when the last reply had no cursor (or an empty one).
  std::optional<QString> nextCursor;
  bool hasMore = false;
  // The flag the pages were requested with.
  bool includeAll = false;

  // includeAll is always kept; hasMore is replaced only when given.
  GalleryState copyWith(QList<MediaItem> nextItems, std::optional<QString> cursor,
                        std::optional<bool> nextHasMore = std::nullopt) const {
    GalleryState copy = *this;
    copy.items = std::move(nextItems);
    copy.nextCursor = std::move(cursor);
    if (nextHasMore) copy.hasMore = *nextHasMore;
    return copy;
  }
};

// A cursor-paged list of media items of the chosen NAS (the photo timeline, the
// favourites, one media folder). Every start over is a new generation, and a page
// fetched for an older one is dropped when it lands, first pages included: of two
// first pages the last one asked for wins, whichever lands last.
class CursorMediaList : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasData READ holdsData NOTIFY stateChanged)
  // The error view: failed and not loading (a first page still retrying reads as loading).
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;
  // The NAS the media section really shows (none: the active NAS).
  using NasIdSource = std::function<std::optional<QString>()>;

  ~CursorMediaList() override;

  bool isLoading() const { return loading_; }
  // The last pages (also while loading or failed); the error of the last fetch.
  const std::optional<GalleryState>& data() const { return data_; }
  std::exception_ptr error() const { return error_; }
  // Neither loading nor failed.
  bool holdsData() const { return !loading_ && !error_ && data_.has_value(); }
  bool failed() const { return !loading_ && error_ != nullptr; }
  int itemCount() const { return data_ ? static_cast<int>(data_->items.size()) : 0; }
  bool hasMore() const { return holdsData() && data_->hasMore; }

  // The page after the cursor held at the start; never throws: a failure of the same
  // generation is the error state.
  QCoro::Task<void> loadMore();
  Q_INVOKABLE void requestMore() { scope_.start(loadMore()); }
  // Where the hearts report a refusal (none: quietly).
  void setNotices(NoticeQueue* notices) { notices_ = notices; }

signals:
  void stateChanged();

protected:
  // Changes of the favourite flag are followed only for the NAS shown.
  CursorMediaList(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites, QObject* parent);

  // One page of this list (none: the first) with the include-all flag.
  virtual QCoro::Task<GalleryTimelinePage> fetchListPage(std::optional<QString> cursor, bool includeAll) = 0;
  // A change posted for the NAS shown.
  virtual void onFavouriteChanged(const FavouriteChange& change) = 0;
  // The items were replaced by a first page, or a further page was appended.
  virtual void onReplaced() {}
  virtual void onAppended() {}

  // Starts over with a first page: a new generation, the loading view when asked. A
  // recoverable failure is retried (retries.retries times, backing off) while the
  // loading view stays; the result of an older generation is dropped.
  QCoro::Task<void> fetchFirst(bool includeAll, bool showLoading, RetryPolicy retries);
  // Runs a heart press through runTileFavouriteToggle on the notices.
  void runFromTile(QCoro::Task<void> toggle);

  ClientSource client_;
  NasIdSource nasId_;
  FavouriteChangedController* favourites_;
  // Only for the retries of a first page.
  TimerSource* timers_ = nullptr;
  std::optional<GalleryState> data_;
  QSet<QString> inFlight_;

private:
  // A page, or the failure it ended with (OwnerGone and programming errors pass on).
  struct Fetched {
    std::optional<GalleryTimelinePage> page;
    std::exception_ptr failure;
  };
  QCoro::Task<Fetched> fetchOrFailure(std::optional<QString> cursor, bool includeAll);

  NoticeQueue* notices_ = nullptr;
  bool loading_ = false;
  std::exception_ptr error_;
  bool loadingMore_ = false;
  int generation_ = 0;

protected:
  TaskScope scope_;
};

}  // namespace lk
