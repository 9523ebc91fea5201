/*
 * Checks decodeCovering() alone, without an item or a window, on generated pictures whose middle
 * band is green, so a wrong cut shows up as red or blue.
 */
#include "features/bugreport/report_thumbnail_item.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

namespace lk {
namespace {

// Three equal bands (red, green, blue) along the longer side.
QByteArray bandsPng(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  const bool wide = size.width() >= size.height();
  // Sides must divide by three, or the last pixels stay unpainted in an image that starts
  // uninitialised.
  const int band = (wide ? size.width() : size.height()) / 3;
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i)
    painter.fillRect(wide ? QRect(i * band, 0, band, size.height()) : QRect(0, i * band, size.width(), band),
                     colors[i]);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ReportThumbnail, CoversTheBoxWithThePictureMiddle) {
  // Wide, tall, and smaller than the box: 30x10 is enlarged 9.6 times to 288x96, where green spans
  // x 96 to 191, exactly the cut.
  for (const QSize picture : {QSize(900, 300), QSize(300, 900), QSize(30, 10)}) {
    const QImage thumb = ReportThumbnailItem::decodeCovering(bandsPng(picture), QSize(96, 96));
    ASSERT_EQ(thumb.size(), QSize(96, 96)) << picture.width() << "x" << picture.height();
    // Only the middle band is left, almost edge to edge (smoothing blends the seams).
    for (const QPoint at : {QPoint(48, 48), QPoint(8, 8), QPoint(88, 88)})
      EXPECT_EQ(QColor(thumb.pixel(at)), QColor(Qt::green)) << picture.width() << "x" << picture.height();
  }
}

TEST(ReportThumbnail, BytesThatAreNoPictureDrawNothing) {
  EXPECT_TRUE(ReportThumbnailItem::decodeCovering(QByteArray(1000, 'x'), QSize(96, 96)).isNull());
  EXPECT_TRUE(ReportThumbnailItem::decodeCovering(QByteArray(), QSize(96, 96)).isNull());
  // A valid picture with an empty target size returns null before any decoding.
  EXPECT_TRUE(ReportThumbnailItem::decodeCovering(bandsPng(QSize(30, 30)), QSize()).isNull());
}

}  // namespace
}  // namespace lk
