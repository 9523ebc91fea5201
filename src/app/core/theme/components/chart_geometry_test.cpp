/*
 * Checks the chart layout against pixel positions worked out by hand, without a canvas. The first
 * tests cover ticks, label indices and colour numbers, and the later ones the axis, bar, line and
 * sparkline layouts built on them. Canvas widths are often written as 56 plus the plot's width, 56
 * being the left margin of 48 and the right one of 8, so slots come out as round numbers.
 */
#include <gtest/gtest.h>

#include "core/theme/components/chart_geometry.h"

namespace lk::charts {
namespace {

// Ticks are products such as 3 * 0.1, which is not exactly 0.3. Rounding to nine decimals lets
// whole lists be compared with ==.
QList<double> rounded(const QList<double>& v) {
  QList<double> out;
  for (double d : v) out.append(std::round(d * 1e9) / 1e9);
  return out;
}

TEST(ChartGeometryTest, NiceTicksOfTheExamples) {
  struct Case {
    double lo, hi;
    QList<double> ticks;
  };
  // The ranges reach different step factors: 0..37 rounds up to 10, 0..120 has a rough step of 30
  // and takes 50, and -3..7 shows that zero stays a tick when the range crosses it.
  const Case cases[] = {
      {0, 37, {0, 10, 20, 30, 40}}, {0, 100, {0, 50, 100}},  {0, 120, {0, 50, 100, 150}},
      {0, 0, {0, 0.5, 1}},          {-3, 7, {-5, 0, 5, 10}}, {0, 0.37, {0, 0.1, 0.2, 0.3, 0.4}},
  };
  for (const Case& c : cases) EXPECT_EQ(rounded(niceTicks(c.lo, c.hi)), c.ticks) << c.lo << ".." << c.hi;
  // Figures from outside may be anything: no endless axis, no crash.
  EXPECT_EQ(niceTicks(std::nan(""), 3), (QList<double>{0, 0.5, 1}));
  EXPECT_EQ(niceTicks(0, std::numeric_limits<double>::infinity()), (QList<double>{0, 0.5, 1}));
}

// From 6 to 7 entries the step goes from 1 to 2, so six labels drop to four. A count of 30 fills
// all six places again with a step of 5.
TEST(ChartGeometryTest, BottomLabelsAtMostSixFromZero) {
  EXPECT_EQ(bottomLabelIndices(13), (QList<int>{0, 3, 6, 9, 12}));
  EXPECT_EQ(bottomLabelIndices(6), (QList<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(bottomLabelIndices(7), (QList<int>{0, 2, 4, 6}));
  EXPECT_EQ(bottomLabelIndices(30), (QList<int>{0, 5, 10, 15, 20, 25}));
  EXPECT_TRUE(bottomLabelIndices(0).isEmpty());
  EXPECT_TRUE(bottomLabelIndices(-4).isEmpty());
}

TEST(ChartGeometryTest, ColourNumbersWrapAroundThePalette) {
  EXPECT_EQ(colorIndex(7, 5), 2);
  EXPECT_EQ(colorIndex(4, 5), 4);
  EXPECT_EQ(colorIndex(-1, 5), 4);
  EXPECT_EQ(colorIndex(3, 0), 0);
}

// Without a width function the margins are the fixed ones. Ticks 0..40 span 208 pixels, so the
// middle tick, 20, is at 216 - 104 = 112.
TEST(ChartGeometryTest, ValueAxisGridAndPlot) {
  const YAxis axis = yAxis(QSizeF(400, 240), niceTicks(0, 37));
  EXPECT_EQ(axis.plot, QRectF(QPointF(48, 8), QPointF(392, 216)));
  ASSERT_EQ(axis.lines.size(), 5);
  EXPECT_DOUBLE_EQ(axis.lines.first().y, 216);
  EXPECT_DOUBLE_EQ(axis.lines.last().y, 8);
  EXPECT_DOUBLE_EQ(axis.lines[2].y, 112);
  EXPECT_EQ(kLabelRight, 42);
}

TEST(ChartGeometryTest, WideValueLabelsPushThePlotRight) {
  struct Case {
    double widest, plotLeft;
  };
  const Case cases[] = {
      {0, 48},       // no labels measured
      {42, 48},      // exactly the standard room
      {60.5, 66.5},  // "1.5 GB" in a wide font: its own width and the gap
      {500, 200},    // wider than the chart: half the canvas stays the plot's
  };
  for (const Case& c : cases) {
    // Only the tick 20, in the middle of the list, is wide, so measuring just the first or last
    // label would fail here.
    const YAxis axis = yAxis(QSizeF(400, 240), niceTicks(0, 37), [&](double v) { return v == 20 ? c.widest : 10; });
    EXPECT_DOUBLE_EQ(axis.plot.left(), c.plotLeft) << c.widest;
    EXPECT_DOUBLE_EQ(axis.labelRight, c.plotLeft - 6) << c.widest;
    // The 500 row is left out because a label wider than the space beside the plot cannot fit.
    if (c.widest < 200) {
      EXPECT_GE(axis.labelRight - c.widest, 0) << "the widest label starts on the canvas";
    }
  }
  // Both charts lay out on the narrowed plot.
  const auto wide = [](double) { return 70.0; };
  // A label of 70 and the gap of 6 put the plot's left edge at 76, where the smallest x and its
  // label must both be.
  const LineChartGeometry line = lineChart(QSizeF(400, 240), {{{{0, 1}, {4, 3}}, 0}}, wide);
  EXPECT_DOUBLE_EQ(line.lines[0].points[0].x(), 76);
  EXPECT_DOUBLE_EQ(line.labels[0].centerX, 76);
  // The canvas leaves a plot 100 wide, so a single bar of 6 has 47 free on each side.
  const BarChartGeometry bars = barChart(QSizeF(76 + 8 + 100, 240), {{5}}, false, wide);
  EXPECT_DOUBLE_EQ(bars.bars[0].rect.x(), 76 + 47);
}

TEST(ChartGeometryTest, BarsStandOnThePlotWithTheirColours) {
  // Slot 100 wide; two bars of 6 with a 2 gap, centred: 14 wide from 48 + 43.
  const BarChartGeometry g = barChart(QSizeF(56 + 200, 240), {{10, 20}, {0, 40}}, false);
  EXPECT_EQ(rounded({g.axis.lines.first().value, g.axis.lines.last().value}), (QList<double>{0, 40}));
  ASSERT_EQ(g.bars.size(), 3);  // the 0 bar keeps its place but is not drawn
  // The axis ends at 40, so 10 takes a quarter of the 208 pixels, which is 52.
  EXPECT_EQ(g.bars[0].rect, QRectF(91, 216 - 52, 6, 52));
  EXPECT_EQ(g.bars[1].rect.x(), 99);
  EXPECT_EQ(g.bars[1].series, 1);
  // The second group starts at 191, and its second bar is 8 further on although the first is not
  // drawn. Its value equals the top tick, so it fills the plot's height.
  EXPECT_EQ(g.bars[2].rect, QRectF(199, 8, 6, 208));
  EXPECT_EQ(g.bars[2].series, 1);
  ASSERT_EQ(g.labels.size(), 2);
  EXPECT_DOUBLE_EQ(g.labels[1].centerX, 198);
  EXPECT_DOUBLE_EQ(g.labels[1].top, 222);
}

// Charts with nothing to draw still get the axis 0, 0.5, 1. Zeros and no groups at all take
// different paths to it: only the latter returns before any labels are made.
TEST(ChartGeometryTest, AllZeroAndEmptyBarCharts) {
  const BarChartGeometry zeros = barChart(QSizeF(300, 200), {{0, 0}, {0, 0}}, false);
  EXPECT_TRUE(zeros.bars.isEmpty());
  ASSERT_EQ(zeros.axis.lines.size(), 3);
  EXPECT_DOUBLE_EQ(zeros.axis.lines[1].value, 0.5);
  const BarChartGeometry empty = barChart(QSizeF(300, 200), {}, true);
  EXPECT_EQ(empty.axis.lines.size(), 3);
  EXPECT_TRUE(empty.bars.isEmpty());
  EXPECT_TRUE(empty.labels.isEmpty());
}

TEST(ChartGeometryTest, ThirtyDaysLabelledSparselyOrAtTheEnds) {
  QList<QList<double>> days;
  for (int d = 0; d < 30; ++d) days.append({double(d), 1, 2});
  auto values = [](const QList<XLabel>& labels) {
    QList<int> out;
    for (const XLabel& l : labels) out.append(l.value);
    return out;
  };
  // Thirty groups give a step of 5 when not dense, while dense labels just the two ends.
  EXPECT_EQ(values(barChart(QSizeF(800, 240), days, false).labels), (QList<int>{0, 5, 10, 15, 20, 25}));
  EXPECT_EQ(values(barChart(QSizeF(800, 240), days, true).labels), (QList<int>{0, 29}));
  EXPECT_EQ(values(barChart(QSizeF(800, 240), {{3}}, true).labels), (QList<int>{0}));
}

TEST(ChartGeometryTest, DenseBarsShrinkToTheirSlots) {
  EXPECT_DOUBLE_EQ(barWidth(5, 3, true), 1);   // computed 0
  EXPECT_DOUBLE_EQ(barWidth(40, 3, true), 6);  // computed 9.33
  EXPECT_DOUBLE_EQ(barWidth(20, 2, true), 6);  // computed 7
  EXPECT_DOUBLE_EQ(barWidth(10, 2, true), 3);  // computed 3
  EXPECT_DOUBLE_EQ(barWidth(5, 3, false), 6);
  // Ten groups in slots of 5: bars of 1 with gaps of 2, centred in the slot.
  QList<QList<double>> groups(10, {1, 1, 1});
  // Each group is 3 * 1 + 2 * 2 = 7 wide in a slot of 5, so it is centred with one pixel over on
  // each side and the first bar starts at 47.
  const BarChartGeometry g = barChart(QSizeF(56 + 50, 200), groups, true);
  ASSERT_EQ(g.bars.size(), 30);
  EXPECT_DOUBLE_EQ(g.bars[0].rect.width(), 1);
  EXPECT_DOUBLE_EQ(g.bars[1].rect.x() - g.bars[0].rect.right(), 2);
  EXPECT_DOUBLE_EQ(g.bars[0].rect.x(), 48 + (5 - 7) / 2.0);
}

// All values are negative, so zero comes from the range's starting point and not from the data.
// The range -8..0 gives a step of 2.
TEST(ChartGeometryTest, LineRangeAlwaysHoldsZero) {
  const LineChartGeometry g = lineChart(QSizeF(400, 240), {{{{0, -3}, {1, -8}, {2, -5}}, 0}});
  EXPECT_DOUBLE_EQ(g.axis.lines.last().value, 0);
  EXPECT_LT(g.axis.lines.first().value, -7);
  ASSERT_EQ(g.lines.size(), 1);
  EXPECT_EQ(g.lines[0].points.size(), 3);
  EXPECT_DOUBLE_EQ(g.lines[0].points[0].x(), 48);
  EXPECT_DOUBLE_EQ(g.lines[0].points[2].x(), 392);
}

// A single x has no span, so the point and its label share the plot's centre, (48 + 392) / 2 =
// 220. The label's value is 17.4 rounded.
TEST(ChartGeometryTest, OnePointIsADotAtTheCentreWithOneLabel) {
  const LineChartGeometry g = lineChart(QSizeF(400, 240), {{{{17.4, 5}}, 7}, {{}, 1}});
  ASSERT_EQ(g.lines.size(), 1);  // the empty series is skipped
  ASSERT_EQ(g.lines[0].points.size(), 1);
  EXPECT_DOUBLE_EQ(g.lines[0].points[0].x(), 220);
  EXPECT_EQ(g.lines[0].colorIndex, 7);
  ASSERT_EQ(g.labels.size(), 1);
  EXPECT_EQ(g.labels[0].value, 17);
  EXPECT_DOUBLE_EQ(g.labels[0].centerX, 220);
  EXPECT_TRUE(lineChart(QSizeF(400, 240), {}).labels.isEmpty());
}

// Days 10 to 22 make 13 labels' worth of span and a step of 3. Label values start at the smallest
// x, not at 0, and the second is 3/12 of the way across.
TEST(ChartGeometryTest, LineLabelsFollowTheDaySpan) {
  QList<QPointF> points;
  for (int d = 10; d <= 22; ++d) points.append(QPointF(d, d));
  const LineChartGeometry g = lineChart(QSizeF(56 + 120, 240), {{points, 0}});
  QList<int> values;
  for (const XLabel& l : g.labels) values.append(l.value);
  EXPECT_EQ(values, (QList<int>{10, 13, 16, 19, 22}));
  EXPECT_DOUBLE_EQ(g.labels[1].centerX, 48 + 3.0 / 12 * 120);
}

TEST(ChartGeometryTest, EdgeLabelsStayOnTheCanvas) {
  struct Case {
    double centerX, textWidth, canvasWidth, expected;
  };
  const Case cases[] = {
      {200, 40, 520, 200},  // room on both sides: unmoved
      {505, 40, 520, 500},  // the last slot's label would be cut on the right
      {10, 40, 520, 20},    // and the first on the left
      {30, 40, 40, 20},     // exactly as wide as the canvas
      {30, 80, 40, 20},     // wider: centred on the canvas
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(labelCenterInside(c.centerX, c.textWidth, c.canvasWidth), c.expected) << c.centerX;
  }
}

// Equal values draw a flat line at half height; otherwise the lowest value touches the bottom, y
// 32, and the highest the top, y 0.
TEST(ChartGeometryTest, SparklineNeedsTwoValues) {
  EXPECT_TRUE(sparkline(QSizeF(120, 32), {}).isEmpty());
  EXPECT_TRUE(sparkline(QSizeF(120, 32), {4}).isEmpty());
  EXPECT_EQ(sparkline(QSizeF(120, 32), {3, 3}), (QList<QPointF>{{0, 16}, {120, 16}}));
  EXPECT_EQ(sparkline(QSizeF(120, 32), {0, 10, 5}), (QList<QPointF>{{0, 32}, {60, 0}, {120, 16}}));
}

}  // namespace
}  // namespace lk::charts
