#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

#include "features/media/media_models.h"
#include "features/media/media_nas_items.h"

namespace lk {

class MediaLibrary;

// A point for every item with both coordinates, in the reply's order.
QList<GeoPoint> geoPointsFromItems(const QList<MediaItem>& items);

// Where opening a pin leads: the viewer scope (all points' files, the tapped index, 0
// when absent) and whether it is a video.
using GeoPinOpen = MediaScopeOpen;
GeoPinOpen geoPinOpen(const QList<GeoPoint>& points, const QString& fileId);

// The photo map's points of the chosen NAS: the items with both coordinates, fetched
// on first use and kept; only retry() (the screen's Retry, a change of NAS) fetches
// again. A failure retries by itself while loading stays on.
class MediaGeoPoints : public MediaNasItems {
  Q_OBJECT
  // The points as maps: id, latitude, longitude, video.
  Q_PROPERTY(QVariantList points READ pointsForQml NOTIFY changed)
public:
  MediaGeoPoints(Fetch fetch, Open open, TimerSource& timers, QObject* parent = nullptr);

  // On the library's chosen NAS: its gallery repository, its viewer scope, and a new
  // fetch when another NAS is chosen. The library outlives it.
  static std::unique_ptr<MediaGeoPoints> forLibrary(MediaLibrary& library);

  QList<GeoPoint> points() const { return geoPointsFromItems(items()); }
  QVariantList pointsForQml() const;
};

}  // namespace lk
