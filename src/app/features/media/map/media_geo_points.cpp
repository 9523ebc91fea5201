/*
 * Turns media items with GPS coordinates into map points and opens the viewer over them. For a
 * library, fetchGeo asks the gallery repository and located drops the items without a place, so
 * the base class holds only mappable ones. The points are derived from those items on each call,
 * and a change of the chosen NAS triggers retry.
 */
#include "features/media/map/media_geo_points.h"

#include <QVariantMap>

#include "features/media/media_library.h"

namespace lk {

QList<GeoPoint> geoPointsFromItems(const QList<MediaItem>& items) {
  QList<GeoPoint> points;
  // This tests presence, not value: a longitude of 0 still gives a point.
  for (const MediaItem& item : items)
    if (item.exif.gpsLat && item.exif.gpsLon) points.append({*item.exif.gpsLat, *item.exif.gpsLon, item});
  return points;
}

GeoPinOpen geoPinOpen(const QList<GeoPoint>& points, const QString& fileId) {
  QList<MediaItem> items;
  items.reserve(points.size());
  for (const GeoPoint& p : points) items.append(p.item);
  return mediaScopeOpen(items, fileId);
}

namespace {

// Only the items the map can place are kept.
QCoro::Task<QList<MediaItem>> located(MediaNasItems::Fetch fetch) {
  // fetch is taken by value, so the coroutine's frame keeps the callable alive until the reply is
  // in.
  const QList<MediaItem> items = co_await fetch();
  QList<MediaItem> kept;
  for (const GeoPoint& p : geoPointsFromItems(items)) kept.append(p.item);
  co_return kept;
}

// Holds the repository for the length of the request.
QCoro::Task<QList<MediaItem>> fetchGeo(std::shared_ptr<GalleryRepository> repository) {
  QList<MediaItem> items = co_await repository->geo();
  co_return items;
}

}  // namespace

MediaGeoPoints::MediaGeoPoints(Fetch fetch, Open open, TimerSource& timers, QObject* parent)
    : MediaNasItems([fetch = std::move(fetch)] { return located(fetch); }, std::move(open), timers, parent) {}

std::unique_ptr<MediaGeoPoints> MediaGeoPoints::forLibrary(MediaLibrary& library) {
  MediaLibrary* lib = &library;
  auto points = std::make_unique<MediaGeoPoints>(
      [lib]() -> QCoro::Task<QList<MediaItem>> {
        // The NAS is looked up for each request, so the retry after a change asks the new one.
        return fetchGeo(lib->galleryRepositoryForNas(lib->effectiveNasId()));
      },
      [lib](QList<FileEntry> files, int index) { lib->setViewerScope(std::move(files), index); }, library.timers());
  connect(lib, &MediaLibrary::chosenNasChanged, points.get(), &MediaGeoPoints::retry);
  return points;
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
