/*
 * Turns chart values and a canvas size into pixel positions, keeping nothing between calls.
 * barChart and lineChart take the same path: scan the finite values for a range that includes
 * zero, round it with niceTicks, let yAxis fix the plot rectangle from the label widths, then
 * place marks and bottom labels inside it. That order matters, since the first and last ticks
 * define the vertical scale and the widest label decides where the plot starts.
 */
#include "core/theme/components/chart_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lk::charts {

namespace {
constexpr double kPlotLeft = 48;
constexpr double kPlotTop = 8;
constexpr double kPlotRightInset = 8;
constexpr double kPlotBottomInset = 24;
constexpr double kLabelGap = 6;
constexpr double kBarGap = 2;
constexpr double kBarMax = 6;

// Maps the first tick to the plot's bottom and the last to its top; ticks must not be empty. With
// ticks 0..40 on a plot from y 8 to 216, the value 20 lands at 216 - 0.5 * 208 = 112.
double yOf(double value, const QRectF& plot, const QList<double>& ticks) {
  const double first = ticks.first();
  const double span = ticks.last() - first;
  if (span <= 0) return plot.bottom();
  return plot.bottom() - (value - first) / span * plot.height();
}
}  // namespace

QList<double> niceTicks(double lowest, double highest) {
  // Outside figures may be anything: a range that is not finite gets the empty axis.
  if (!std::isfinite(lowest) || !std::isfinite(highest)) return {0, 0.5, 1};
  // An empty or reversed range becomes one unit high, so 0..0 gives a step of 0.5 and the ticks 0,
  // 0.5, 1.
  if (!(lowest < highest)) highest = lowest + 1;
  const double rough = (highest - lowest) / 4;
  // The power of ten at or below the rough step leaves r between 1 and 10, which is then rounded
  // up. For 0..37, rough is 9.25, r is 9.25 and the step 10; for -3..7, r is 2.5 and the step 5.
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  const double r = rough / magnitude;
  const double factor = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
  const double step = factor * magnitude;
  // At magnitudes where adding 1 changes nothing, rough is 0 and so is the step; a difference that
  // overflows makes it infinite. The loop below could not work with either.
  if (!(step > 0) || !std::isfinite(step)) return {0, 0.5, 1};
  QList<double> ticks;
  const double from = std::floor(lowest / step);
  const double to = std::ceil(highest / step);
  // Multiplying a whole index keeps rounding errors from adding up and makes the zero tick exactly
  // 0.
  for (double i = from; i <= to; i += 1) ticks.append(i * step);
  return ticks;
}

QList<int> bottomLabelIndices(int count) {
  QList<int> out;
  if (count < 1) return out;
  const int step = (count + 5) / 6;
  for (int i = 0; i < count; i += step) out.append(i);
  return out;
}

// C++ gives the remainder the sign of k, so -1 in a palette of 5 is -1 before the shift to 4.
int colorIndex(int k, int paletteSize) {
  if (paletteSize <= 0) return 0;
  const int m = k % paletteSize;
  return m < 0 ? m + paletteSize : m;
}

QRectF plotRect(const QSizeF& size, double labelWidth) {
  // A label as wide as the whole chart (a caller's long text) leaves half of it to the plot.
  const double left = std::max(kPlotLeft, std::min(labelWidth + kPlotLeft - kLabelRight, size.width() / 2));
  return QRectF(QPointF(left, kPlotTop), QPointF(size.width() - kPlotRightInset, size.height() - kPlotBottomInset));
}

// Measures before it lays out, because the plot's left edge depends on the widest label. An unset
// labelWidth must not be called, so it leaves the standard margin.
YAxis yAxis(const QSizeF& size, const QList<double>& ticks, const LabelWidth& labelWidth) {
  double widest = 0;
  if (labelWidth) {
    for (double t : ticks) widest = std::max(widest, labelWidth(t));
  }
  YAxis axis;
  axis.plot = plotRect(size, widest);
  axis.labelRight = axis.plot.left() - (kPlotLeft - kLabelRight);
  for (double t : ticks) axis.lines.append({t, yOf(t, axis.plot, ticks)});
  return axis;
}

// The lower limit of 1 keeps crowded bars visible, though a group may then be wider than its slot:
// three bars in a slot of 5 take 7.
double barWidth(double slotWidth, int barsInGroup, bool dense) {
  if (!dense || barsInGroup < 1) return kBarMax;
  const double w = (0.8 * slotWidth - (barsInGroup - 1) * kBarGap) / barsInGroup;
  return std::clamp(w, 1.0, kBarMax);
}

