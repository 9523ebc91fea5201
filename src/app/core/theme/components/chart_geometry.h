#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

namespace lk::charts {

// Where every mark of a chart goes, in logical pixels. Drawing only renders these,
// so the layout rules are tested without a canvas.

// Round tick values (steps of 1, 2 or 5 times a power of ten) covering lowest..highest.
QList<double> niceTicks(double lowest, double highest);
// Indices that carry a bottom label: 0, s, 2s, ... below count, s = ceil(count / 6).
QList<int> bottomLabelIndices(int count);
// Colour number k of a palette of `paletteSize` colours.
int colorIndex(int k, int paletteSize);

// The value axis: value labels are right-aligned at `labelRight`, centred on y. That is
// kLabelRight, 6 left of the plot, unless the widest label needs more room: the plot
// then starts that much further right (at most half the canvas), so no label is cut.
constexpr double kLabelRight = 42;
struct AxisLine {
  double value = 0;
  double y = 0;
};
struct YAxis {
  QRectF plot;  // left 48 (or wider labels + 6), top 8, right width - 8, bottom height - 24
  double labelRight = kLabelRight;
  QList<AxisLine> lines;
};
// The width a tick value's label takes when drawn; none: labels fit in kLabelRight.
using LabelWidth = std::function<double(double value)>;
QRectF plotRect(const QSizeF& size, double labelWidth = 0);
YAxis yAxis(const QSizeF& size, const QList<double>& ticks, const LabelWidth& labelWidth = {});

// A bottom label: `value` goes to the x-label function; centred on centerX, its top at `top`.
struct XLabel {
  int value = 0;
  double centerX = 0;
  double top = 0;
};

// Where a bottom label of `textWidth` is centred: on `centerX`, moved in just enough
// to stay on a canvas `canvasWidth` wide (which cannot draw past its edges); a label
// wider than the canvas is centred on it.
double labelCenterInside(double centerX, double textWidth, double canvasWidth);

struct Bar {
  QRectF rect;
  int series = 0;  // its position in the group: colour number
};
struct BarChartGeometry {
  YAxis axis;
  QList<Bar> bars;  // bars of 0 or less are left out (their place stays empty)
  QList<XLabel> labels;
};
// Bar width in a slot: 6, or with `dense` (0.8 slot - (n - 1) 2) / n within 1..6.
double barWidth(double slotWidth, int barsInGroup, bool dense);
BarChartGeometry barChart(const QSizeF& size, const QList<QList<double>>& groups, bool dense,
                          const LabelWidth& labelWidth = {});

struct Series {
  QList<QPointF> points;  // data units, drawn in list order
  int colorIndex = 0;
};
struct LineMark {
  QList<QPointF> points;  // one point: a dot of kDotRadius; more: a polyline
  int colorIndex = 0;
};
constexpr double kDotRadius = 3;
struct LineChartGeometry {
  YAxis axis;
  QList<LineMark> lines;  // series without points are left out
  QList<XLabel> labels;
};
LineChartGeometry lineChart(const QSizeF& size, const QList<Series>& series, const LabelWidth& labelWidth = {});

// The sparkline's polyline; fewer than two values draw nothing (the spread divides by
// count - 1).
QList<QPointF> sparkline(const QSizeF& size, const QList<double>& values);

}  // namespace lk::charts
