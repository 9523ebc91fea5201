#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariantList>

#include "core/theme/box_shadow.h"

namespace lk {

// Draws a list of box shadows for a rounded box without shader effects, so
// shadows look the same on every scene-graph backend (the software one too).
// The item is larger than the box by `extent` on every side:
//   BoxShadow { anchors.fill: box; anchors.margins: -extent; shadows: ...; radius: 12 }
class BoxShadowItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(BoxShadow)
  Q_PROPERTY(QVariantList shadows READ shadows WRITE setShadows NOTIFY shadowsChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(double extent READ extent NOTIFY shadowsChanged)

public:
  explicit BoxShadowItem(QQuickItem* parent = nullptr);

  QVariantList shadows() const { return shadowsVariant_; }
  void setShadows(const QVariantList& shadows);
  double radius() const { return radius_; }
  void setRadius(double radius);
  double extent() const { return extent_; }

  void paint(QPainter* painter) override;

  // Blur sigma for a blur radius, as the kit's shadow tokens mean it.
  static double sigmaFor(double blur) { return blur > 0 ? blur * 0.57735 + 0.5 : 0; }
  static ShadowList parse(const QVariantList& list);
  // One blurred layer: a rounded rect of `shape` size inside `margin` transparent px.
  static QImage renderLayer(const QSizeF& shape, double radius, double sigma, const QColor& color, double margin);

signals:
  void shadowsChanged();
  void radiusChanged();

private:
  QVariantList shadowsVariant_;
  ShadowList shadows_;
  double radius_ = 0;
  double extent_ = 0;
};

}  // namespace lk
