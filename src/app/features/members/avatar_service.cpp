#include "features/members/avatar_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>

#include "core/utils/bounded_read.h"

namespace lk {

namespace {

constexpr int kFirstWidth = 384;
constexpr int kFirstQuality = 75;
constexpr int kSecondWidth = 256;
constexpr int kSecondQuality = 60;
// A picked file larger than this is not read at all.
constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

// Decodes upright (EXIF orientation applied), at most maxWidth wide; a null image
// when the bytes are no picture.
QImage decodeUpright(const QByteArray& bytes, int maxWidth) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // Qt's allocation limit is process-wide and stays as it is: the read below is scaled.
  const QSize stored = reader.size();
  if (stored.isValid()) {
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const int uprightWidth = turned ? stored.height() : stored.width();
    if (uprightWidth > maxWidth) {
      // The reader scales the stored picture, before it is turned upright.
      const double factor = double(maxWidth) / uprightWidth;
      reader.setScaledSize(QSize(std::max(1, int(std::lround(stored.width() * factor))),
                                 std::max(1, int(std::lround(stored.height() * factor)))));
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  if (image.width() > maxWidth) image = image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
  return image;
}

QByteArray jpegOf(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  // JPEG has no alpha: transparent parts become white (ARGB), not black.
  QImage opaque = image;
  if (image.hasAlphaChannel()) {
    opaque = QImage(image.size(), QImage::Format_RGB32);
    opaque.fill(0xffffffffu);
    QPainter(&opaque).drawImage(0, 0, image);
  }
  if (!writer.write(opaque)) return {};
  return bytes;
}

}  // namespace

AvatarService::AvatarService(PickFn pick, qint64 byteLimit, QObject* parent)
    : QObject(parent), pick_(std::move(pick)), byteLimit_(byteLimit) {}

void AvatarService::pick() {
  if (busy_) return;
  busy_ = true;
  emit busyChanged();
  scope_.start(pickForQml());
}

QCoro::Task<void> AvatarService::pickForQml() {
  const AvatarPickResult result = co_await scope_(pickAndEncode());
  busy_ = false;
  emit busyChanged();
  emit picked(result.cancelled, result.bytes.value_or(QByteArray()));
}

std::optional<AvatarEncoding> AvatarService::encode(const QByteArray& picture, qint64 byteLimit) {
  const QImage first = decodeUpright(picture, kFirstWidth);
  if (first.isNull()) return std::nullopt;
  AvatarEncoding out{
      .jpeg = jpegOf(first, kFirstQuality), .width = first.width(), .height = first.height(), .quality = kFirstQuality};
  if (!out.jpeg.isEmpty() && out.jpeg.size() <= byteLimit) return out;
  const QImage second =
      first.width() > kSecondWidth ? first.scaledToWidth(kSecondWidth, Qt::SmoothTransformation) : first;
  out = {.jpeg = jpegOf(second, kSecondQuality),
         .width = second.width(),
         .height = second.height(),
         .quality = kSecondQuality};
  if (out.jpeg.isEmpty() || out.jpeg.size() > byteLimit) return std::nullopt;
  return out;
}

QCoro::Task<AvatarPickResult> AvatarService::pickAndEncode() {
  if (!pick_) co_return AvatarPickResult::cancel();
  // Nothing of the service is touched after the dialog: it may be gone by then.
  const qint64 byteLimit = byteLimit_;
  const std::optional<QString> path = co_await pick_();
  if (!path) co_return AvatarPickResult::cancel();
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) co_return AvatarPickResult::unusable();
  const std::optional<QByteArray> bytes = readAtMost(file, kMaxFileBytes);
  if (!bytes) co_return AvatarPickResult::unusable();
  const std::optional<AvatarEncoding> encoded = encode(*bytes, byteLimit);
  if (!encoded) co_return AvatarPickResult::unusable();
  co_return AvatarPickResult{.cancelled = false, .bytes = encoded->jpeg};
}

}  // namespace lk
