/*
 * Turns picture bytes into an image that just fills the item, and paints it through a rounded
 * clip. New bytes or a new item size go through decode(), which replaces image_ and asks for a
 * repaint; a new radius only repaints. paint() never decodes, so it draws whatever the last
 * decode() left, or nothing.
 */
#include "features/bugreport/report_thumbnail_item.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace lk {

ReportThumbnailItem::ReportThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ReportThumbnailItem::setBytes(const QByteArray& bytes) {
  if (bytes == bytes_) return;
  bytes_ = bytes;
  // Runs before the signal because decoded also notifies through bytesChanged and reads image_.
  decode();
  emit bytesChanged();
}

void ReportThumbnailItem::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  update();
  emit radiusChanged();
}

void ReportThumbnailItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) decode();
}

QImage ReportThumbnailItem::decodeCovering(const QByteArray& bytes, QSize size) {
  if (bytes.isEmpty() || size.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  QSize full = reader.size();
  if (!full.isValid() || full.isEmpty()) return {};
  // size() is the stored size, before the quarter turn that auto-transform applies.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) full.transpose();
  // Scale so the picture covers the box, then cut its middle.
  const qreal scale = std::max(qreal(size.width()) / full.width(), qreal(size.height()) / full.height());
  // The larger ratio wins: 900x300 for a 96x96 box scales by 0.32 to 288x96, and the cut starts at
  // x 96. Rounding up keeps the picture from falling short of the box.
  const QSize scaled(std::max(1, int(std::ceil(full.width() * scale))),
                     std::max(1, int(std::ceil(full.height() * scale))));
  QSize readSize = scaled;
  // The reader scales before it turns, so it needs the sides swapped back.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) readSize.transpose();
  reader.setScaledSize(readSize);
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.size() != scaled) image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QRect middle((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                     size.height());
  return image.copy(middle);
}

void ReportThumbnailItem::decode() {
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // Device pixels: 100 wide at ratio 1.5 decodes 150. An item without area gives a null image.
  const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
  image_ = decodeCovering(bytes_, pixels);
  if (!image_.isNull()) image_.setDevicePixelRatio(ratio);
  update();
}

void ReportThumbnailItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF box(0, 0, width(), height());
  QPainterPath clip;
  clip.addRoundedRect(box, radius_, radius_);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(box, image_);
}

}  // namespace lk
