/*
 * Maps plain inputs to what rows, overlays and code inputs show: a glyph name, a sentence, two
 * rectangles, filtered digits or a box index. The methods keep no state and don't call each other,
 * so each result depends on its arguments alone.
 */
#include "core/theme/components/row_rules.h"

#include <algorithm>
#include <cmath>

namespace lk {

QString RowRules::notificationGlyph(AppStatusTone tone) {
  switch (tone) {
    case AppStatusTone::success:
      return QStringLiteral("check_circle_outline");
    case AppStatusTone::warning:
      return QStringLiteral("warning_amber_outlined");
    case AppStatusTone::info:
    case AppStatusTone::accent:
      return QStringLiteral("info_outline");
    case AppStatusTone::danger:
      return QStringLiteral("error_outline");
    case AppStatusTone::direct:
      return QStringLiteral("lock_outline");
    case AppStatusTone::neutral:
      // Leaves the switch for the shared return, which also catches a value outside the enum.
      break;
  }
  return QStringLiteral("notifications_none");
}

QString RowRules::destinationNoticeText(const QStringList& viewers) {
  if (viewers.isEmpty()) return QStringLiteral("Only you and the Admin can see it");
  // Starts from the last name so that "and" stands before it alone: Ada, Bo, Cy become "Ada, Bo" +
  // " and " + "Cy".
  QString names = viewers.last();
  if (viewers.size() > 1)
    names = viewers.mid(0, viewers.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names;
  return names + QStringLiteral(" will also be able to see these files");
}

RowRules::StudioMark RowRules::studioMark(const QSizeF& imageSize, const QSizeF& box) {
  StudioMark m;
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
  if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(box.width() > 0) || !(box.height() > 0)) return m;
  // 4000 x 3000 in a 1000 x 1000 box fits as 1000 x 750 at y = 125; the shorter side 750 gives a
  // margin of 30 and a mark of 165.
  const QSizeF fitted = imageSize.scaled(box, Qt::KeepAspectRatio);
  m.picture = QRectF(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
  const double s = std::min(fitted.width(), fitted.height());
  const double margin = 0.04 * s;
  const double side = 0.22 * s;
  m.mark = QRectF(m.picture.right() - margin - side, m.picture.bottom() - margin - side, side, side);
  m.shown = true;
  return m;
}

QString RowRules::otpDigits(const QString& text, int length) {
  QString out;
  for (QChar c : text) {
    if (out.size() >= length) break;
    // A range test, because QChar::isDigit would accept digits of other scripts as well.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out.append(c);
  }
  return out;
}

int RowRules::otpActiveBox(int textLength, int length, bool enabled, bool focused) {
  // Boxes count from 0, so with 3 digits entered the next one is box 3.
  if (!enabled || !focused || textLength >= length || textLength < 0) return -1;
  return textLength;
}

}  // namespace lk
