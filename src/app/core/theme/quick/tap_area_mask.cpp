/*
 * Answers hit tests for a target item by handing its current size and the point to
 * TapArea::hitPoint().
 */
#include "core/theme/quick/tap_area_mask.h"

#include "core/theme/components/tap_area.h"

namespace lk {

void TapAreaMask::setTarget(QQuickItem* target) {
  if (target_ == target) return;
  target_ = target;
  emit targetChanged();
}

bool TapAreaMask::contains(const QPointF& point) const {
  if (!target_) return false;
  return TapArea::hitPoint(target_->size(), point).has_value();
}

}  // namespace lk
