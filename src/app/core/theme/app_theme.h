#pragma once

#include <QColor>

#include <optional>

#include "core/theme/app_chart_colors.h"
#include "core/theme/color_scheme.h"
#include "core/theme/status_colors.h"
#include "core/theme/type_scale.h"

namespace lk {

// One complete application theme. The extensions are optional so that a bare theme
// (without them) still answers status and charts with the light sets.
struct ThemeData {
  ColorScheme colors;
  TypeScale text;
  QColor pageBackground;
  std::optional<StatusColors> statusExtension;
  std::optional<AppChartColors> chartsExtension;

  const StatusColors& status() const { return statusExtension ? *statusExtension : StatusColors::light(); }
  const AppChartColors& charts() const { return chartsExtension ? *chartsExtension : AppChartColors::light(); }

  // The blend used while the theme animates; extensions missing on either side
  // leave the other side's value unchanged.
  static ThemeData lerp(const ThemeData& a, const ThemeData& b, double t);
};

class AppTheme {
public:
  // Built once, on first use.
  static const ThemeData& light();
  static const ThemeData& dark();
};

}  // namespace lk
