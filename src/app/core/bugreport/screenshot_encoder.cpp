/*
 * Compresses an image in a loop that gives up quality first and size second until the bytes fit or
 * both limits are reached. The worker variant runs the same loop on another thread, so both give
 * the same result for the same image.
 */
#include "core/bugreport/screenshot_encoder.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/utils/off_thread.h"

namespace lk {

QByteArray encodeJpeg(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
  return bytes;
}

QByteArray encodeScreenshot(const QImage& image, const ScreenshotAttemptHook& onAttempt, qsizetype byteTarget) {
  QImage current = image;
  int side = kScreenshotFirstSide;
  int quality = kScreenshotFirstQuality;
  for (;;) {
    // Only ever scales down, by the longer side, which keeps the aspect; an image already within
    // the limit is encoded as it is.
    if (std::max(current.width(), current.height()) > side) {
      current = current.width() >= current.height() ? current.scaledToWidth(side, Qt::SmoothTransformation)
                                                    : current.scaledToHeight(side, Qt::SmoothTransformation);
    }
    // A null image makes this throw, which ends the loop before the hook is called.
    QByteArray jpeg = encodeJpeg(current, quality);
    if (onAttempt) onAttempt(ScreenshotAttempt{.size = current.size(), .quality = quality, .bytes = jpeg.size()});
    if (jpeg.size() <= byteTarget || (quality <= kScreenshotLeastQuality && side <= kScreenshotLeastSide)) {
      return jpeg;
    }
    if (quality > kScreenshotLeastQuality) {
      quality -= 10;
    } else {
      // Integer steps: 1280, 960, 720, 540, 405, 303, 227, 170, then 127 is raised to 160.
      side = std::max(kScreenshotLeastSide, side * 3 / 4);
    }
  }
}

QCoro::Task<QByteArray> encodeScreenshotOnWorker(QImage image, ScreenshotAttemptHook onAttempt) {
  // The closure owns the image and the hook, so the work does not depend on the caller's objects.
  auto work = offThread(
      [image = std::move(image), onAttempt = std::move(onAttempt)] { return encodeScreenshot(image, onAttempt); });
  QByteArray jpeg = co_await std::move(work);
  co_return jpeg;
}

}  // namespace lk
