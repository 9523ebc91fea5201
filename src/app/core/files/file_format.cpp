/*
 * Turns byte counts, transfer rates and remaining times into short English labels. formatRate
 * makes its number finite and whole and then hands it to formatBytes, so both share the same
 * units. formatTimeLeft stands apart and works on whole seconds.
 */
#include "core/files/file_format.h"

#include <algorithm>
#include <cmath>

namespace lk {

QString formatBytes(qint64 bytes) {
  constexpr double kKb = 1024.0;
  constexpr double kMb = kKb * 1024;
  constexpr double kGb = kMb * 1024;
  constexpr double kTb = kGb * 1024;
  // Negative counts also end here, so the divisions below see 1024 or more.
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  const auto value = static_cast<double>(bytes);
  const auto oneDecimal = [](double v) { return QString::number(v, 'f', 1); };
  if (value < kMb) return oneDecimal(value / kKb) + QStringLiteral(" KB");
  if (value < kGb) return oneDecimal(value / kMb) + QStringLiteral(" MB");
  if (value < kTb) return oneDecimal(value / kGb) + QStringLiteral(" GB");
  return oneDecimal(value / kTb) + QStringLiteral(" TB");
}

QString formatRate(double bytesPerSecond) {
  // std::llround rounds halves away from zero.
  constexpr double kLimit = 9.0e18;  // within qint64
  // llround has no defined result for NaN or for values outside its range. NaN and infinity become
  // "0 B/s".
  const double bounded = std::isfinite(bytesPerSecond) ? std::clamp(bytesPerSecond, -kLimit, kLimit) : 0.0;
  return formatBytes(static_cast<qint64>(std::llround(bounded))) + QStringLiteral("/s");
}

QString formatTimeLeft(std::chrono::milliseconds duration) {
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds < 60) return QStringLiteral("about %1 sec left").arg(std::max<qint64>(seconds, 1));
  // Rounds up: 61 s gives (61 + 59) / 60 = 2 min, and 3599 s gives 60, which goes on to read "1
  // h".
  const qint64 minutes = (seconds + 59) / 60;
  if (minutes < 60) return QStringLiteral("about %1 min left").arg(minutes);
  const qint64 hours = minutes / 60;
  const qint64 rest = minutes % 60;
  if (rest == 0) return QStringLiteral("about %1 h left").arg(hours);
  return QStringLiteral("about %1 h %2 min left").arg(hours).arg(rest);
}

}  // namespace lk
