#pragma once

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>

#include "core/theme/components/qr_code.h"

namespace lk {

// The kit's small painted marks: the usage ring, the QR code and the Google mark.

// A ring: the full circle in the track colour, the fill arc from the top clockwise
// with round ends (none at all for a zero fraction).
class DonutCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double fraction READ fraction WRITE setFraction NOTIFY changed)
  Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
  Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
  // The arc's span in 1/16 degree (negative: clockwise); 0 draws no arc.
  Q_PROPERTY(int spanAngle16 READ spanAngle16 NOTIFY changed)

public:
  explicit DonutCanvas(QQuickItem* parent = nullptr);
  double fraction() const { return fraction_; }
  void setFraction(double f);
  QColor trackColor() const { return track_; }
  void setTrackColor(const QColor& c);
  QColor fillColor() const { return fill_; }
  void setFillColor(const QColor& c);
  double strokeWidth() const { return stroke_; }
  void setStrokeWidth(double w);
  int spanAngle16() const;
  void paint(QPainter* painter) override;

signals:
  void changed();

private:
  double fraction_ = 0;
  QColor track_;
  QColor fill_;
  double stroke_ = 4;
};

// QrCodeView: the QR code of `text` (byte mode over UTF-8, level M) on a white square
// of `size`; an empty text is a box of zero size. (`text`: Item's `data` is taken.)
class QrCodeView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(int size READ side WRITE setSide NOTIFY sizeChanged)
  Q_PROPERTY(int modules READ modules NOTIFY textChanged)
  Q_PROPERTY(int modulePixels READ modulePixels NOTIFY sizeChanged)

public:
  explicit QrCodeView(QQuickItem* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& t);
  int side() const { return side_; }
  void setSide(int s);
  int modules() const { return symbol_.modules; }
  int modulePixels() const { return QrLayout::of(side_, symbol_.modules).modulePixels; }
  void paint(QPainter* painter) override;

signals:
  void textChanged();
  void sizeChanged();

private:
  void resize();

  QString text_;
  int side_ = 200;
  QrSymbol symbol_;
};

// A bitmap stretched over the item and clipped to rounded corners (no shader
// effects, so it also draws on the software renderer).
class RoundedImageCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)

public:
  explicit RoundedImageCanvas(QQuickItem* parent = nullptr);
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  double radius() const { return radius_; }
  void setRadius(double r);
  void paint(QPainter* painter) override;

signals:
  void changed();

private:
  QImage image_;
  double radius_ = 0;
};

// A rounded box filled with a gradient from its top-left to its bottom-right corner
// (QML's Gradient only runs vertically or horizontally); `colors` sit at the stops
// 0, 0.6 and 1 when there are three, evenly otherwise.
class DiagonalGradientCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)

public:
  explicit DiagonalGradientCanvas(QQuickItem* parent = nullptr);
  QVariantList colors() const { return colors_; }
  void setColors(const QVariantList& colors);
  double radius() const { return radius_; }
  void setRadius(double r);
  void paint(QPainter* painter) override;

signals:
  void changed();

private:
  QVariantList colors_;
  double radius_ = 0;
};

// GoogleLogo: the four-colour G, 24 x 24 unless sized otherwise; it never changes.
class GoogleLogo : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

public:
  explicit GoogleLogo(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

}  // namespace lk
