#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#include "features/media/map/map_projection.h"
#include "features/media/map/tile_loader.h"

namespace lk {

// A slippy map: web Mercator tiles from "{tileBase}/{z}/{x}/{y}.png" drawn at the
// nearest native level, scaled and turned with the camera. The children of
// markerLayer that have `latitude` and `longitude` are placed (centred, upright) on
// their position whenever the camera moves; gestures call the camera methods.
class TileMapView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString tileBase READ tileBase WRITE setTileBase NOTIFY tileBaseChanged)
  Q_PROPERTY(QQuickItem* markerLayer READ markerLayer WRITE setMarkerLayer NOTIFY markerLayerChanged)
  Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY cameraChanged)
  Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY cameraChanged)
  Q_PROPERTY(double zoom READ zoom NOTIFY cameraChanged)
  Q_PROPERTY(double bearing READ bearing WRITE setBearing NOTIFY cameraChanged)
  // Tiles of the view drawn now (for tests and the bench).
  Q_PROPERTY(int tilesDrawn READ tilesDrawn NOTIFY tilesDrawnChanged)
  // Tiles the view shows when all are there.
  Q_PROPERTY(int tilesVisible READ tilesVisible NOTIFY tilesDrawnChanged)
public:
  explicit TileMapView(QQuickItem* parent = nullptr);
  ~TileMapView() override;

  QString tileBase() const { return tileBase_; }
  void setTileBase(const QString& base);
  QQuickItem* markerLayer() const { return markerLayer_; }
  void setMarkerLayer(QQuickItem* layer);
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
  // Places the markers again (after the layer's children changed).
  Q_INVOKABLE void relayoutMarkers();

  void paint(QPainter* painter) override;

signals:
  void tileBaseChanged();
  void markerLayerChanged();
  void cameraChanged();
  void tilesDrawnChanged();

protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
  void setCamera(const MapCamera& camera);
  void refresh();
  void countDrawn();
  QSizeF viewSize() const { return {width(), height()}; }

  QNetworkAccessManager network_;
  std::unique_ptr<TileLoader> loader_;
  QString tileBase_;
  QPointer<QQuickItem> markerLayer_;
  MapCamera camera_;
  int tilesDrawn_ = 0;
  int tilesVisible_ = 0;
};

}  // namespace lk
