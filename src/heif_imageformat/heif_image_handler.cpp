/*
 * Decodes the primary picture of a HEIF container into a QImage. load reads the device into bytes_
 * once and notes the picture's size; read and the Size option both go through it, in whichever
 * order they come. read then opens the kept bytes again, decodes at full size and copies or scales
 * the pixels into the result. loaded_ and usable_ remember the outcome, so a failed load is not
 * tried again.
 */
#include "heif_image_handler.h"

#include <QIODevice>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace lk {
namespace {

// The three deleters let unique_ptr release libheif's objects on every return path; unique_ptr
// does not call them for null.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

// Pictures wider or taller than this are refused before decoding.
constexpr int kMaxSide = 16384;

// The brands of still pictures (and sequences, whose primary picture we show).
bool knownBrand(const QByteArray& brand) {
  static const char* const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                        "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
  for (const char* known : kBrands) {
    if (brand == known) return true;
  }
  return false;
}

// The device's bytes up to one past bound. QIODevice::read(n) reserves n bytes
// whatever the device holds (half a gigabyte kept for a small picture's handler), so
// the bytes come in pieces.
QByteArray readAtMost(QIODevice* in, qint64 bound) {
  QByteArray out;
  char piece[64 * 1024];
  // The extra byte lets the caller tell "too large" from "exactly at the bound". With a bound of
  // 100000 the pieces are at most 65536 and then 34465 bytes; a total of 100001 ends the loop.
  while (out.size() <= bound) {
    const qint64 n = in->read(piece, qMin<qint64>(sizeof piece, bound + 1 - out.size()));
    // Zero and a negative count both stop the loop, and what came so far is returned.
    if (n <= 0) break;
    out.append(piece, n);
  }
  return out;
}

// Members are destroyed in reverse order, so the handle is released before its context.
struct Opened {
  Context context;
  Handle handle;
};

// The container's primary picture; empty members when the bytes are not one.
Opened open(const QByteArray& bytes) {
  Opened opened;
  opened.context.reset(heif_context_alloc());
  if (!opened.context) return {};
  heif_context_set_maximum_image_size_limit(opened.context.get(), kMaxSide);
  // The context keeps pointing into bytes, so the array must stay alive and unchanged as long as
  // the returned Opened is used; load and read pass the member bytes_ for that reason.
  heif_error error =
      heif_context_read_from_memory_without_copy(opened.context.get(), bytes.constData(), bytes.size(), nullptr);
  if (error.code != heif_error_Ok) return {};
  heif_image_handle* handle = nullptr;
  error = heif_context_get_primary_image_handle(opened.context.get(), &handle);
  if (error.code != heif_error_Ok || !handle) return {};
  opened.handle.reset(handle);
  return opened;
}

}  // namespace

bool HeifImageHandler::canRead(QIODevice* device) {
  if (!device) return false;
  // Peeking leaves the position alone for the real read. Bytes 0 to 3 hold the box size, 4 to 7
  // "ftyp" and 8 to 11 the major brand, so twelve are enough; compatible brands further on are not
  // looked at.
  const QByteArray head = device->peek(12);
  if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
  return knownBrand(head.mid(8, 4));
}

bool HeifImageHandler::canRead() const {
  // After a load the device has been read, so its head can no longer be peeked at and the stored
  // outcome answers.
  if (loaded_) return usable_;
  if (!canRead(device())) return false;
  setFormat(format().isEmpty() ? QByteArrayLiteral("heif") : format());
  return true;
}

bool HeifImageHandler::load() const {
  if (loaded_) return usable_;
  // Set before the first attempt, since a second one would start from a device already partly
  // read.
  loaded_ = true;
  QIODevice* in = device();
  if (!in || !canRead(in)) return false;
  // A sequential device cannot tell its length; -1 passes the next check and the bound is enforced
  // while reading.
  const qint64 available = in->isSequential() ? -1 : in->size() - in->pos();
  if (available > kMaxEncodedBytes) return false;
  bytes_ = readAtMost(in, kMaxEncodedBytes);
  if (bytes_.isEmpty() || bytes_.size() > kMaxEncodedBytes) {
    bytes_.clear();
    return false;
  }
  const Opened opened = open(bytes_);
  if (!opened.handle) {
    bytes_.clear();
    return false;
  }
  size_ = QSize(heif_image_handle_get_width(opened.handle.get()), heif_image_handle_get_height(opened.handle.get()));
  // Refused before libheif allocates it, whatever the container claims.
  usable_ = size_.width() > 0 && size_.height() > 0 && size_.width() <= kMaxSide && size_.height() <= kMaxSide &&
            qint64(size_.width()) * size_.height() <= kMaxDecodedPixels;
  // An 8000 by 6000 photo has 48000000 pixels and is kept. One of 16384 by 16384 passes the side
  // check, but its 268435456 pixels exceed the 67108864 allowed, so its bytes are dropped.
  if (!usable_) bytes_.clear();
  return usable_;
}

bool HeifImageHandler::read(QImage* image) {
  if (!image || !load()) return false;
  const Opened opened = open(bytes_);
  if (!opened.handle) return false;
  const bool alpha = heif_image_handle_has_alpha_channel(opened.handle.get()) != 0;
  const QImage::Format format = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  // A scaled size with a zero side, such as 0 by 100, is valid to Qt but empty, and falls back to
  // the full size.
  const QSize target = scaledSize_.isValid() && !scaledSize_.isEmpty() ? scaledSize_ : size_;
  // What the caller gets meets Qt's allocation limit, before anything is decoded.
  QImage out;
  if (!allocateImage(target, format, &out)) return false;
  heif_image* decodedRaw = nullptr;
  const heif_error error =
      heif_decode_image(opened.handle.get(), &decodedRaw, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  // Takes ownership before the error is looked at, so any image handed out is released on the
  // early returns too.
  const Image decoded(decodedRaw);
  if (error.code != heif_error_Ok || !decoded) return false;
  const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  const int rowBytes = width * (alpha ? 4 : 3);
  if (stride < rowBytes) return false;
  if (QSize(width, height) == target) {
    // Rows are copied singly because the two sides may pad them differently: 65 RGB pixels take
    // 195 bytes, which QImage rounds up to 196, while libheif has its own stride.
    for (int y = 0; y < height; ++y) std::memcpy(out.scanLine(y), pixels + qsizetype(y) * stride, rowBytes);
  } else {
    // libheif's planes seen in place, scaled into the picture the caller gets.
    const QImage full(pixels, width, height, stride, format);
    // The sizes differ in this branch, so scaled makes a picture with its own pixels. For equal
    // sizes it would share those of decoded, which are freed on return.
    out = full.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull()) return false;
  }
  *image = std::move(out);
  return true;
}

bool HeifImageHandler::supportsOption(ImageOption option) const { return option == Size || option == ScaledSize; }

void HeifImageHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

QVariant HeifImageHandler::option(ImageOption option) const {
  if (option == ScaledSize) return scaledSize_;
  // Asking for the size loads the container but decodes no pixels. It answers the full size even
  // when a scaled one is set, and an invalid value when loading fails.
  if (option != Size || !load()) return {};
  return size_;
}

}  // namespace lk
