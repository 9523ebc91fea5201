/*
 * Encodes text into a grid of modules with libqrencode, then draws the grid with QPainter in whole
 * pixels. QrSymbol::encode copies the library's result into its own vector, QrLayout::of picks
 * module size and position, and paintQr joins the two; renderQr runs the same drawing on a fresh
 * image. An empty or failed encoding carries 0 modules, which the layout turns into an empty
 * rectangle, so only the white square is painted.
 */
#include "core/theme/components/qr_code.h"

#include <qrencode.h>

#include <algorithm>

#include "core/theme/app_colors.h"

namespace lk {

QrSymbol QrSymbol::encode(const QString& text) {
  QrSymbol s;
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return s;
  // encodeData is byte mode throughout; encodeString would split the text into
  // numeric and alphanumeric segments.
  QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()),
                                   reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M);
  if (!code) return s;
  s.modules = code->width;
  s.version = code->version;
  s.dark.resize(static_cast<qsizetype>(code->width) * code->width);
  // Only the lowest bit tells dark from light; the higher bits are flags about the module's role.
  for (int i = 0; i < s.dark.size(); ++i) s.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return s;
}

QrLayout QrLayout::of(int side, int modules) {
  QrLayout l;
  if (modules <= 0 || side <= 32) return l;
  // Integer division: side 200 with 25 modules gives 168 / 25 = 6 pixels, an extent of 150 and an
  // origin of 25. Side 40 with 177 modules gives 0, and the symbol stays empty.
  l.modulePixels = (side - 32) / modules;
  if (l.modulePixels <= 0) return l;
  const int extent = l.modulePixels * modules;
  const int origin = (side - extent) / 2;
  l.symbol = QRect(origin, origin, extent, extent);
  return l;
}

void paintQr(QPainter& painter, const QrSymbol& symbol, int side) {
  if (side <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(0, 0, side, side), AppColors::white());
  const QrLayout layout = QrLayout::of(side, symbol.modules);
  for (int y = 0; y < symbol.modules && !layout.symbol.isEmpty(); ++y) {
    for (int x = 0; x < symbol.modules; ++x) {
      if (!symbol.isDark(x, y)) continue;
      painter.fillRect(layout.symbol.x() + x * layout.modulePixels, layout.symbol.y() + y * layout.modulePixels,
                       layout.modulePixels, layout.modulePixels, AppColors::black());
    }
  }
  painter.restore();
}

QImage renderQr(const QrSymbol& symbol, int side) {
  QImage image(std::max(side, 0), std::max(side, 0), QImage::Format_RGB32);
  if (side <= 0) return image;
  QPainter p(&image);
  paintQr(p, symbol, side);
  return image;
}

}  // namespace lk
