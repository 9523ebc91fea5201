/*
 * Draws a slippy tile map and keeps marker items on their points while the camera moves. Every
 * camera change goes through setCamera, which normalizes the centre and calls refresh; a resize or
 * a new tile base ends in refresh as well. From there the wanted tiles go to the loader, the
 * marker layer is placed, the drawn tiles are counted and a repaint is asked for. Markers are kept
 * as offsets from an anchor camera, which a pan leaves alone and a zoom or turn maps through one
 * transform.
 */
#include "features/media/map/map_quick.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

#include "core/http/http_client.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"

namespace lk {

TileMapView::TileMapView(QQuickItem* parent) : QQuickPaintedItem(parent) { setAcceptedMouseButtons(Qt::NoButton); }

TileMapView::~TileMapView() {
  // Requests end with the loader, then the client closes; the timers go last.
  loader_.reset();
  clients_.closeAll();
}

void TileMapView::setTileBase(const QString& base) {
  if (base == tileBase_) return;
  tileBase_ = base;
  // Before completion only the string is stored; componentComplete then makes the first loader
  // with the base set by then.
  if (isComponentComplete()) makeLoader();
  emit tileBaseChanged();
  refresh();
}

void TileMapView::componentComplete() {
  QQuickPaintedItem::componentComplete();
  makeLoader();
  refresh();
}

void TileMapView::makeLoader() {
  // The client is made once and shared by later loaders, since only the loader depends on the tile
  // base.
  if (!client_) {
    KitServices* kit = KitServices::of(this);
    timers_ = kit ? kit->timers() : std::make_shared<QtTimerSource>();
    client_ = clients_.create(HttpClientOptions{}, *timers_);
  }
  loader_ = std::make_unique<TileLoader>(client_, tileBase_);
  // The connection ends with the loader it was made on, so each new loader needs its own.
  connect(loader_.get(), &TileLoader::tileReady, this, [this] {
    countDrawn();
    update();
  });
}

void TileMapView::setMarkerLayer(QQuickItem* layer) {
  if (layer == markerLayer_) return;
  markerLayer_ = layer;
  emit markerLayerChanged();
  relayoutMarkers();
}

void TileMapView::setMarkerViewport(QQuickItem* viewport) {
  if (viewport == markerViewport_) return;
  markerViewport_ = viewport;
  emit markerLayerChanged();
  placeLayer();
}

void TileMapView::setBearing(double degrees) {
  MapCamera next = camera_;
  next.rotation = degrees;
  setCamera(next);
}

void TileMapView::showPoints(const QVariantList& points) {
  QList<GeoCoordinate> coords;
  for (const QVariant& v : points) {
    const QVariantMap m = v.toMap();
    coords.append({m.value(QStringLiteral("latitude")).toDouble(), m.value(QStringLiteral("longitude")).toDouble()});
  }
  setCamera(firstMapView(coords, viewSize()));
}

void TileMapView::panBy(double dx, double dy) { setCamera(pannedBy(camera_, viewSize(), {dx, dy})); }

void TileMapView::zoomAround(double x, double y, double delta) {
  // Zoom stops at 0: from 0.4 a delta of -1 gives max(0, -0.6) = 0.
  setCamera(zoomedAround(camera_, viewSize(), {x, y}, std::max(0.0, camera_.zoom + delta)));
}

// A turn alone swings the map around the view's centre. The point under (x, y) is therefore read
// before the turn, and the turned camera is panned by as much as that point has drifted.
void TileMapView::rotateAround(double x, double y, double degrees) {
  const GeoCoordinate under = screenToGeo(camera_, viewSize(), {x, y});
  MapCamera next = camera_;
  // fmod keeps the sign: 350 + 20 gives 10, and -350 - 20 gives -10.
  next.rotation = std::fmod(camera_.rotation + degrees, 360.0);
  next = pannedBy(next, viewSize(), QPointF(x, y) - geoToScreen(next, viewSize(), under));
  setCamera(next);
}

QPointF TileMapView::toScreen(double latitude, double longitude) const {
  return geoToScreen(camera_, viewSize(), {latitude, longitude});
}

QVariantMap TileMapView::toGeo(double x, double y) const {
  const GeoCoordinate g = screenToGeo(camera_, viewSize(), {x, y});
  return {{QStringLiteral("latitude"), g.latitude}, {QStringLiteral("longitude"), g.longitude}};
}

// The one place that writes camera_. The centre is wrapped and clamped before the signal, so slots
// read the normalized values.
void TileMapView::setCamera(const MapCamera& camera) {
  camera_ = camera;
  camera_.center.longitude = wrapLongitude(camera_.center.longitude);
  camera_.center.latitude = clampLatitude(camera_.center.latitude);
  emit cameraChanged();
  refresh();
}

void TileMapView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  refresh();
}

void TileMapView::refresh() {
  // Without the 0 that countDrawn and paint pass, tilesInView adds a ring around the view, so
  // those tiles are asked for before a pan shows them.
  if (loader_ && width() > 0 && height() > 0) loader_->setWanted(tilesInView(camera_, viewSize()));
  placeLayer();
  countDrawn();
  update();
}

void TileMapView::countDrawn() {
  int drawn = 0;
  const QList<TileId> shown = tilesInView(camera_, viewSize(), 0);
  if (loader_)
    for (const TileId& t : shown)
      if (loader_->cache().contains(tileKey(t))) ++drawn;
  if (drawn == tilesDrawn_ && shown.size() == tilesVisible_) return;
  tilesDrawn_ = drawn;
  tilesVisible_ = int(shown.size());
  emit tilesDrawnChanged();
}

