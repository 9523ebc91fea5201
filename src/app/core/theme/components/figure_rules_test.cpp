/*
 * Checks the figure rules at their band limits and with input outside the normal range, such as
 * levels above 1, negative fractions and NaN. Expected colours are read from the same theme
 * objects that the rules use, so a new palette value does not break a case, but a colour assigned
 * to the wrong band does.
 */
#include <gtest/gtest.h>

#include "core/theme/app_colors.h"
#include "core/theme/components/figure_rules.h"

namespace lk {
namespace {

// 0.6, 0.75 and 0.9 are the first levels of their bands, so a changed comparison operator shows up
// here. 1.3 and -0.1 show that levels beyond 0..1 still get a colour.
TEST(FigureRulesTest, UsageFillColourOnTheUnclampedLevel) {
  const ColorScheme& scheme = ColorScheme::light();
  const StatusColors& status = StatusColors::light();
  struct Case {
    double level;
    QColor colour;
  };
  const Case cases[] = {
      {0.59, status[StatusColors::usageLow]},
      {0.6, status[StatusColors::warning]},
      {0.75, status[StatusColors::usageHigh]},
      {0.9, scheme.error},
      {1.3, scheme.error},
      {-0.1, status[StatusColors::usageLow]},
  };
  for (const Case& c : cases) EXPECT_EQ(FigureRules::usageFillColor(c.level, scheme, status), c.colour) << c.level;
}

// A fraction of 1.3 is cut to a full turn, while zero, negative and NaN fractions leave no arc. In
// the 100 by 44 space with a stroke of 4 the radius is (44 - 4) / 2 = 20 around (50, 22), which
// puts the circle's left edge at 30 and its top at 2.
TEST(FigureRulesTest, DonutArcFromTheTopClockwiseAndNoneAtZero) {
  // QPainter: 1/16 degree, anticlockwise from three o'clock; the top is 90 degrees.
  const FigureRules::DonutArc full = FigureRules::donutArc(QSizeF(64, 64), 1.3, 6.4);
  EXPECT_EQ(full.startAngle16, 90 * 16);
  EXPECT_EQ(full.spanAngle16, -360 * 16);
  // The inset is half the stroke, 3.2, and the side is 64 - 6.4 = 57.6. QRectF compares
  // approximately, so rounding in the computed radius does not matter.
  EXPECT_EQ(full.circle, QRectF(3.2, 3.2, 57.6, 57.6));
  EXPECT_EQ(FigureRules::donutArc(QSizeF(64, 64), 0.25, 6.4).spanAngle16, -90 * 16);
  EXPECT_FALSE(FigureRules::donutArc(QSizeF(64, 64), 0, 6.4).hasArc());
  EXPECT_FALSE(FigureRules::donutArc(QSizeF(64, 64), -0.1, 6.4).hasArc());
  EXPECT_FALSE(FigureRules::donutArc(QSizeF(64, 64), std::nan(""), 6.4).hasArc());
  // The smaller side decides the diameter; the ring is centred.
  EXPECT_EQ(FigureRules::donutArc(QSizeF(100, 44), 0.5, 4).circle, QRectF(30, 2, 40, 40));
}

// In the last two rows some drives are neither healthy nor unknown, so the label shows the ratio
// alone, even with an unknown count of 1.
TEST(FigureRulesTest, DrivesHealthyLabel) {
  struct Case {
    int healthy, total, unknown;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, "No drives"},
      {1, 1, 0, "1 drive · Healthy"},
      {3, 3, 0, "3 drives · Healthy"},
      {0, 3, 3, "3 drives · Health unknown"},
      {2, 3, 1, "2/3 healthy · 1 unknown"},
      {2, 3, 0, "2/3 healthy"},
      {1, 4, 1, "1/4 healthy"},
  };
  for (const Case& c : cases) {
    // The texts contain a middle dot, which is not ASCII, so the bytes are decoded as UTF-8 before
    // comparing.
    EXPECT_EQ(FigureRules::drivesHealthyLabel(c.healthy, c.total, c.unknown), QString::fromUtf8(c.text)) << c.text;
  }
}

// 40.4 is coloured warm although its text reads 40°C: the band must be chosen before rounding, or
// this reading would turn cool.
TEST(FigureRulesTest, TemperatureColouredOnTheUnroundedValue) {
  using T = FigureRules::Temperature;
  EXPECT_EQ(FigureRules::temperatureBand(40), T::cool);
  EXPECT_EQ(FigureRules::temperatureBand(40.4), T::warm);
  EXPECT_EQ(FigureRules::temperatureText(40.4), QStringLiteral("40°C"));
  EXPECT_EQ(FigureRules::temperatureBand(55), T::warm);
  EXPECT_EQ(FigureRules::temperatureBand(55.1), T::hot);
  EXPECT_EQ(FigureRules::temperatureColor(40), AppColors::driveTemperatureCool());
  EXPECT_EQ(FigureRules::temperatureColor(55), AppColors::driveTemperatureWarm());
  EXPECT_EQ(FigureRules::temperatureColor(55.1), AppColors::driveTemperatureHot());
}

TEST(FigureRulesTest, PercentTextIsClamped) {
  EXPECT_EQ(FigureRules::percentText(1.2), QStringLiteral("100%"));
  // 45.6 rounds up to 46; cutting off the decimals would give 45.
  EXPECT_EQ(FigureRules::percentText(0.456), QStringLiteral("46%"));
  EXPECT_EQ(FigureRules::percentText(-0.5), QStringLiteral("0%"));
}

// An exact fit counts as fitting and leaves 0 B. One byte more switches to the other sentence,
// where both sizes still read 2.0 KB and the exact shortfall is what tells them apart.
TEST(FigureRulesTest, SpaceSummary) {
  EXPECT_TRUE(FigureRules::spaceFits(2048, 2048));
  EXPECT_EQ(FigureRules::spaceSummaryText(2048, 2048, QStringLiteral("Drive D"), 0),
            QStringLiteral("Uses about 2.0 KB of 2.0 KB free on Drive D; 0 B left"));
  EXPECT_FALSE(FigureRules::spaceFits(2049, 2048));
  EXPECT_EQ(FigureRules::spaceSummaryText(2049, 2048, QStringLiteral("Drive D"), 0),
            QStringLiteral("Needs 2.0 KB but Drive D has 2.0 KB free — 1 B short"));
  EXPECT_EQ(FigureRules::spaceSummaryText(10, 20, QStringLiteral("D"), 1),
            QStringLiteral("Uses about 10 B of 20 B free on D; 10 B left. 1 item of unknown size is not counted"));
  // This checks just the plural ending, since the first part of the sentence is covered by the
  // cases above.
  EXPECT_TRUE(FigureRules::spaceSummaryText(10, 20, QStringLiteral("D"), 2)
                  .endsWith(QStringLiteral(". 2 items of unknown size are not counted")));
}

}  // namespace
}  // namespace lk
