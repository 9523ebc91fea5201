#pragma once

#include <QDateTime>
#include <QString>

namespace lk {

// Width class of a layout, in logical pixels: 1024 and above desktop, from 600 tablet,
// below that mobile.
enum class DeviceType { mobile, tablet, desktop };

inline constexpr double kTabletMinWidth = 600;
inline constexpr double kDesktopMinWidth = 1024;

DeviceType deviceTypeForWidth(double width);
// The width class as this build uses it: a narrow (mobile) layout is never chosen.
DeviceType effectiveDeviceType(double width);

// "5 Mar 2024": the day without a leading zero, the English month abbreviation and
// the year, from the value's fields as given (no time-zone conversion).
QString formatDayMonthYear(const QDateTime& value);
QString formatDayMonthYear(const QDate& date);

}  // namespace lk
