#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

#include "core/theme/color_scheme.h"
#include "core/theme/status_colors.h"

namespace lk {

// Rules of the components that show figures: usage colours, rings, drive health,
// temperatures and the backup space summary.
class FigureRules {
public:
  // The fill colour of a usage level, tested on the level itself (1.3 is still red):
  // the scheme's error colour, or usageHigh, warning, usageLow of the status colours.
  enum class UsageFill { error, usageHigh, warning, usageLow };
  static UsageFill usageFill(double level);
  static QColor usageFillColor(double level, const ColorScheme& scheme, const StatusColors& status);

  // The ring of the usage donut: the circle of the stroke's centre line, and the fill
  // arc in QPainter's units (1/16 degree, anticlockwise from three o'clock): it starts
  // at the top and runs clockwise, so the span is negative. A zero fraction has no
  // arc at all (a round cap would still draw a dot).
  struct DonutArc {
    QRectF circle;
    int startAngle16 = 90 * 16;
    int spanAngle16 = 0;
    bool hasArc() const { return spanAngle16 != 0; }
  };
  static DonutArc donutArc(const QSizeF& space, double fraction, double strokeWidth);

  // "No drives", "3 drives · Healthy", "2/3 healthy · 1 unknown", ...
  static QString drivesHealthyLabel(int healthy, int total, int unknown);

  // Drive temperature: shown rounded, coloured on the unrounded value.
  enum class Temperature { cool, warm, hot };
  static Temperature temperatureBand(double celsius);
  static QColor temperatureColor(double celsius);
  static QString temperatureText(double celsius);

  // The donut's centre text on a device card: the fraction clamped to 0..1 in whole percent.
  static QString percentText(double fraction);

  // Whether a planned backup fits, and the sentence that says so.
  static bool spaceFits(qint64 neededBytes, qint64 freeBytes) { return freeBytes >= neededBytes; }
  static QString spaceSummaryText(qint64 neededBytes, qint64 freeBytes, const QString& destination,
                                  int unknownSizeCount);
};

}  // namespace lk
