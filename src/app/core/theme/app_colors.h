#pragma once

#include <QColor>

#include "core/theme/color_scheme.h"

namespace lk {

// Mode-picked colours that are not scheme roles, and the few fixed colours that
// components name outright (hero dots, the collapse toggle, captions, switches).
class AppColors {
public:
  static QColor hoverOf(const ColorScheme& s);
  static QColor hoverScrimOf(const ColorScheme& s);
  static QColor trackWellOf(const ColorScheme& s);
  static QColor skeletonHighlightOf(const ColorScheme& s);

  // Flat gradients (one colour top to bottom).
  static QColor canvasOf(bool dark);
  static QColor sidebarOf(bool dark);
  static QColor brandPanelOf(bool dark);

  static QColor heroDotOnline();
  static QColor heroDotOffline();
  static QColor white();
  static QColor toggleChevron();
  static QColor switchTrackOff(bool dark);
};

}  // namespace lk
