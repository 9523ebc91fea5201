/*
 * Widens a small child's hit area to a centred minimum and maps hits in the added band back onto
 * the child, in the child's own coordinates.
 */
#include "core/theme/components/tap_area.h"

#include <algorithm>

namespace lk {

QRectF TapArea::hitRect(const QSizeF& child) {
  const double w = child.width();
  const double h = child.height();
  // A 20-wide child gets dx = 12, so its area runs from -12 to 32.
  const double dx = w < kMinExtent ? (kMinExtent - w) / 2 : 0;
  const double dy = h < kMinExtent ? (kMinExtent - h) / 2 : 0;
  return QRectF(-dx, -dy, w + 2 * dx, h + 2 * dy);
}

std::optional<QPointF> TapArea::hitPoint(const QSizeF& child, const QPointF& p) {
  if (child.isEmpty()) return std::nullopt;
  const QRectF r = hitRect(child);
  // Right and bottom edges are exclusive, as in an item's own bounds.
  if (p.x() < r.left() || p.y() < r.top() || p.x() >= r.right() || p.y() >= r.bottom()) return std::nullopt;
  // The 0.01 keeps the point inside the exclusive far edge: x = 30 becomes 19.99 on a 20-wide
  // child.
  return QPointF(std::clamp(p.x(), 0.0, child.width() - 0.01), std::clamp(p.y(), 0.0, child.height() - 0.01));
}

}  // namespace lk
