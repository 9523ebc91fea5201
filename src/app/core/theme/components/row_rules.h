#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "core/theme/app_status_tone.h"

namespace lk {

// Rules of the kit's list rows, overlays and code inputs, kept out of QML so they are
// unit-tested.
class RowRules {
public:
  // The notification tile's glyph for its tone.
  static QString notificationGlyph(AppStatusTone tone);

  // "A will also be able to see these files", "A, B and C will ...", or, with nobody
  // else, "Only you and the Admin can see it".
  static QString destinationNoticeText(const QStringList& viewers);

  // The studio mark over a picture of `imageSize` shown fitted and centred in `box`:
  // its square sits 4 % of the picture's shorter side in from the picture's
  // bottom-right corner and is 22 % of that side. None while the size is unknown.
  struct StudioMark {
    bool shown = false;
    QRectF picture;
    QRectF mark;
  };
  static StudioMark studioMark(const QSizeF& imageSize, const QSizeF& box);

  // What the code input keeps of an edit: ASCII digits only, then the first `length`.
  static QString otpDigits(const QString& text, int length);
  // The box that is next to fill, or -1 (full, disabled or without focus).
  static int otpActiveBox(int textLength, int length, bool enabled, bool focused);
};

}  // namespace lk
