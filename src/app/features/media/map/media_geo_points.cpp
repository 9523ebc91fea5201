#include "features/media/map/media_geo_points.h"

#include <QVariantMap>

#include "features/media/media_library.h"

namespace lk {

QList<GeoPoint> geoPointsFromItems(const QList<MediaItem>& items) {
  QList<GeoPoint> points;
  for (const MediaItem& item : items)
    if (item.exif.gpsLat && item.exif.gpsLon) points.append({*item.exif.gpsLat, *item.exif.gpsLon, item});
  return points;
}

GeoPinOpen geoPinOpen(const QList<GeoPoint>& points, const QString& fileId) {
  GeoPinOpen out;
  int index = -1;
  for (const GeoPoint& p : points) {
    if (index < 0 && p.item.file.id == fileId) {
      index = int(out.files.size());
      out.video = p.item.isVideo();
    }
    out.files.append(p.item.file);
  }
  out.index = std::max(index, 0);
  return out;
}

MediaGeoPoints::MediaGeoPoints(Fetch fetch, Open open, TimerSource& timers, QObject* parent)
    : QObject(parent),
      fetch_(std::move(fetch)),
      open_(std::move(open)),
      value_([this] { return fetchPoints(); }, timers, [this] { emit changed(); }) {
  value_.invalidate();
}

namespace {

// Holds the repository for the length of the request.
QCoro::Task<QList<MediaItem>> fetchGeo(std::shared_ptr<GalleryRepository> repository) {
  QList<MediaItem> items = co_await repository->geo();
  co_return items;
}

}  // namespace

std::unique_ptr<MediaGeoPoints> MediaGeoPoints::forLibrary(MediaLibrary& library) {
  MediaLibrary* lib = &library;
  auto points = std::make_unique<MediaGeoPoints>(
      [lib]() -> QCoro::Task<QList<MediaItem>> {
        return fetchGeo(lib->galleryRepositoryForNas(lib->effectiveNasId()));
      },
      [lib](QList<FileEntry> files, int index) { lib->setViewerScope(std::move(files), index); }, library.timers());
  connect(lib, &MediaLibrary::chosenNasChanged, points.get(), &MediaGeoPoints::retry);
  return points;
}

QCoro::Task<QList<GeoPoint>> MediaGeoPoints::fetchPoints() {
  ++fetches_;
  const QList<MediaItem> items = co_await fetch_();
  co_return geoPointsFromItems(items);
}

void MediaGeoPoints::retry() { value_.invalidate(); }

bool MediaGeoPoints::open(const QString& fileId) {
  GeoPinOpen target = geoPinOpen(points(), fileId);
  if (open_) open_(std::move(target.files), target.index);
  return target.video;
}

QVariantList MediaGeoPoints::pointsForQml() const {
  QVariantList out;
  for (const GeoPoint& p : points()) {
    QVariantMap map;
    map.insert(QStringLiteral("id"), p.item.file.id);
    map.insert(QStringLiteral("latitude"), p.latitude);
    map.insert(QStringLiteral("longitude"), p.longitude);
    map.insert(QStringLiteral("video"), p.item.isVideo());
    out.append(map);
  }
  return out;
}

}  // namespace lk
