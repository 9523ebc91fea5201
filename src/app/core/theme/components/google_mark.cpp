/*
 * Builds four closed paths on a 48-unit grid, pairs each with its colour, and fills them through a
 * scaled painter. The paths are built once and shared by later paints; the size is applied by the
 * painter's transform, so no size needs paths of its own.
 */
#include "core/theme/components/google_mark.h"

#include "core/theme/app_colors.h"

namespace lk {

namespace {
QPainterPath blue() {
  QPainterPath p(QPointF(46.98, 24.55));
  p.cubicTo(46.98, 22.98, 46.83, 21.46, 46.6, 20.0);
  // These three lines cut out the crossbar, from y = 20 to y = 29.02, with its inner end at x =
  // 24.
  p.lineTo(24, 20);
  p.lineTo(24, 29.02);
  p.lineTo(36.94, 29.02);
  p.cubicTo(36.36, 31.98, 34.68, 34.5, 32.16, 36.2);
  p.lineTo(39.89, 42.2);
  p.cubicTo(44.4, 38.02, 46.98, 31.84, 46.98, 24.55);
  p.closeSubpath();
  return p;
}

// Neighbouring segments meet along nearly equal points, here (39.89, 42.19) against blue's (39.89,
// 42.2). Moving one means moving the other, or a gap or overlap appears.
QPainterPath green() {
  QPainterPath p(QPointF(24, 48));
  p.cubicTo(30.48, 48, 35.93, 45.87, 39.89, 42.19);
  p.lineTo(32.16, 36.19);
  p.cubicTo(30.01, 37.64, 27.24, 38.49, 24, 38.49);
  p.cubicTo(17.74, 38.49, 12.43, 34.27, 10.53, 28.58);
  p.lineTo(2.55, 34.77);
  p.cubicTo(6.51, 42.62, 14.62, 48, 24, 48);
  p.closeSubpath();
  return p;
}

QPainterPath yellow() {
  QPainterPath p(QPointF(10.53, 28.59));
  p.cubicTo(10.05, 27.14, 9.77, 25.6, 9.77, 24.0);
  p.cubicTo(9.77, 22.4, 10.04, 20.86, 10.53, 19.41);
  p.lineTo(2.55, 13.22);
  p.cubicTo(0.92, 16.46, 0, 20.12, 0, 24);
  p.cubicTo(0, 27.88, 0.92, 31.54, 2.56, 34.78);
  p.lineTo(10.53, 28.59);
  p.closeSubpath();
  return p;
}

QPainterPath red() {
  QPainterPath p(QPointF(24, 9.5));
  p.cubicTo(27.54, 9.5, 30.71, 10.72, 33.21, 13.1);
  p.lineTo(40.06, 6.25);
  p.cubicTo(35.9, 2.38, 30.47, 0, 24, 0);
  p.cubicTo(14.62, 0, 6.51, 5.38, 2.56, 13.22);
  p.lineTo(10.54, 19.41);
  p.cubicTo(12.43, 13.72, 17.74, 9.5, 24, 9.5);
  p.closeSubpath();
  return p;
}
}  // namespace

const QList<GoogleMarkSegment>& googleMarkSegments() {
  // Filled on the first call and kept, so the colours stay as they were then. The colour list must
  // hold at least four entries, in the order blue, green, yellow, red.
  static const QList<GoogleMarkSegment> segments = [] {
    const QList<QColor> c = AppColors::googleMark();
    return QList<GoogleMarkSegment>{{blue(), c[0]}, {green(), c[1]}, {yellow(), c[2]}, {red(), c[3]}};
  }();
  return segments;
}

void paintGoogleMark(QPainter& painter, double side) {
  // Saving and restoring keeps the scale, pen and render hint from leaking into the caller's later
  // drawing.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.scale(side / 48.0, side / 48.0);
  for (const GoogleMarkSegment& s : googleMarkSegments()) painter.fillPath(s.path, s.color);
  painter.restore();
}

}  // namespace lk
