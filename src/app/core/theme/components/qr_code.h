#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QVector>

namespace lk {

// A QR symbol: byte mode over the text's UTF-8 bytes, error correction M, the
// smallest version that holds it, the standard's lowest-penalty mask.
struct QrSymbol {
  int modules = 0;     // per side; 0 when nothing was encoded
  QVector<bool> dark;  // row by row
  int version = 0;

  bool isDark(int x, int y) const { return dark[y * modules + x]; }
  // None for an empty text, and for one beyond the largest symbol.
  static QrSymbol encode(const QString& text);
};

// Where the symbol goes on a white square of `side`: whole-pixel modules of
// floor((side - 32) / modules), centred, so at least 16 px of white stay on each side.
struct QrLayout {
  int modulePixels = 0;
  QRect symbol;  // empty when nothing can be drawn

  static QrLayout of(int side, int modules);
};

// Draws a symbol on a white square of `side` at the painter's origin, without
// anti-aliasing; renderQr gives the same drawing as an image.
void paintQr(QPainter& painter, const QrSymbol& symbol, int side);
QImage renderQr(const QrSymbol& symbol, int side);

}  // namespace lk
