/*
 * Converts between geographic points, a world square of side 1 and screen pixels, and builds
 * camera moves, the first view and the tile list from these conversions. projectToWorld() and
 * unprojectFromWorld() are the common base, which clamps latitude and wraps longitude. The screen
 * functions add the zoom's scale and a rotation around the view's centre, and panning and zooming
 * are made of them. The functions keep no state: a move takes a camera and returns a changed copy.
 */
#include "features/media/map/map_projection.h"

#include <limits>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lk {

namespace {

constexpr double kPi = std::numbers::pi;

double worldSize(double zoom) { return kMapTileSize * std::exp2(zoom); }

// With y growing downwards a positive angle turns clockwise: (1, 0) by 90 degrees becomes (0, 1),
// from right to down. The negated angle undoes it.
QPointF rotate(QPointF p, double degrees) {
  const double r = degrees * kPi / 180.0;
  const double c = std::cos(r), s = std::sin(r);
  return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

// The world offset of x relative to the centre, taken the short way round.
double wrappedDelta(double dx) { return dx - std::floor(dx + 0.5); }

}  // namespace

double clampLatitude(double latitude) { return std::clamp(latitude, -kMapMaxLatitude, kMapMaxLatitude); }

double wrapLongitude(double longitude) {
  // fmod keeps the sign of its input, hence the correction below: -190 gives -10, then 350, then
  // 170. An input of 180 gives 0 and so -180.
  const double w = std::fmod(longitude + 180.0, 360.0);
  return (w < 0 ? w + 360.0 : w) - 180.0;
}

QPointF projectToWorld(GeoCoordinate point) {
  // Clamped first because tan and 1 / cos grow without bound towards the poles.
  const double lat = clampLatitude(point.latitude) * kPi / 180.0;
  const double x = (wrapLongitude(point.longitude) + 180.0) / 360.0;
  // The logarithm runs from -pi to pi over the clamped range, which maps y to 1 in the south and 0
  // in the north; the equator gives log(1) = 0 and y = 0.5.
  const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / kPi) / 2.0;
  return {x, y};
}

GeoCoordinate unprojectFromWorld(QPointF world) {
  const double n = kPi * (1.0 - 2.0 * world.y());
  const double lat = std::atan(std::sinh(n)) * 180.0 / kPi;
  return {clampLatitude(lat), wrapLongitude(world.x() * 360.0 - 180.0)};
}

QPoint tileAt(GeoCoordinate point, int z) {
  const QPointF w = projectToWorld(point);
  const int n = 1 << z;
  const int x = std::clamp(int(std::floor(w.x() * n)), 0, n - 1);
  // The southern limit projects to about y = 1, which would be row n; the clamp keeps it in the
  // last row.
  const int y = std::clamp(int(std::floor(w.y() * n)), 0, n - 1);
  return {x, y};
}

int nativeLevel(double zoom) { return std::clamp(int(std::lround(zoom)), 0, kMapMaxNativeLevel); }

QPointF worldOffset(GeoCoordinate origin, GeoCoordinate point, double zoom) {
  const QPointF o = projectToWorld(origin);
  const QPointF p = projectToWorld(point);
  const double size = worldSize(zoom);
  // Just x is wrapped, as the world repeats east to west but not north to south. From 179 to -179
  // degrees the plain difference is -358 degrees, the wrapped one +2.
  return {wrappedDelta(p.x() - o.x()) * size, (p.y() - o.y()) * size};
}

QPointF geoToScreen(const MapCamera& camera, QSizeF view, GeoCoordinate point) {
  return QPointF(view.width() / 2, view.height() / 2) +
         rotate(worldOffset(camera.center, point, camera.zoom), camera.rotation);
}

GeoCoordinate screenToGeo(const MapCamera& camera, QSizeF view, QPointF screen) {
  // Undoes geoToScreen() in reverse order: subtract the view's centre, turn back, then divide by
  // the world size.
  const QPointF offset = rotate(screen - QPointF(view.width() / 2, view.height() / 2), -camera.rotation);
  const double size = worldSize(camera.zoom);
  const QPointF c = projectToWorld(camera.center);
  return unprojectFromWorld(c + offset / size);
}

MapCamera pannedBy(const MapCamera& camera, QSizeF view, QPointF delta) {
  MapCamera next = camera;
  // If the content moves by delta, the point now at centre minus delta ends up in the centre.
  next.center = screenToGeo(camera, view, QPointF(view.width() / 2, view.height() / 2) - delta);
  return next;
}

