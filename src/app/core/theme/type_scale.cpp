/*
 * Builds the shared type scale once, on first use, leaving family and colour at the TextStyle
 * defaults.
 */
#include "core/theme/type_scale.h"

namespace lk {

namespace {
TextStyle style(double size, int weight, double spacing, double height) {
  TextStyle s;
  s.size = size;
  s.weight = weight;
  s.letterSpacing = spacing;
  s.height = height;
  return s;
}
}  // namespace

const TypeScale& TypeScale::standard() {
  // Filled by position, so the order must follow the field declarations in TypeScale; each entry
  // gives size, weight, letter spacing and line height.
  static const TypeScale scale{style(30, 900, -0.3, 1.15), style(24, 900, -0.3, 1.2), style(24, 900, -0.3, 1.25),
                               style(20, 900, -0.3, 1.3),  style(16, 700, 0, 1.4),    style(14, 700, 0, 1.4),
                               style(14, 400, 0, 1.5),     style(13, 400, 0, 1.5),    style(12, 400, 0, 1.45),
                               style(13, 700, 0, 1.2),     style(12, 700, 0, 1.2),    style(11, 700, 0, 1.2)};
  return scale;
}

}  // namespace lk
