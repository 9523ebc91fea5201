/*
 * Assembles the light and dark themes from their per-mode colour, status and chart sets, and
 * blends two themes into a third. Each built theme is a function-local static, so callers share
 * one constant object and may keep the reference.
 */
#include "core/theme/app_theme.h"

#include "core/theme/app_colors.h"
#include "core/theme/color_lerp.h"

namespace lk {

namespace {
ThemeData build(const ColorScheme& scheme, const StatusColors& status, const AppChartColors& charts,
                const QColor& page) {
  return ThemeData{scheme, TypeScale::standard(), page, status, charts};
}
}  // namespace

const ThemeData& AppTheme::light() {
  static const ThemeData theme =
      build(ColorScheme::light(), StatusColors::light(), AppChartColors::light(), AppColors::canvasOf(false));
  return theme;
}

const ThemeData& AppTheme::dark() {
  static const ThemeData theme =
      build(ColorScheme::darkScheme(), StatusColors::dark(), AppChartColors::dark(), AppColors::canvasOf(true));
  return theme;
}

ThemeData ThemeData::lerp(const ThemeData& a, const ThemeData& b, double t) {
  ThemeData r;
  r.colors = ColorScheme::lerp(a.colors, b.colors, t);
  // Text styles are switched, not mixed: t = 0.49 still gives those of a, t = 0.5 those of b. The
  // flag inside the colour scheme flips at the same point.
  r.text = t < 0.5 ? a.text : b.text;
  r.pageBackground = lerpColor(a.pageBackground, b.pageBackground, t);
  if (a.statusExtension && b.statusExtension)
    r.statusExtension = a.statusExtension->lerp(*b.statusExtension, t);
  else
    r.statusExtension = t < 0.5 ? a.statusExtension : b.statusExtension;
  if (a.chartsExtension && b.chartsExtension)
    r.chartsExtension = a.chartsExtension->lerp(*b.chartsExtension, t);
  else
    r.chartsExtension = t < 0.5 ? a.chartsExtension : b.chartsExtension;
  return r;
}

}  // namespace lk
