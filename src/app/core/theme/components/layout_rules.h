#pragma once

#include <QString>

#include "core/utils/shell/layout_queries.h"

namespace lk {

// Small rules of the kit components, kept out of QML so they are unit-tested.
class LayoutRules {
public:
  // The modal is a dialog from this window width on, a bottom sheet below it.
  static constexpr double kDialogMinWidth = 600;
  static bool modalIsDialog(double windowWidth) { return windowWidth >= kDialogMinWidth; }

  // The desktop build's device type follows the window's width alone: desktop from
  // 1024 on, tablet below it (never mobile).
  static bool isDesktop(double windowWidth) { return effectiveDeviceType(windowWidth) == DeviceType::desktop; }

  // Count badge text: empty below 1 (nothing drawn), "99+" from 100.
  static QString badgeText(int count);

  // Skeleton shimmer: period 960 ms; the gradient is shifted by (2t - 1) box widths,
  // so the highlight centre (at half the box) sits at t * 2w - w/2 from the left edge.
  static constexpr int kShimmerPeriodMs = 960;
  static double shimmerPhase(qint64 elapsedMs);
  static double shimmerHighlightCentre(double t, double width) { return (2 * t - 1) * width + width / 2; }

  // Progress bar fill fraction.
  static double progressFraction(double value);
};

}  // namespace lk