MapCamera zoomedAround(const MapCamera& camera, QSizeF view, QPointF anchor, double zoom) {
  // The point under the anchor must be read with the old camera. The new zoom then shifts it on
  // screen, and panning at that new zoom by the difference brings it back.
  const GeoCoordinate under = screenToGeo(camera, view, anchor);
  MapCamera next = camera;
  next.zoom = zoom;
  return pannedBy(next, view, anchor - geoToScreen(next, view, under));
}

MapCamera firstMapView(const QList<GeoCoordinate>& points, QSizeF view, double margin) {
  MapCamera camera;
  if (points.isEmpty()) return camera;
  camera.center = points.first();
  if (points.size() == 1) {
    camera.zoom = kMapSinglePointZoom;
    return camera;
  }
  camera.zoom = kMapFitStartZoom;
  double minX = 1, maxX = 0, minY = 1, maxY = 0;
  for (const auto& p : points) {
    const QPointF w = projectToWorld(p);
    minX = std::min(minX, w.x());
    maxX = std::max(maxX, w.x());
    minY = std::min(minY, w.y());
    maxY = std::max(maxY, w.y());
  }
  const double dx = maxX - minX, dy = maxY - minY;
  // Without this exit both divisions below would be skipped and the scale would stay infinite.
  if (dx <= 0 && dy <= 0) {
    camera.zoom = kMapMaxNativeLevel;
    return camera;
  }
  const double availW = std::max(0.0, view.width() - 2 * margin);
  const double availH = std::max(0.0, view.height() - 2 * margin);
  double scale = std::numeric_limits<double>::infinity();
  // The scale is 2^zoom at which the box fills the free space, and the tighter axis wins. A width
  // of 0.25 in 804 px gives 804 / 64 = 12.56, about zoom 3.65.
  if (dx > 0) scale = std::min(scale, availW / (dx * kMapTileSize));
  if (dy > 0) scale = std::min(scale, availH / (dy * kMapTileSize));
  // Margins that use up the view make the scale 0, whose logarithm is minus infinity, so that case
  // becomes zoom 0.
  camera.zoom = scale > 0 ? std::max(0.0, std::log2(scale)) : 0.0;
  camera.center = unprojectFromWorld(QPointF((minX + maxX) / 2, (minY + maxY) / 2));
  return camera;
}

QList<TileId> tilesInView(const MapCamera& camera, QSizeF view, int ring) {
  const int z = nativeLevel(camera.zoom);
  const int n = 1 << z;
  // The view's corners in world px of level z; rotation widens the box.
  const double size = double(kMapTileSize) * n;
  const QPointF c = projectToWorld(camera.center) * size;
  // Turns screen px into px of level z: zoom 12.6 draws level 13, so 900 screen px cover about
  // 1188 px of that level.
  const double scale = std::exp2(z - camera.zoom);
  double minX = c.x(), maxX = c.x(), minY = c.y(), maxY = c.y();
  const QPointF half(view.width() / 2, view.height() / 2);
  for (const QPointF corner :
       {QPointF(0, 0), QPointF(view.width(), 0), QPointF(0, view.height()), QPointF(view.width(), view.height())}) {
    const QPointF p = c + rotate(corner - half, -camera.rotation) * scale;
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  // floor and not a bare cast, since a cast would turn -0.3 into 0 and lose a tile. x may leave
  // the world because it repeats; y is cut to the existing rows.
  const int x0 = int(std::floor(minX / kMapTileSize)) - ring;
  const int x1 = int(std::floor(maxX / kMapTileSize)) + ring;
  const int y0 = std::max(0, int(std::floor(minY / kMapTileSize)) - ring);
  const int y1 = std::min(n - 1, int(std::floor(maxY / kMapTileSize)) + ring);
  QList<TileId> tiles;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) tiles.append({z, x, y});
  const QPointF ct = c / kMapTileSize;
  // Compares squared distances from tile middles to the view's centre, in tile units. The stable
  // sort leaves equally distant tiles in row order.
  std::stable_sort(tiles.begin(), tiles.end(), [&ct](const TileId& a, const TileId& b) {
    const auto d = [&ct](const TileId& t) {
      const double ex = t.x + 0.5 - ct.x(), ey = t.y + 0.5 - ct.y();
      return ex * ex + ey * ey;
    };
    return d(a) < d(b);
  });
  return tiles;
}

TileId tileKey(TileId tile) {
  const int n = 1 << tile.z;
  // % follows the sign of x, so n is added before a second %: at level 3, -1 becomes 7 and 9
  // becomes 1.
  return {tile.z, ((tile.x % n) + n) % n, tile.y};
}

}  // namespace lk
