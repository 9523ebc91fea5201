#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QVariant>

namespace lk {

// Reads the primary picture of a HEIF container (HEIC, AVIF) through libheif, turned
// and mirrored as the container says (its own transforms, not EXIF). The device is
// read once, in full, up to a bound. libheif decodes only at full size: a scaled read
// decodes there, within a bound of our own, and hands back the picture at the scaled
// size, so only that size meets Qt's allocation limit.
class HeifImageHandler : public QImageIOHandler {
public:
  // Encoded files above this are refused unread.
  static constexpr qint64 kMaxEncodedBytes = 256LL * 1024 * 1024;
  // The largest full-size decode (a 48 or 64 MP camera photo fits; libheif holds it
  // twice, as planes and as RGB).
  static constexpr qint64 kMaxDecodedPixels = 64LL * 1024 * 1024;

  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

  // Whether the first bytes are a HEIF container's file type box of a brand we read.
  static bool canRead(QIODevice* device);

private:
  // Reads the device and the picture's size once; false when either fails.
  bool load() const;

  mutable bool loaded_ = false;
  mutable bool usable_ = false;
  mutable QByteArray bytes_;
  mutable QSize size_;
  // Invalid: the full size.
  QSize scaledSize_;
};

}  // namespace lk
