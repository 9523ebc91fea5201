// The HEIF plug-in's handler on arbitrary bytes, through a QBuffer as Qt's loader
// hands it a file. A picture it reads has the size it announced (or the scaled size
// asked for). Containers that claim more than 4 MP are only sized, not decoded: the
// handler's own bound (64 MP) would take the run past its memory limit.
#include <QBuffer>

#include <cstdlib>

#include "heif_imageformat/heif_image_handler.h"
#include "support/fuzz_support.h"

namespace {

constexpr qint64 kMaxFuzzPixels = 4LL * 1024 * 1024;

void readOnce(const QByteArray& bytes, bool scaled) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  lk::HeifImageHandler handler;
  handler.setDevice(&buffer);
  const bool can = handler.canRead();
  if (can != lk::HeifImageHandler::canRead(&buffer)) std::abort();
  const QSize size = handler.option(QImageIOHandler::Size).toSize();
  if (size.isValid() && !can) std::abort();  // sized but refused by its brand
  if (!size.isValid() || qint64(size.width()) * size.height() > kMaxFuzzPixels) {
    QImage image;
    if (!size.isValid() && handler.read(&image)) std::abort();  // read what could not be sized
    return;
  }
  QSize target = size;
  if (scaled) {
    target = QSize(1 + size.width() / 3, 1 + size.height() / 2);
    handler.setOption(QImageIOHandler::ScaledSize, target);
  }
  QImage image;
  if (handler.read(&image) && image.size() != target) std::abort();
}

}  // namespace

// libheif 1.15 leaves an AV1 decoder's allocation behind when a broken AV1 stream
// fails to decode, and GLib keeps what it sets up once for the first decoder thread;
// the handler frees all it holds of libheif.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\nleak:libglib-2.0.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  readOnce(bytes, false);
  readOnce(bytes, true);
  return 0;
}
