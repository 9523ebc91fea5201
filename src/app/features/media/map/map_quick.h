#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "core/http/owned_http_clients.h"
#include "features/media/map/map_projection.h"
#include "features/media/map/tile_loader.h"

namespace lk {

// A slippy map: web Mercator tiles from "{tileBase}/{z}/{x}/{y}.png" drawn at the
// nearest native level, scaled and turned with the camera; gestures call the camera
// methods.
//
// Tiles come through an HTTP client of the view's own, on the timers of the engine's
// KitServices.
//
// Markers: the children of markerLayer that have `latitude` and `longitude` keep their
// world position relative to the layer's anchor (a point and a zoom). A pan moves only
// the layer; a zoom or a turn places every marker at its position through one
// transform (the turn and scale since the anchor), so markers stay upright at their
// own size with nothing evaluated per marker but its new position. The markers are
// anchored again only when the camera has gone far from the anchor (a quarter of the
// world, 2^16 px or 6 zoom levels), where the scene graph's float precision or the
// world's wrap would show.
//
// With a markerViewport (the layer's parent, drawn as one texture: a layered item), a
// pan moves that viewport instead, so the pins are not drawn again frame by frame; the
// viewport spans half as much again as the view and is set back around it (the pins
// drawn once more) when a pan would uncover its edge.
class TileMapView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString tileBase READ tileBase WRITE setTileBase NOTIFY tileBaseChanged)
  Q_PROPERTY(QQuickItem* markerLayer READ markerLayer WRITE setMarkerLayer NOTIFY markerLayerChanged)
  Q_PROPERTY(QQuickItem* markerViewport READ markerViewport WRITE setMarkerViewport NOTIFY markerLayerChanged)
  Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY cameraChanged)
  Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY cameraChanged)
  Q_PROPERTY(double zoom READ zoom NOTIFY cameraChanged)
  Q_PROPERTY(double bearing READ bearing WRITE setBearing NOTIFY cameraChanged)
  // Tiles of the view drawn now (for tests and the bench).
  Q_PROPERTY(int tilesDrawn READ tilesDrawn NOTIFY tilesDrawnChanged)
  // Tiles the view shows when all are there.
  Q_PROPERTY(int tilesVisible READ tilesVisible NOTIFY tilesDrawnChanged)
  // How many times every marker was placed (for tests and the bench).
  Q_PROPERTY(int markerLayouts READ markerLayouts NOTIFY cameraChanged)
public:
  explicit TileMapView(QQuickItem* parent = nullptr);
  ~TileMapView() override;

  QString tileBase() const { return tileBase_; }
  void setTileBase(const QString& base);
  QQuickItem* markerLayer() const { return markerLayer_; }
  void setMarkerLayer(QQuickItem* layer);
  QQuickItem* markerViewport() const { return markerViewport_; }
  void setMarkerViewport(QQuickItem* viewport);
  double centerLatitude() const { return camera_.center.latitude; }
  double centerLongitude() const { return camera_.center.longitude; }
  double zoom() const { return camera_.zoom; }
  double bearing() const { return camera_.rotation; }
  void setBearing(double degrees);
  int tilesDrawn() const { return tilesDrawn_; }
  int tilesVisible() const { return tilesVisible_; }

  // The first view of a list of {latitude, longitude} maps.
  Q_INVOKABLE void showPoints(const QVariantList& points);
  Q_INVOKABLE void panBy(double dx, double dy);
  // Zoom changed by delta levels with the point under (x, y) kept.
  Q_INVOKABLE void zoomAround(double x, double y, double delta);
  // Turned by degrees around (x, y).
  Q_INVOKABLE void rotateAround(double x, double y, double degrees);
  Q_INVOKABLE QPointF toScreen(double latitude, double longitude) const;
  // {latitude, longitude} under the view point.
  Q_INVOKABLE QVariantMap toGeo(double x, double y) const;
  // Places one marker of the layer (a new child) at the current anchor.
  Q_INVOKABLE void placeMarker(QQuickItem* marker);
  // Anchors the layer at the camera and places every marker again.
  Q_INVOKABLE void relayoutMarkers();
  int markerLayouts() const { return markerLayouts_; }

  void paint(QPainter* painter) override;
  void componentComplete() override;

signals:
  void tileBaseChanged();
  void markerLayerChanged();
  void cameraChanged();
  void tilesDrawnChanged();

protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
  void setCamera(const MapCamera& camera);
  void makeLoader();
  void refresh();
  void countDrawn();
  // The layer's position for the camera, anchoring it again when it has gone too far.
  void placeLayer();
  // The layer's origin on the view at origin: through the viewport when there is one.
  void moveLayerTo(const QPointF& origin);
  // Every marker at its position under the turn and scale since the anchor.
  void placeMarkers(double rotation, double scale);
  QSizeF viewSize() const { return {width(), height()}; }

  // A marker and its centre relative to the anchor, in world pixels at the anchor's zoom.
  struct Marker {
    QPointer<QQuickItem> item;
    QPointF offset;
  };

  std::shared_ptr<TimerSource> timers_;
  OwnedHttpClients clients_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<TileLoader> loader_;
  QString tileBase_;
  QPointer<QQuickItem> markerLayer_;
  QPointer<QQuickItem> markerViewport_;
  MapCamera camera_;
  // The camera the markers were placed for; none before the first placement.
  std::optional<MapCamera> anchor_;
  std::vector<Marker> markers_;
  // The turn and scale the markers were placed for.
  double placedRotation_ = 0;
  double placedScale_ = 1;
  int markerLayouts_ = 0;
  int tilesDrawn_ = 0;
  int tilesVisible_ = 0;
};

}  // namespace lk
