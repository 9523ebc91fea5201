#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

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

// The loaded pages of the photo timeline, in the NAS's order.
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

// How the list changed last, so a view redraws only what changed.
enum class GalleryEdit { replaced, appended, patched };

// The photo timeline of the chosen NAS, paged by cursor. Every rebuild, refresh and
// flag change starts a new generation: a further page of an older one is dropped when
// it lands. First pages are not guarded against each other (the last to land wins).
class GalleryController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasData READ holdsData NOTIFY stateChanged)
  // The error view: failed and not loading (a build still retrying reads as loading).
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(QString errorCode READ errorCode NOTIFY stateChanged)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  Q_PROPERTY(bool includeAll READ includeAll NOTIFY stateChanged)
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;
  // The NAS the media section really shows (none: the active NAS).
  using NasIdSource = std::function<std::optional<QString>()>;

  GalleryController(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites, TimerSource& timers,
                    RetryPolicy buildRetries = {}, QObject* parent = nullptr);
  ~GalleryController() override;

  bool isLoading() const { return loading_; }
  // The last pages (also while loading or failed); the error of the last fetch.
  const std::optional<GalleryState>& data() const { return data_; }
  std::exception_ptr error() const { return error_; }
  // Neither loading nor failed.
  bool holdsData() const { return !loading_ && !error_ && data_.has_value(); }
  bool failed() const { return !loading_ && error_ != nullptr; }
  QString errorCode() const;
  int itemCount() const { return data_ ? static_cast<int>(data_->items.size()) : 0; }
  bool hasMore() const { return holdsData() && data_->hasMore; }
  bool includeAll() const { return data_ && data_->includeAll; }
  GalleryEdit lastEdit() const { return lastEdit_; }
  // The file of the last patched edit.
  const QString& lastPatchedId() const { return lastPatchedId_; }

  // Starts over on the chosen NAS with the flag of the pages held before. A
  // recoverable failure of this first page is retried while the loading view stays.
  void build();
  // Never throws: a failure of the same generation is the error state.
  QCoro::Task<void> loadMore();
  // Keeps the pages on screen until the first page lands; a failure is the error state.
  QCoro::Task<void> refresh();
  // Loads again only when the flag differs from the one held (or nothing is held).
  QCoro::Task<void> setIncludeAll(bool includeAll);
  // Flips the loaded item's flag at once; a refusal of the NAS undoes it and passes on.
  QCoro::Task<void> toggleFavourite(QString fileId);

  // For the page: the same, started and not awaited.
  Q_INVOKABLE void requestMore() { scope_.start(loadMore()); }
  Q_INVOKABLE void reload() { scope_.start(refresh()); }
  Q_INVOKABLE void requestIncludeAll(bool includeAll) { scope_.start(setIncludeAll(includeAll)); }
  // A heart pressed: a refusal shows "Could not update favourite" on the notices.
  Q_INVOKABLE void toggleFromTile(const QString& fileId);
  void setNotices(NoticeQueue* notices) { notices_ = notices; }
  // What a tap opens: files (the file records), index, route ("video" or "viewer"),
  // fileId.
  Q_INVOKABLE QVariantMap openPlan(const QString& fileId) const;

signals:
  void stateChanged();

private:
  QCoro::Task<void> toggleQuietly(QString fileId);
  QCoro::Task<void> fetchFirst(bool includeAll, bool showLoading, bool retry);
  void startGeneration();
  void setFavourite(const QString& fileId, bool favourite);
  void onFavouriteChanged(const std::shared_ptr<const FavouriteChange>& change);

  ClientSource client_;
  NasIdSource nasId_;
  FavouriteChangedController* favourites_;
  TimerSource& timers_;
  NoticeQueue* notices_ = nullptr;
  RetryPolicy buildRetries_;
  bool loading_ = false;
  std::optional<GalleryState> data_;
  std::exception_ptr error_;
  bool loadingMore_ = false;
  GalleryEdit lastEdit_ = GalleryEdit::replaced;
  QString lastPatchedId_;
  int generation_ = 0;
  QSet<QString> inFlight_;
  TaskScope scope_;
};

}  // namespace lk
