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
#include "features/media/gallery/gallery_controller.h"
#include "features/media/media_controller.h"
#include "features/media/media_models.h"

namespace lk {

class NoticeQueue;

// A cursor-paged list of media items of the chosen NAS (the favourites, one media
// folder). Every build and refresh starts a new generation, and any page fetched for an
// older one is dropped when it lands, first pages included: a late first page of a list
// that started over never replaces the newer one.
class MediaItemPages : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasData READ holdsData NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;
  // The NAS the media section really shows (none: the active NAS).
  using NasIdSource = std::function<std::optional<QString>()>;

  MediaItemPages(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                 QObject* parent = nullptr);
  ~MediaItemPages() override;

  bool isLoading() const { return loading_; }
  // The last pages (kept while refreshing); includeAll is always false here.
  const std::optional<GalleryState>& data() const { return data_; }
  std::exception_ptr error() const { return error_; }
  bool holdsData() const { return !loading_ && !error_ && data_.has_value(); }
  bool failed() const { return !loading_ && error_ != nullptr; }
  int itemCount() const { return data_ ? static_cast<int>(data_->items.size()) : 0; }
  bool hasMore() const { return holdsData() && data_->hasMore; }

  // Starts over: loading, then the first page.
  void build();
  // A new generation; the state on screen stays until the first page (or its error) lands.
  QCoro::Task<void> refresh();
  // The page after the cursor held at the start; a failure is the error state.
  QCoro::Task<void> loadMore();

  Q_INVOKABLE void requestMore() { scope_.start(loadMore()); }
  Q_INVOKABLE void reload() { scope_.start(refresh()); }
  void setNotices(NoticeQueue* notices) { notices_ = notices; }

  // What the screens do beyond the list: set the viewers' scope, ask the data plane
  // again for the session of the NAS shown (nothing for the active NAS).
  using SetViewerScope = std::function<void(QList<FileEntry> files, int index)>;
  void setScreenHooks(SetViewerScope setViewerScope, std::function<void()> invalidateSession) {
    setViewerScope_ = std::move(setViewerScope);
    invalidateSession_ = std::move(invalidateSession);
  }
  // A tap: the viewers' scope holds the loaded items of the tapped one's kind; the plan
  // (planForQml) says which route to push; empty for an unknown id.
  Q_INVOKABLE QVariantMap open(const QString& fileId);
  // Retry and pull-to-refresh: the session of the NAS shown again, then refresh().
  QCoro::Task<void> screenRefresh();
  Q_INVOKABLE void refreshFromScreen() { scope_.start(screenRefresh()); }
  // Pull-to-refresh under the offline card.
  Q_INVOKABLE void invalidateSession() const {
    if (invalidateSession_) invalidateSession_();
  }

signals:
  void stateChanged();

protected:
  // One page of this list (none: the first).
  virtual QCoro::Task<GalleryTimelinePage> fetchPage(std::optional<QString> cursor) = 0;
  virtual void onFavouriteChanged(const FavouriteChange& change) = 0;
  // Runs a heart press: a refusal shows "Could not update favourite" when notices are set.
  void runFromTile(QCoro::Task<void> toggle);
  // Replaces the items, keeping the cursor.
  void setItems(QList<MediaItem> items);

  ClientSource client_;
  NasIdSource nasId_;
  FavouriteChangedController* favourites_;
  std::optional<GalleryState> data_;
  QSet<QString> inFlight_;

private:
  // A page, or the failure it ended with (OwnerGone and programming errors pass on).
  struct Fetched {
    std::optional<GalleryTimelinePage> page;
    std::exception_ptr failure;
  };
  QCoro::Task<Fetched> fetchOrFailure(std::optional<QString> cursor);
  QCoro::Task<void> fetchFirst(bool showLoading);
  static QCoro::Task<void> quietly(QCoro::Task<void> toggle);

  NoticeQueue* notices_ = nullptr;
  SetViewerScope setViewerScope_;
  std::function<void()> invalidateSession_;
  bool loading_ = false;
  std::exception_ptr error_;
  bool loadingMore_ = false;
  int generation_ = 0;

protected:
  TaskScope scope_;
};

}  // namespace lk
