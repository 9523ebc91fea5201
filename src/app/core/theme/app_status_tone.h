#pragma once

#include <QColor>

#include "core/theme/color_scheme.h"
#include "core/theme/status_colors.h"

namespace lk {

// The status vocabulary of banners, chips, progress bars and notification tiles.
enum class AppStatusTone { neutral, success, warning, info, danger, accent, direct };

struct ToneColors {
  QColor foreground, background, border;
};

ToneColors toneColors(AppStatusTone tone, const ColorScheme& scheme, const StatusColors& status);

}  // namespace lk
