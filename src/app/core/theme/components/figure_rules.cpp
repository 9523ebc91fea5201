/*
 * Turns usage levels, drive counts, temperatures and byte counts into colours, ring angles and
 * short texts. The methods keep no state. The two colour methods first ask usageFill or
 * temperatureBand for a band and then map it to a colour, so each threshold stands in one place.
 * Ring and percent fractions are clamped to 0..1, with non-finite input counted as 0, while levels
 * and temperatures are compared as given.
 */
#include "core/theme/components/figure_rules.h"

#include <algorithm>
#include <cmath>

#include "core/theme/app_colors.h"
#include "core/files/file_format.h"

namespace lk {

// The tests must run from the highest limit down, as 0.95 passes all three. Limits are inclusive,
// so 0.75 is usageHigh; NaN fails each test and ends as usageLow.
FigureRules::UsageFill FigureRules::usageFill(double level) {
  if (level >= 0.9) return UsageFill::error;
  if (level >= 0.75) return UsageFill::usageHigh;
  if (level >= 0.6) return UsageFill::warning;
  return UsageFill::usageLow;
}

QColor FigureRules::usageFillColor(double level, const ColorScheme& scheme, const StatusColors& status) {
  switch (usageFill(level)) {
    case UsageFill::error:
      return scheme.error;
    case UsageFill::usageHigh:
      return status[StatusColors::usageHigh];
    case UsageFill::warning:
      return status[StatusColors::warning];
    case UsageFill::usageLow:
      break;
  }
  return status[StatusColors::usageLow];
}

FigureRules::DonutArc FigureRules::donutArc(const QSizeF& space, double fraction, double strokeWidth) {
  DonutArc arc;
  const double diameter = std::min(space.width(), space.height());
  // The circle is the stroke's centre line, so half the stroke is taken off each side to keep the
  // outer edge inside the space: 64 with a stroke of 6.4 gives a radius of 28.8. A stroke wider
  // than the space gives 0, not a negative radius.
  const double radius = std::max(0.0, (diameter - strokeWidth) / 2);
  const QPointF centre(space.width() / 2, space.height() / 2);
  arc.circle = QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // The finite check comes first because std::clamp lets NaN through and std::lround has no
  // defined result for it. Infinity therefore counts as 0, not as a full ring.
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  // A quarter gives -(0.25 * 5760) = -1440. Fractions below about 1/11520 round to 0 and so have
  // no arc.
  arc.spanAngle16 = -static_cast<int>(std::lround(f * 360 * 16));
  return arc;
}

QString FigureRules::drivesHealthyLabel(int healthy, int total, int unknown) {
  // This must come before the healthy == total test, which 0 of 0 would pass as healthy.
  if (total <= 0) return QStringLiteral("No drives");
  const QString count = QString::number(total) + (total == 1 ? QStringLiteral(" drive") : QStringLiteral(" drives"));
  if (healthy == total) return count + QStringLiteral(" · Healthy");
  if (unknown == total) return count + QStringLiteral(" · Health unknown");
  const QString ratio = QString::number(healthy) + QLatin1Char('/') + QString::number(total);
  // When the two counts do not add up to the total, some drives are neither healthy nor unknown,
  // and the unknown count is left out: 1 healthy and 1 unknown of 4 reads "1/4 healthy".
  if (healthy + unknown != total) return ratio + QStringLiteral(" healthy");
  return ratio + QStringLiteral(" healthy · ") + QString::number(unknown) + QStringLiteral(" unknown");
}

// The limits belong to the lower band: exactly 40 is cool and exactly 55 is warm. NaN ends as
// cool.
FigureRules::Temperature FigureRules::temperatureBand(double celsius) {
  if (celsius > 55) return Temperature::hot;
  if (celsius > 40) return Temperature::warm;
  return Temperature::cool;
}

QColor FigureRules::temperatureColor(double celsius) {
  switch (temperatureBand(celsius)) {
    case Temperature::hot:
      return AppColors::driveTemperatureHot();
    case Temperature::warm:
      return AppColors::driveTemperatureWarm();
    case Temperature::cool:
      break;
  }
  return AppColors::driveTemperatureCool();
}

QString FigureRules::temperatureText(double celsius) {
  // No text is made for a non-finite reading, which std::lround could not convert.
  if (!std::isfinite(celsius)) return QString();
  return QString::number(std::lround(celsius)) + QStringLiteral("°C");
}

QString FigureRules::percentText(double fraction) {
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  // Rounding to the nearest percent means 0.996 already shows as 100%.
  return QString::number(std::lround(f * 100)) + QLatin1Char('%');
}

QString FigureRules::spaceSummaryText(qint64 neededBytes, qint64 freeBytes, const QString& destination,
                                      int unknownSizeCount) {
  QString text;
  // Each branch subtracts the smaller amount from the larger, so the difference shown is not
  // negative for byte counts of 0 or more. It is taken from the bytes, not from the rounded texts:
  // 2049 needed and 2048 free both read 2.0 KB, yet the text says 1 B short.
  if (spaceFits(neededBytes, freeBytes)) {
    text = QStringLiteral("Uses about ") + formatBytes(neededBytes) + QStringLiteral(" of ") + formatBytes(freeBytes) +
           QStringLiteral(" free on ") + destination + QStringLiteral("; ") + formatBytes(freeBytes - neededBytes) +
           QStringLiteral(" left");
  } else {
    text = QStringLiteral("Needs ") + formatBytes(neededBytes) + QStringLiteral(" but ") + destination +
           QStringLiteral(" has ") + formatBytes(freeBytes) + QStringLiteral(" free — ") +
           formatBytes(neededBytes - freeBytes) + QStringLiteral(" short");
  }
  if (unknownSizeCount == 1) {
    text += QStringLiteral(". 1 item of unknown size is not counted");
  } else if (unknownSizeCount > 1) {
    text += QStringLiteral(". ") + QString::number(unknownSizeCount) +
            QStringLiteral(" items of unknown size are not counted");
  }
  return text;
}

}  // namespace lk