BarChartGeometry barChart(const QSizeF& size, const QList<QList<double>>& groups, bool dense,
                          const LabelWidth& labelWidth) {
  // Starting from 0 puts the baseline at zero, so v / last below gives the same scale as yOf.
  double top = 0;
  for (const auto& g : groups) {
    for (double v : g) {
      if (std::isfinite(v)) top = std::max(top, v);
    }
  }
  const QList<double> ticks = niceTicks(0, top);
  BarChartGeometry out;
  out.axis = yAxis(size, ticks, labelWidth);
  if (groups.isEmpty()) return out;

  const QRectF& plot = out.axis.plot;
  const double slot = plot.width() / groups.size();
  const double last = ticks.last();
  for (int gi = 0; gi < groups.size(); ++gi) {
    const QList<double>& g = groups[gi];
    const int n = static_cast<int>(g.size());
    const double w = barWidth(slot, n, dense);
    const double groupWidth = n * w + std::max(0, n - 1) * kBarGap;
    const double left = plot.left() + gi * slot + (slot - groupWidth) / 2;
    for (int k = 0; k < n; ++k) {
      const double v = g[k];
      const double h = std::isfinite(v) && last > 0 ? v / last * plot.height() : 0;
      // Skipping only the drawing leaves k counting, so later bars keep their place and colour
      // number.
      if (h <= 0) continue;
      out.bars.append({QRectF(left + k * (w + kBarGap), plot.bottom() - h, w, h), k});
    }
  }

  QList<int> labelled;
  if (dense) {
    labelled.append(0);
    // A single group is both first and last and must not be labelled twice.
    if (groups.size() > 1) labelled.append(static_cast<int>(groups.size()) - 1);
  } else {
    labelled = bottomLabelIndices(static_cast<int>(groups.size()));
  }
  for (int i : labelled) out.labels.append({i, plot.left() + (i + 0.5) * slot, plot.bottom() + kLabelGap});
  return out;
}

LineChartGeometry lineChart(const QSizeF& size, const QList<Series>& series, const LabelWidth& labelWidth) {
  double minX = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  // The value range starts at zero and can only grow, while the x range starts inverted so that it
  // fits the points alone.
  double minY = 0;
  double maxY = 0;
  bool any = false;
  for (const Series& s : series) {
    for (const QPointF& p : s.points) {
      if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
      any = true;
      minX = std::min(minX, p.x());
      maxX = std::max(maxX, p.x());
      minY = std::min(minY, p.y());
      maxY = std::max(maxY, p.y());
    }
  }
  const QList<double> ticks = niceTicks(minY, maxY);
  LineChartGeometry out;
  out.axis = yAxis(size, ticks, labelWidth);
  if (!any) return out;

  const QRectF& plot = out.axis.plot;
  const double span = maxX - minX;
  // Points sharing one x have no span to divide by and go to the plot's centre.
  const auto xOf = [&](double x) {
    return span > 0 ? plot.left() + (x - minX) / span * plot.width() : plot.center().x();
  };

  const double labelCount = std::round(span + 1);
  // Limits the count while it is still a double, because converting one beyond int's range is
  // undefined.
  const int count = labelCount > 10000 ? 10000 : static_cast<int>(labelCount);
  for (int d : bottomLabelIndices(count)) {
    const double x = span > 0 ? plot.left() + d / span * plot.width() : plot.center().x();
    out.labels.append({d + static_cast<int>(std::round(minX)), x, plot.bottom() + kLabelGap});
  }

  for (const Series& s : series) {
    LineMark mark;
    mark.colorIndex = s.colorIndex;
    for (const QPointF& p : s.points) {
      if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
      mark.points.append(QPointF(xOf(p.x()), yOf(p.y(), plot, ticks)));
    }
    if (!mark.points.isEmpty()) out.lines.append(mark);
  }
  return out;
}

double labelCenterInside(double centerX, double textWidth, double canvasWidth) {
  const double half = textWidth / 2;
  // Must come before the clamp, whose bounds would cross for a label wider than the canvas.
  if (textWidth >= canvasWidth) return canvasWidth / 2;
  return std::clamp(centerX, half, canvasWidth - half);
}

QList<QPointF> sparkline(const QSizeF& size, const QList<double>& values) {
  QList<QPointF> out;
  if (values.size() < 2) return out;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double w = size.width();
  const double h = size.height();
  const qsizetype last = values.size() - 1;
  for (qsizetype j = 0; j < values.size(); ++j) {
    // A value that is not finite sits at the lowest one, so its neighbours keep their x positions.
    // With no spread, the line runs at half height.
    const double v = std::isfinite(values[j]) ? values[j] : lo;
    const double y = hi > lo ? h - (v - lo) / (hi - lo) * h : h / 2;
    out.append(QPointF(j * w / last, y));
  }
  return out;
}

}  // namespace lk::charts
