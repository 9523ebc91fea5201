#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSizeF>

namespace lk {

// Spherical web Mercator (EPSG:3857) on 256 px tiles.
inline constexpr double kMapMaxLatitude = 85.05112878;
inline constexpr int kMapTileSize = 256;
inline constexpr int kMapMaxNativeLevel = 19;
// Zoom of the first view on a single point.
inline constexpr double kMapSinglePointZoom = 12;
// Zoom set before a fit to several points.
inline constexpr double kMapFitStartZoom = 2;
inline constexpr double kMapFitMargin = 48;

struct GeoCoordinate {
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const GeoCoordinate&, const GeoCoordinate&) = default;
};

// The camera: zoom is fractional (world width 256 * 2^zoom px); rotation in degrees,
// clockwise, turns the map around the view's centre.
struct MapCamera {
  GeoCoordinate center;
  double zoom = 0;
  double rotation = 0;
};

// One tile of a native level; x may lie outside [0, 2^z) when the view shows the world
// more than once (tileKey() wraps it for fetching).
struct TileId {
  int z = 0;
  int x = 0;
  int y = 0;
  friend bool operator==(const TileId&, const TileId&) = default;
};

inline size_t qHash(const TileId& t, size_t seed = 0) {
  return (size_t(t.z) * 1000003u + size_t(t.x)) * 1000003u + size_t(t.y) + seed;
}

double clampLatitude(double latitude);
// Into [-180, 180).
double wrapLongitude(double longitude);

// To world coordinates in [0, 1] x [0, 1] (y grows southwards); latitude clamped,
// longitude wrapped.
QPointF projectToWorld(GeoCoordinate point);
// The inverse; x outside [0, 1] wraps.
GeoCoordinate unprojectFromWorld(QPointF world);

// The tile of the native level z holding the point.
QPoint tileAt(GeoCoordinate point, int z);
// The native level drawn at a zoom: the nearest one, 0 to 19.
int nativeLevel(double zoom);

// Where point lies from origin in world px at a zoom, east-west the short way round.
QPointF worldOffset(GeoCoordinate origin, GeoCoordinate point, double zoom);

QPointF geoToScreen(const MapCamera& camera, QSizeF view, GeoCoordinate point);
GeoCoordinate screenToGeo(const MapCamera& camera, QSizeF view, QPointF screen);

// The content follows the pointer by delta.
MapCamera pannedBy(const MapCamera& camera, QSizeF view, QPointF delta);
// A new zoom with the point under anchor kept in place.
MapCamera zoomedAround(const MapCamera& camera, QSizeF view, QPointF anchor, double zoom);

// The first view of a list of points: centred on the first; one point at zoom 12;
// several fitted to their bounding box with margin px on every side (zoom at least 0,
// never rounded). A box of zero size keeps the centre at the deepest native level.
MapCamera firstMapView(const QList<GeoCoordinate>& points, QSizeF view, double margin = kMapFitMargin);

// The tiles of the native level that cover the view, plus ring tiles around them,
// nearest to the centre first.
QList<TileId> tilesInView(const MapCamera& camera, QSizeF view, int ring = 1);
// The tile as fetched: x wrapped into [0, 2^z).
TileId tileKey(TileId tile);

}  // namespace lk
