#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace lk {

// The hit rule of small buttons: a child under 44 in a dimension answers in a
// 44-wide band centred on it; a hit point is clamped into the child.
class TapArea {
public:
  static constexpr double kMinExtent = 44.0;

  static QRectF hitRect(const QSizeF& child);
  // The point at which the child is hit, or none when outside the area.
  static std::optional<QPointF> hitPoint(const QSizeF& child, const QPointF& local);
};

}  // namespace lk
