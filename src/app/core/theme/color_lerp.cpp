/*
 * Blends colours in RGB, rounding each channel and clamping it to 0..255, so a t outside 0..1
 * still gives a valid colour.
 */
#include "core/theme/color_lerp.h"

#include <algorithm>
#include <cmath>

namespace lk {

namespace {
int mix(int a, int b, double t) { return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255); }
}  // namespace

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  // An invalid colour counts as unset: the other side is returned whole, whatever t is.
  if (!a.isValid()) return b;
  if (!b.isValid()) return a;
  const QColor x = a.toRgb();
  const QColor y = b.toRgb();
  return QColor(mix(x.red(), y.red(), t), mix(x.green(), y.green(), t), mix(x.blue(), y.blue(), t),
                mix(x.alpha(), y.alpha(), t));
}

QColor withOpacity(const QColor& c, double opacity) {
  QColor out = c.toRgb();
  out.setAlpha(std::clamp(static_cast<int>(std::lround(opacity * 255.0)), 0, 255));
  return out;
}

}  // namespace lk
