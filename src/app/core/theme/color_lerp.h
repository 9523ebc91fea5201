#pragma once

#include <QColor>

namespace lk {

// Linear interpolation of two colours channel by channel (alpha included), as the
// theme animation blends one theme into the other.
QColor lerpColor(const QColor& a, const QColor& b, double t);

// The colour at the given opacity (0..1), replacing its alpha.
QColor withOpacity(const QColor& c, double opacity);

}  // namespace lk
