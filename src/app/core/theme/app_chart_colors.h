#pragma once

#include <QColor>
#include <QList>

#include "core/theme/text_style.h"

namespace lk {

// Series, grid and axis-label colours of charts.
struct AppChartColors {
  QList<QColor> series;
  QColor grid;
  TextStyle axisLabel;

  static const AppChartColors& light();
  static const AppChartColors& dark();

  // Series pairwise up to the shorter list; grid and label blended.
  AppChartColors lerp(const AppChartColors& other, double t) const;

  bool operator==(const AppChartColors&) const = default;
};

}  // namespace lk
