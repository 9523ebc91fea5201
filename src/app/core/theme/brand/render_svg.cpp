// Renders one SVG drawing to a square PNG at build time:
//   lk-render-svg <drawing.svg> <out.png> <side in pixels>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Exits with 2 for wrong arguments, 1 when the drawing cannot be read or the picture cannot be
// written, and 0 on success.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <drawing.svg> <out.png> <side>\n", argv[0]);
    return 2;
  }
  bool ok = false;
  const int side = QString::fromLocal8Bit(argv[3]).toInt(&ok);
  // The cap limits the image to 4096 x 4096 pixels of four bytes, 64 MiB.
  if (!ok || side <= 0 || side > 4096) {
    std::fprintf(stderr, "bad side: %s\n", argv[3]);
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "not a drawing: %s\n", argv[1]);
    return 1;
  }
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so areas the drawing leaves bare need this fill.
  image.fill(Qt::transparent);
  {
    // Lives in its own scope so that painting has ended before the image is saved.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, QRectF(0, 0, side, side));
  }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
