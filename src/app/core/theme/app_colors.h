#pragma once

#include <QColor>
#include <QList>

#include "core/theme/color_scheme.h"
#include "core/theme/connection_method.h"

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

  // Fixed colours the components name outright.
  // Device card: the route's gradient (top-left to bottom-right at 0, 0.6, 1), red
  // when offline; the translucent white of its tracks; drive temperatures.
  static QList<QColor> connectionGradientOf(ConnectionMethod method);
  static QList<QColor> offlineGradient();
  static QColor heroTrack();
  static QColor driveTemperatureCool();
  static QColor driveTemperatureWarm();
  static QColor driveTemperatureHot();
  // The four segments of the Google mark, in drawing order: blue, green, yellow, red.
  static QList<QColor> googleMark();
  // QR modules on their white ground.
  static QColor black();

  // File type icons by kind; the raw-photo placeholder shares the slate of "other";
  // the lock badge of encrypted entries.
  static QColor fileFolder();
  static QColor filePdf();
  static QColor fileImage();
  static QColor fileVideo();
  static QColor fileAudio();
  static QColor fileCode();
  static QColor fileOther();
  static QColor lockBadge();
};

}  // namespace lk
