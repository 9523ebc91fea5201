/*
 * Converts a text style to a QFont and blends two styles; line height and colour have no place in
 * the font, so callers take them from the style.
 */
#include "core/theme/text_style.h"

#include "core/theme/color_lerp.h"

#include <cmath>

namespace lk {

QFont TextStyle::font() const {
  QFont f(family);
  // Qt rejects pixel sizes below 1, so 0.4, which rounds to 0, becomes 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

TextStyle TextStyle::lerp(const TextStyle& a, const TextStyle& b, double t) {
  // A family cannot be blended, so it switches at t = 0.5.
  TextStyle r = t < 0.5 ? a : b;
  r.size = a.size + (b.size - a.size) * t;
  r.weight = static_cast<int>(std::lround(a.weight + (b.weight - a.weight) * t));
  r.letterSpacing = a.letterSpacing + (b.letterSpacing - a.letterSpacing) * t;
  r.height = a.height + (b.height - a.height) * t;
  r.color = lerpColor(a.color, b.color, t);
  return r;
}

}  // namespace lk
