#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/timer_source.h"
#include "features/media/media_models.h"
#include "features/media/retrying_value.h"

namespace lk {

class MediaLibrary;

// A point for every item with both coordinates, in the reply's order.
QList<GeoPoint> geoPointsFromItems(const QList<MediaItem>& items);

// Where opening a pin leads: the viewer scope (all points' files, the tapped index, 0
// when absent) and whether it is a video.
struct GeoPinOpen {
  QList<FileEntry> files;
  int index = 0;
  bool video = false;
};
GeoPinOpen geoPinOpen(const QList<GeoPoint>& points, const QString& fileId);

// The photo map's points of the chosen NAS: fetched on first use and kept; only
// retry() (the screen's Retry, a change of NAS) fetches again. A failure retries by
// itself while loading stays on.
class MediaGeoPoints : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  // The points as maps: id, latitude, longitude, video.
  Q_PROPERTY(QVariantList points READ pointsForQml NOTIFY changed)
public:
  using Fetch = std::function<QCoro::Task<QList<MediaItem>>()>;
  using Open = std::function<void(QList<FileEntry> files, int index)>;
  MediaGeoPoints(Fetch fetch, Open open, TimerSource& timers, QObject* parent = nullptr);

  // On the library's chosen NAS: its gallery repository, its viewer scope, and a new
  // fetch when another NAS is chosen. The library outlives it.
  static std::unique_ptr<MediaGeoPoints> forLibrary(MediaLibrary& library);

  bool isLoading() const { return value_.isLoading(); }
  bool failed() const { return !isLoading() && value_.error() != nullptr; }
  QList<GeoPoint> points() const { return value_.value().value_or(QList<GeoPoint>()); }
  QVariantList pointsForQml() const;
  int fetches() const { return fetches_; }

  Q_INVOKABLE void retry();
  // Sets the viewer scope for the pin; true when it is a video (the video route),
  // else the image viewer's.
  Q_INVOKABLE bool open(const QString& fileId);

signals:
  void changed();

private:
  QCoro::Task<QList<GeoPoint>> fetchPoints();
  Fetch fetch_;
  Open open_;
  int fetches_ = 0;
  RetryingValue<QList<GeoPoint>> value_;
};

}  // namespace lk
