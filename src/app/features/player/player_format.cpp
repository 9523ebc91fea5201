/*
 * Makes the bar's time and speed texts, the same in all locales.
 */
#include "features/player/player_format.h"

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace lk {

QString formatPlayerTime(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0.0;
  // Rounded before the split, so 59.5 gives 1:00 and not 0:60.
  const long long whole = std::llround(seconds);
  const long long magnitude = std::llabs(whole);
  const QString text = QStringLiteral("%1:%2").arg(magnitude / 60).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
  // The sign is added once, from the rounded value: -75 gives -1:15, but -0.4 gives 0:00.
  return whole < 0 ? QLatin1Char('-') + text : text;
}

QString playerSpeedLabel(double speed) {
  // QString::number never uses the locale.
  const QString number = std::isfinite(speed) && speed == std::trunc(speed)
                             ? QString::number(static_cast<long long>(speed))
                             : QString::number(speed, 'g', QLocale::FloatingPointShortest);
  return number + QLatin1Char('x');
}

}  // namespace lk
