#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/timer_source.h"
#include "features/media/media_models.h"
#include "features/media/retrying_value.h"

namespace lk {

// Opening one of a list of items in the viewers: the scope is every item's file in
// order, from the first with that id (0 when it is not there); video tells the video
// route from the image viewer's.
struct MediaScopeOpen {
  QList<FileEntry> files;
  int index = 0;
  bool video = false;
};
MediaScopeOpen mediaScopeOpen(const QList<MediaItem>& items, const QString& fileId);

// A list of items of the chosen NAS for one screen (the memories, the map's points):
// fetched on first use and kept; only retry() (the screen's Retry, a change of NAS)
// fetches again. A failure retries by itself while loading stays on.
class MediaNasItems : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
public:
  using Fetch = std::function<QCoro::Task<QList<MediaItem>>()>;
  // Sets the viewer scope to the items with the tapped index.
  using Open = std::function<void(QList<FileEntry> files, int index)>;
  MediaNasItems(Fetch fetch, Open open, TimerSource& timers, QObject* parent = nullptr);

  bool isLoading() const { return value_.isLoading(); }
  bool failed() const { return !isLoading() && value_.error() != nullptr; }
  // The list of the last fetch (empty before the first).
  QList<MediaItem> items() const { return value_.value().value_or(QList<MediaItem>()); }
  int fetches() const { return fetches_; }

  Q_INVOKABLE void retry();
  // Sets the viewer scope for the item (mediaScopeOpen); true when it is a video.
  Q_INVOKABLE bool open(const QString& fileId);

signals:
  void changed();

private:
  QCoro::Task<QList<MediaItem>> fetchCounted();
  Fetch fetch_;
  Open open_;
  int fetches_ = 0;
  RetryingValue<QList<MediaItem>> value_;
};

}  // namespace lk
