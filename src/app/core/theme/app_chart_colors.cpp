/*
 * Builds the light and dark chart palettes from hex strings, each once on first use, and blends
 * two palettes for a theme change. Both go through make(), which gives them the same label size
 * and weight, so only colours differ between the modes.
 */
#include "core/theme/app_chart_colors.h"

#include "core/theme/color_lerp.h"

#include <algorithm>

namespace lk {

namespace {
AppChartColors make(std::initializer_list<const char*> series, const char* grid, const char* label) {
  AppChartColors c;
  for (const char* s : series) c.series.append(QColor(QString::fromLatin1(s)));
  c.grid = QColor(QString::fromLatin1(grid));
  c.axisLabel.size = 11;
  c.axisLabel.weight = 700;
  c.axisLabel.color = QColor(QString::fromLatin1(label));
  return c;
}
}  // namespace

const AppChartColors& AppChartColors::light() {
  static const AppChartColors c = make({"#0B7FC0", "#9333EA", "#0F8F84", "#A45F00", "#C0362C"}, "#DDE4EC", "#64717F");
  return c;
}

const AppChartColors& AppChartColors::dark() {
  static const AppChartColors c = make({"#48B3EC", "#9333EA", "#3CCBB9", "#F0B453", "#F3837A"}, "#213041", "#8597AB");
  return c;
}

AppChartColors AppChartColors::lerp(const AppChartColors& other, double t) const {
  AppChartColors r;
  // Extra colours are dropped at any t, even 0 or 1: five series blended with three give three.
  // The light and dark sets have five each and lose none.
  const auto n = std::min(series.size(), other.series.size());
  for (qsizetype i = 0; i < n; ++i) r.series.append(lerpColor(series[i], other.series[i], t));
  r.grid = lerpColor(grid, other.grid, t);
  r.axisLabel = TextStyle::lerp(axisLabel, other.axisLabel, t);
  return r;
}

}  // namespace lk