void TileMapView::placeMarker(QQuickItem* marker) {
  if (!marker || !anchor_) return;
  const QVariant lat = marker->property("latitude");
  const QVariant lon = marker->property("longitude");
  // A child of the layer without both properties is not a marker and is left where it is.
  if (!lat.isValid() || !lon.isValid()) return;
  const QPointF offset = worldOffset(anchor_->center, {lat.toDouble(), lon.toDouble()}, anchor_->zoom);
  markers_.push_back({marker, offset});
  QTransform turn;
  // The turn and scale last placed are used, not the camera's, so a new marker agrees with the
  // others. For a turn of 90 and a scale of 2, offset (10, 0) maps to (0, 20); a 40 px square
  // marker then sits at (-20, 0), centred on its point.
  turn.rotate(placedRotation_);
  turn.scale(placedScale_, placedScale_);
  marker->setPosition(turn.map(offset) - QPointF(marker->width() / 2, marker->height() / 2));
}

void TileMapView::relayoutMarkers() {
  if (!markerLayer_) return;
  // Set before the loop, because placeMarker measures its offsets from the anchor.
  anchor_ = camera_;
  ++markerLayouts_;
  markers_.clear();
  placedRotation_ = camera_.rotation;
  placedScale_ = 1;
  for (QQuickItem* marker : markerLayer_->childItems()) placeMarker(marker);
  // placeLayer does not call back here: with the anchor at the camera, all its distances are zero.
  placeLayer();
}

void TileMapView::placeMarkers(double rotation, double scale) {
  placedRotation_ = rotation;
  placedScale_ = scale;
  QTransform turn;
  turn.rotate(rotation);
  turn.scale(scale, scale);
  // Markers the layer no longer holds (a new list of points) drop out here.
  std::erase_if(markers_, [](const Marker& m) { return m.item.isNull(); });
  for (const Marker& m : markers_)
    m.item->setPosition(turn.map(m.offset) - QPointF(m.item->width() / 2, m.item->height() / 2));
}

void TileMapView::placeLayer() {
  if (!markerLayer_) return;
  if (!anchor_) {
    relayoutMarkers();
    return;
  }
  const QPointF origin = geoToScreen(camera_, viewSize(), anchor_->center);
  const QPointF fromCentre = origin - QPointF(width() / 2, height() / 2);
  // At zoom 0 the world is one tile wide, so this is the distance as a fraction of the world; 0.25
  // is 90 degrees of longitude.
  const double span = std::abs(worldOffset(camera_.center, anchor_->center, 0).x()) / kMapTileSize;
  if (span > 0.25 || std::abs(camera_.zoom - anchor_->zoom) > 6 ||
      std::max(std::abs(fromCentre.x()), std::abs(fromCentre.y())) > 65536) {
    relayoutMarkers();
    return;
  }
  moveLayerTo(origin);
  const double scale = std::exp2(camera_.zoom - anchor_->zoom);
  // A pan leaves both values exactly equal, so no marker is touched; two levels deeper than the
  // anchor the scale is 4.
  if (camera_.rotation != placedRotation_ || scale != placedScale_) placeMarkers(camera_.rotation, scale);
}

void TileMapView::moveLayerTo(const QPointF& origin) {
  if (!markerViewport_) {
    markerLayer_->setPosition(origin);
    return;
  }
  // The layer stays where it is in the viewport while the viewport still covers the view.
  const QSizeF span(1.5 * width(), 1.5 * height());
  // Where the viewport would have to be for the layer to reach origin without moving inside it.
  const QPointF at = origin - markerLayer_->position();
  if (markerViewport_->size() == span && at.x() <= 0 && at.y() <= 0 && at.x() + span.width() >= width() &&
      at.y() + span.height() >= height()) {
    markerViewport_->setPosition(at);
    return;
  }
  markerViewport_->setSize(span);
  // In a view 800 wide the viewport is 1200 wide and starts at -200, so a pan of up to 200 px
  // either way only moves it. One of 250 to the right would put it at 50 and uncover the left
  // edge, so it goes back to -200 and the layer takes up the difference.
  markerViewport_->setPosition(QPointF(-width() / 4, -height() / 4));
  markerLayer_->setPosition(origin - markerViewport_->position());
}

void TileMapView::paint(QPainter* painter) {
  if (loader_ && width() > 0 && height() > 0) {
    const int z = nativeLevel(camera_.zoom);
    const double scale = std::exp2(camera_.zoom - z);
    const QPointF centre = projectToWorld(camera_.center) * double(kMapTileSize << z);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(width() / 2, height() / 2);
    painter->rotate(camera_.rotation);
    painter->scale(scale, scale);
    // A point passes through these calls from last to first: moved so the camera's centre is at
    // zero, scaled, turned, then shifted to the middle of the view.
    painter->translate(-centre);
    // Visible tiles only (no ring), slightly overlapped so seams do not show.
    for (const TileId& t : tilesInView(camera_, viewSize(), 0)) {
      const QImage* image = loader_->tile(t);
      if (!image) continue;
      painter->drawImage(QRectF(t.x * kMapTileSize, t.y * kMapTileSize, kMapTileSize + 0.5, kMapTileSize + 0.5),
                         *image);
    }
    painter->restore();
  }
}

}  // namespace lk
