/*
 * Turns raw counts, clock times and progress values into bounded values ready to draw, each from
 * its arguments alone.
 */
#include "core/theme/components/layout_rules.h"

#include <algorithm>
#include <cmath>

namespace lk {

QString LayoutRules::badgeText(int count) {
  if (count < 1) return {};
  if (count >= 100) return QStringLiteral("99+");
  return QString::number(count);
}

double LayoutRules::shimmerPhase(qint64 elapsedMs) {
  // The remainder keeps the dividend's sign: -240 stays -240, then becomes 720 and phase 0.75.
  const qint64 m = elapsedMs % kShimmerPeriodMs;
  return static_cast<double>(m < 0 ? m + kShimmerPeriodMs : m) / kShimmerPeriodMs;
}

double LayoutRules::progressFraction(double value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace lk
