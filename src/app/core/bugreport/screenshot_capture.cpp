/*
 * Turns a Qt Quick item into a JPEG attachment in two waits: first for the rendered grab, then for
 * the encoder on its worker. Everything that throws on the way meets in the one handler of
 * captureScreenshot, while a missing item or a tiny picture leaves early without a log line.
 */
#include "core/bugreport/screenshot_capture.h"

#include <QDebug>
#include <QImage>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSharedPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/bugreport/redaction.h"
#include "core/bugreport/screenshot_encoder.h"
#include "core/utils/pending.h"

namespace lk {

namespace {

constexpr int kLeastSide = 8;
constexpr qreal kMostRatio = 2;

// The grabbed image, or a null one when the item or its window went first (a grab
// whose window goes never reports back).
QCoro::Task<QImage> grab(QQuickItem* item, QSize target) {
  QSharedPointer<QQuickItemGrabResult> result = item->grabToImage(target);
  if (!result) throw std::runtime_error("the item could not be grabbed");
  auto done = Pending<>::create();
  // Three signals share this one wake-up, so the wait ends with whichever comes first: the
  // picture, the end of the item or the end of the window.
  const auto settle = [done] { done->set(); };
  // The result is the context object, so the connections last no longer than it does; the
  // coroutine frame keeps it alive across the wait.
  QObject::connect(result.data(), &QQuickItemGrabResult::ready, result.data(), settle);
  QObject::connect(item, &QObject::destroyed, result.data(), settle);
  QObject::connect(item->window(), &QObject::destroyed, result.data(), settle);
  co_await *done;
  QImage image = result->image();
  co_return image;
}

void debugCaptureFailed(const QString& error) {
  qDebug().noquote() << QStringLiteral("larkspen_bugreport: screenshot capture failed: ") + error;
}

Attachment screenshotAttachment(QByteArray jpeg) {
  return Attachment{.kind = AttachmentKind::screenshot,
                    .mime = QStringLiteral("image/jpeg"),
                    .name = redactSecrets(QStringLiteral("screenshot.jpg")),
                    .bytes = std::move(jpeg)};
}

}  // namespace

QCoro::Task<std::optional<Attachment>> captureScreenshot(QPointer<QQuickItem> boundary, qreal devicePixelRatio) {
  if (!boundary || !boundary->window()) co_return std::nullopt;
  try {
    // A ratio of 3 is taken as 2, so 200 x 120 becomes 400 x 240; zero or less counts as 1.
    const qreal ratio = devicePixelRatio > 0 ? std::min(devicePixelRatio, kMostRatio) : qreal(1);
    const QSize target(int(std::ceil(boundary->width() * ratio)), int(std::ceil(boundary->height() * ratio)));
    if (target.width() < kLeastSide || target.height() < kLeastSide) co_return std::nullopt;
    // Thrown inside the try so that it ends as a debug line. The size check comes first, so a tiny
    // item in a hidden window gives none silently.
    if (!boundary->window()->isVisible()) throw std::runtime_error("the window is not visible");
    auto grabbing = grab(boundary.data(), target);
    QImage image = co_await std::move(grabbing);
    // After the wait the item may be gone, so from here on only the image is used.
    if (image.isNull() || image.width() < kLeastSide || image.height() < kLeastSide) co_return std::nullopt;
    auto encode = encodeScreenshotOnWorker(std::move(image));
    QByteArray jpeg = co_await std::move(encode);
    Attachment shot = screenshotAttachment(std::move(jpeg));
    co_return shot;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("larkspen_bugreport"));
    debugCaptureFailed(failureMessage(std::current_exception()));
  }
  co_return std::nullopt;
}

}  // namespace lk
