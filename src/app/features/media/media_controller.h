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

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/media/media_models.h"
#include "features/media/media_repositories.h"

namespace lk {

class NoticeQueue;
class RealtimeSignals;

inline constexpr const char* kFavouriteFailedText = "Could not update favourite";

// Runs a favourite toggle started from a button: a refusal of the NAS (ApiException)
// replaces the notices on screen with "Could not update favourite" for 4 s; other
// failures pass on. The host is taken before the toggle runs, so it is the one of the
// screen that started it.
QCoro::Task<void> runFavouriteToggle(NoticeQueue& host, QCoro::Task<void> toggle);
// A heart pressed on a tile: runFavouriteToggle on the host; without one (a list built
// outside the application) a refusal passes quietly, the flag restored all the same.
QCoro::Task<void> runTileFavouriteToggle(NoticeQueue* host, QCoro::Task<void> toggle);

// A file's favourite flag changed on a NAS (none: the active NAS). Every post is a new
// object, so listeners see a repeat of the same change too.
struct FavouriteChange {
  QString fileId;
  bool favourite = false;
  std::optional<QString> nasId;
};

// The last favourite change posted by a media list or the viewer.
class FavouriteChangedController : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  const std::shared_ptr<const FavouriteChange>& last() const { return last_; }
  void post(FavouriteChange change) {
    last_ = std::make_shared<const FavouriteChange>(std::move(change));
    emit changed(last_);
  }

signals:
  void changed(std::shared_ptr<const FavouriteChange> change);

private:
  std::shared_ptr<const FavouriteChange> last_;
};

// An optimistic heart on a row of a list: one request per file at a time, the row
// flipped at once and flipped back when the NAS refuses (ApiException; other failures
// keep it), the change posted to the other lists once the NAS took it. The references
// are the list's own members; its scope throws OwnerGone when the list went.
struct FavouriteFlip {
  TaskScope& scope;
  QSet<QString>& inFlight;
  std::function<void(const QString& fileId, bool favourite)> apply;
  std::shared_ptr<HttpClient> client;
  FavouriteChangedController* changes = nullptr;
  std::optional<QString> nasId;
};
QCoro::Task<void> flipFavourite(FavouriteFlip flip, QString fileId, bool old);

// The rows of one media tab.
struct MediaState {
  MediaClass mediaClass = MediaClass::photos;
  QList<FileEntry> items;
  bool hasMore = false;
  bool includeAll = false;

  MediaState copyWith(QList<FileEntry> nextItems, std::optional<bool> nextHasMore = std::nullopt) const {
    MediaState copy = *this;
    copy.items = std::move(nextItems);
    if (nextHasMore) copy.hasMore = *nextHasMore;
    return copy;
  }
};

// The list of one media tab of the chosen NAS, paged by offset, refreshed after a
// burst of media events, with an optimistic favourite toggle. A first-page fetch that
// a newer one overtook is dropped (the last one started wins).
class MediaController : public QObject {
  Q_OBJECT
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;
  // The NAS the media section really shows (none: the active NAS).
  using NasIdSource = std::function<std::optional<QString>()>;

  MediaController(ClientSource client, NasIdSource nasId, RealtimeSignals* realtime,
                  FavouriteChangedController* favourites, TimerSource& timers, QObject* parent = nullptr);
  ~MediaController() override;

  bool isLoading() const { return loading_; }
  // The rows (also while loading or failed, the last ones), and the error of the last
  // first-page fetch.
  const std::optional<MediaState>& data() const { return data_; }
  std::exception_ptr error() const { return error_; }

  // Starts over on the chosen NAS, keeping the tab and the switch (a NAS switch).
  void build();
  QCoro::Task<void> loadMore();
  QCoro::Task<void> setTab(MediaClass mediaClass);
  QCoro::Task<void> setIncludeAll(bool includeAll);
  QCoro::Task<void> refresh();
  QCoro::Task<void> toggleFavourite(QString fileId);
  // Where the tiles' hearts report a refusal (none: quietly).
  NoticeQueue* notices() const { return notices_; }
  void setNotices(NoticeQueue* notices) { notices_ = notices; }

signals:
  void stateChanged();

private:
  QCoro::Task<void> fetchFirst(MediaClass mediaClass, bool includeAll, bool showLoading);
  void setFavourite(const QString& fileId, bool favourite);
  void onFavouriteChanged(const std::shared_ptr<const FavouriteChange>& change);
  void scheduleRefresh();
  // Neither loading nor failed.
  bool holdsData() const;

  ClientSource client_;
  NasIdSource nasId_;
  TimerSource& timers_;
  FavouriteChangedController* favourites_;
  NoticeQueue* notices_ = nullptr;
  bool loading_ = false;
  std::optional<MediaState> data_;
  std::exception_ptr error_;
  bool loadingMore_ = false;
  int generation_ = 0;
  TimerSource::TimerId refreshTimer_ = 0;
  QSet<QString> inFlight_;
  TaskScope scope_;
};

}  // namespace lk
