/*
 * Maps widths to layout classes and dates to fixed English text with functions that keep no
 * changing state.
 */
#include "core/utils/shell/layout_queries.h"

namespace lk {

DeviceType deviceTypeForWidth(double width) {
  // The widest bound goes first: 1023.9 falls through to tablet, while 1024 stops here.
  if (width >= kDesktopMinWidth) return DeviceType::desktop;
  if (width >= kTabletMinWidth) return DeviceType::tablet;
  return DeviceType::mobile;
}

DeviceType effectiveDeviceType(double width) {
  const DeviceType type = deviceTypeForWidth(width);
  return type == DeviceType::mobile ? DeviceType::tablet : type;
}

QString formatDayMonthYear(const QDate& date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An invalid QDate has month 0, which would index kMonths at -1.
  if (!date.isValid()) return QString();
  return QStringLiteral("%1 %2 %3")
      .arg(date.day())
      .arg(QString::fromLatin1(kMonths[date.month() - 1]))
      .arg(date.year());
}

QString formatDayMonthYear(const QDateTime& value) { return formatDayMonthYear(value.date()); }

}  // namespace lk
