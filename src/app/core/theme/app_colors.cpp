#include "core/theme/app_colors.h"

#include "core/theme/color_lerp.h"

namespace lk {

namespace {
QColor hex(const char* text) { return QColor(QString::fromLatin1(text)); }
}  // namespace

QColor AppColors::hoverOf(const ColorScheme& s) { return s.primaryContainerOr(); }
QColor AppColors::hoverScrimOf(const ColorScheme& s) { return withOpacity(s.scrimOr(), 0.45); }
QColor AppColors::trackWellOf(const ColorScheme& s) {
  return s.dark ? hex("#24FFFFFF") : s.surfaceContainerHighestOr();
}
QColor AppColors::skeletonHighlightOf(const ColorScheme& s) { return s.dark ? hex("#47FFFFFF") : s.surface; }

QColor AppColors::canvasOf(bool dark) { return dark ? hex("#0B121A") : hex("#F5F8FB"); }
QColor AppColors::sidebarOf(bool dark) { return dark ? hex("#111B25") : hex("#FFFFFF"); }
QColor AppColors::brandPanelOf(bool dark) { return dark ? hex("#0F2C3E") : hex("#E2F2FB"); }

QColor AppColors::heroDotOnline() { return hex("#4ADE80"); }
QColor AppColors::heroDotOffline() { return hex("#FCA5A5"); }
QColor AppColors::white() { return hex("#FFFFFF"); }
QColor AppColors::toggleChevron() { return hex("#2563EB"); }
QColor AppColors::switchTrackOff(bool dark) { return dark ? hex("#24FFFFFF") : hex("#DCE9F7"); }

}  // namespace lk
