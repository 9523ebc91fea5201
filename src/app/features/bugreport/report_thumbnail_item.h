#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace lk {

// An attached picture's bytes drawn cropped to fill the item, with rounded corners,
// decoded at the size drawn (never the picture's full size).
class ReportThumbnailItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(ReportThumbnail)
  Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(bool decoded READ decoded NOTIFY bytesChanged)

public:
  explicit ReportThumbnailItem(QQuickItem* parent = nullptr);

  const QByteArray& bytes() const { return bytes_; }
  void setBytes(const QByteArray& bytes);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  bool decoded() const { return !image_.isNull(); }

  void paint(QPainter* painter) override;

  // The picture scaled to cover `size` and cut to it from the centre; null when the
  // bytes are no picture.
  static QImage decodeCovering(const QByteArray& bytes, QSize size);

signals:
  void bytesChanged();
  void radiusChanged();

protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
  void decode();

  QByteArray bytes_;
  QImage image_;
  qreal radius_ = 6;
};

}  // namespace lk
