/*
 * Answers colour requests that depend on the scheme, the mode or nothing at all. The functions
 * keep no state: each call takes a role from the given ColorScheme or parses a fixed hex string
 * through hex().
 */
#include "core/theme/app_colors.h"

#include "core/theme/color_lerp.h"

namespace lk {

namespace {
// Qt reads eight digits as #AARRGGBB, alpha first: "#24FFFFFF" is white at 36/255, about 14
// percent. Text it cannot parse gives an invalid QColor, not an error.
QColor hex(const char* text) { return QColor(QString::fromLatin1(text)); }
}  // namespace

QColor AppColors::hoverOf(const ColorScheme& s) { return s.primaryContainerOr(); }
// The 0.45 replaces the alpha of the scrim colour and is not multiplied with it.
QColor AppColors::hoverScrimOf(const ColorScheme& s) { return withOpacity(s.scrimOr(), 0.45); }
QColor AppColors::trackWellOf(const ColorScheme& s) {
  // Translucent in dark mode, so the result depends on what is painted below; the light mode takes
  // its colour from the scheme.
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

// Three stops from lighter to darker, matching the three positions the gradient is drawn at, so
// every branch must return exactly three colours.
QList<QColor> AppColors::connectionGradientOf(ConnectionMethod method) {
  switch (method) {
    case ConnectionMethod::relay:
      return {hex("#D97706"), hex("#B45309"), hex("#92400E")};
    case ConnectionMethod::direct:
      return {hex("#0D9488"), hex("#0F766E"), hex("#115E59")};
    case ConnectionMethod::lan:
    case ConnectionMethod::wifi:
      // Both local routes leave the switch for the blue set below. Having no default label lets a
      // compiler warn about a new ConnectionMethod that is not handled here.
      break;
  }
  return {hex("#3B82F6"), hex("#2563EB"), hex("#1D4ED8")};
}
QList<QColor> AppColors::offlineGradient() { return {hex("#F87171"), hex("#DC2626"), hex("#B91C1C")}; }
// White at 71/255, about 28 percent, so the gradient beneath shows through.
QColor AppColors::heroTrack() { return hex("#47FFFFFF"); }
QColor AppColors::driveTemperatureCool() { return hex("#BBF7D0"); }
QColor AppColors::driveTemperatureWarm() { return hex("#FDE68A"); }
QColor AppColors::driveTemperatureHot() { return hex("#FCA5A5"); }
QList<QColor> AppColors::googleMark() { return {hex("#4285F4"), hex("#34A853"), hex("#FBBC05"), hex("#EA4335")}; }
QColor AppColors::black() { return hex("#000000"); }

QColor AppColors::fileFolder() { return hex("#D97706"); }
QColor AppColors::filePdf() { return hex("#DC2626"); }
QColor AppColors::fileImage() { return hex("#16A34A"); }
QColor AppColors::fileVideo() { return hex("#9333EA"); }
QColor AppColors::fileAudio() { return hex("#0D9488"); }
QColor AppColors::fileCode() { return hex("#2563EB"); }
QColor AppColors::fileOther() { return hex("#64748B"); }
QColor AppColors::lockBadge() { return hex("#334155"); }

}  // namespace lk
