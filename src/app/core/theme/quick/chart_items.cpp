/*
 * Turns chart data and label callbacks set as properties into painted bar charts, line charts and
 * sparklines. For the bar and line canvases, a changed property or size asks for a polish;
 * updatePolish() then runs the subclass's layOut(), which takes its geometry from charts:: and
 * keeps placed grid lines, texts and coloured marks as members. Their paint() draws from that kept
 * state, axis first, so the label callbacks run in the polish step and not while painting. The
 * sparkline has no layout step and works its points out in paint().
 */
#include "core/theme/quick/chart_items.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lk {

namespace {
// A value that is no number, or a missing map key, counts as 0, so a bad entry keeps its place in
// the data instead of shifting the ones after it.
double toNumber(const QVariant& v) {
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? d : 0;
}

QPointF toPoint(const QVariant& v) {
  // Lists and maps are kept out of this branch so that they are read by index or key below;
  // QPointF and types like QPoint convert directly.
  if (v.canConvert<QPointF>() && v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QVariantMap)
    return v.toPointF();
  if (v.typeId() == QMetaType::QVariantMap) {
    const QVariantMap m = v.toMap();
    return QPointF(toNumber(m.value(QStringLiteral("x"))), toNumber(m.value(QStringLiteral("y"))));
  }
  const QVariantList l = v.toList();
  // value() gives an invalid variant past the end, so [3] becomes (3, 0) and an empty list (0, 0).
  return QPointF(toNumber(l.value(0)), toNumber(l.value(1)));
}

// A bar with round top corners (radius 2) and square bottom corners.
QPainterPath barPath(const QRectF& r) {
  // The radius shrinks with the bar so that the two curves never cross or start below the bottom
  // edge: a bar 3 wide and 10 high gets 1.5, one 20 wide and 1 high gets 1.
  const double rad = std::min({2.0, r.width() / 2, r.height()});
  QPainterPath p;
  p.moveTo(r.bottomLeft());
  p.lineTo(r.left(), r.top() + rad);
  p.quadTo(r.topLeft(), QPointF(r.left() + rad, r.top()));
  p.lineTo(r.right() - rad, r.top());
  p.quadTo(r.topRight(), QPointF(r.right(), r.top() + rad));
  p.lineTo(r.bottomRight());
  p.closeSubpath();
  return p;
}
}  // namespace

ChartCanvas::ChartCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Subclass setters emit the same signal, so they need no layout call of their own. Several
  // changes before the next frame share one polish.
  connect(this, &ChartCanvas::changed, this, &ChartCanvas::relayout);
}

void ChartCanvas::setSeriesColors(const QVariantList& v) {
  series_ = v;
  emit changed();
}
void ChartCanvas::setGridColor(const QColor& c) {
  if (c == grid_) return;
  grid_ = c;
  emit changed();
}
void ChartCanvas::setLabelFont(const QFont& f) {
  if (f == font_) return;
  font_ = f;
  emit changed();
}
void ChartCanvas::setLabelColor(const QColor& c) {
  if (c == labelColor_) return;
  labelColor_ = c;
  emit changed();
}
void ChartCanvas::setYLabel(const QJSValue& f) {
  yLabel_ = f;
  emit changed();
}
void ChartCanvas::setXLabel(const QJSValue& f) {
  xLabel_ = f;
  emit changed();
}

void ChartCanvas::relayout() { polish(); }

void ChartCanvas::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  // A mere move keeps the layout, since positions are relative to the item.
  if (newGeometry.size() != oldGeometry.size()) polish();
}

void ChartCanvas::updatePolish() {
  layOut();
  update();
}

QColor ChartCanvas::colorAt(int k) const {
  // The fallback also keeps colorIndex() from being asked about an empty list.
  if (series_.isEmpty()) return labelColor_;
  return series_.at(charts::colorIndex(k, static_cast<int>(series_.size()))).value<QColor>();
}

// Without a callback the plain number is shown. A callback that throws or returns nothing gives an
// empty text, which paintText() skips.
QString ChartCanvas::label(const QJSValue& fn, double value) const {
  if (!fn.isCallable()) return QString::number(value);
  const QJSValue out = fn.call({QJSValue(value)});
  return out.isError() || out.isUndefined() ? QString() : out.toString();
}

void ChartCanvas::setAxis(const charts::YAxis& axis) {
  gridLines_.clear();
  yTexts_.clear();
  for (const charts::AxisLine& line : axis.lines) {
    gridLines_.append(QLineF(axis.plot.left(), line.y, axis.plot.right(), line.y));
    // The anchor is the text's right edge and vertical middle, matching the flags paintAxis()
    // passes for these texts.
    yTexts_.append({label(yLabel_, line.value), QPointF(axis.labelRight, line.y)});
  }
}

charts::LabelWidth ChartCanvas::valueLabelWidth() const {
  // Measures the text the callback produces, not the raw number, so the width is that of the label
  // as drawn. It captures this and must not outlive the canvas.
  return
      [this, metrics = QFontMetricsF(font_)](double value) { return metrics.horizontalAdvance(label(yLabel_, value)); };
}

void ChartCanvas::setXLabels(const QList<charts::XLabel>& labels) {
  xTexts_.clear();
  for (const charts::XLabel& l : labels) xTexts_.append({label(xLabel_, l.value), QPointF(l.centerX, l.top)});
}

void ChartCanvas::paintAxis(QPainter* painter) const {
  painter->save();
  painter->setPen(QPen(grid_, 1));
  // Without antialiasing the thin horizontal lines stay crisp; restore() brings the setting back
  // for the marks drawn afterwards.
  painter->setRenderHint(QPainter::Antialiasing, false);
  for (const QLineF& l : gridLines_) painter->drawLine(l);
  painter->restore();
  for (const PlacedText& t : yTexts_) paintText(painter, t.text, font_, labelColor_, t.anchor, true, true);
  // The first and last labels stay whole at the canvas's edges.
  const QFontMetricsF metrics(font_);
  for (const PlacedText& t : xTexts_) {
    const QPointF anchor(charts::labelCenterInside(t.anchor.x(), metrics.horizontalAdvance(t.text), width()),
                         t.anchor.y());
    paintText(painter, t.text, font_, labelColor_, anchor, false, false, true);
  }
}

// The anchor is the text's top left unless a flag moves it, and alignRight wins over
// centerHorizontally. A text 30 wide and 12 high, right-aligned and vertically centred on (40,
// 100), has its top left at (10, 94).
void ChartCanvas::paintText(QPainter* painter, const QString& text, const QFont& font, const QColor& color,
                            const QPointF& anchor, bool centerVertically, bool alignRight, bool centerHorizontally) {
  if (text.isEmpty()) return;
  const QFontMetricsF m(font);
  const double w = m.horizontalAdvance(text);
  const double h = m.height();
  QPointF topLeft = anchor;
  if (alignRight) {
    topLeft.rx() -= w;
  } else if (centerHorizontally) {
    topLeft.rx() -= w / 2;
  }
  if (centerVertically) topLeft.ry() -= h / 2;
  painter->save();
  painter->setFont(font);
  painter->setPen(color);
  // drawText() places the baseline, so the ascent is added to the top edge.
  painter->drawText(QPointF(topLeft.x(), topLeft.y() + m.ascent()), text);
  painter->restore();
}

void BarChartCanvas::setGroups(const QVariantList& v) {
  // A new list is a change even with equal contents.
  groups_ = v;
  emit changed();
}
void BarChartCanvas::setDense(bool d) {
  if (d == dense_) return;
  dense_ = d;
  emit changed();
}

QList<QList<double>> BarChartCanvas::groupsOf(const QVariantList& v) {
  QList<QList<double>> out;
  for (const QVariant& g : v) {
    QList<double> bars;
    // A group that is not a list yields no bars but still takes its slot.
    for (const QVariant& b : g.toList()) bars.append(toNumber(b));
    out.append(bars);
  }
  return out;
}

void BarChartCanvas::layOut() {
  const charts::BarChartGeometry g = charts::barChart(size(), groupsOf(groups_), dense_, valueLabelWidth());
  setAxis(g.axis);
  setXLabels(g.labels);
  bars_.clear();
  // Colours are resolved here, so a new colour list shows only after another layout, which
  // changed() brings about.
  for (const charts::Bar& b : g.bars) bars_.append({b.rect, colorAt(b.series)});
}

void BarChartCanvas::paint(QPainter* painter) {
  paintAxis(painter);
  painter->setPen(Qt::NoPen);
  for (const auto& [rect, color] : bars_) painter->fillPath(barPath(rect), color);
}

void LineChartCanvas::setLines(const QVariantList& v) {
  lines_ = v;
  emit changed();
}

QList<charts::Series> LineChartCanvas::seriesOf(const QVariantList& v) {
  QList<charts::Series> out;
  for (const QVariant& entry : v) {
    const QVariantMap m = entry.toMap();
    charts::Series s;
    // A line without colorIndex takes 0, and a fraction is cut off: 1.9 gives 1.
    s.colorIndex = static_cast<int>(toNumber(m.value(QStringLiteral("colorIndex"))));
    for (const QVariant& p : m.value(QStringLiteral("points")).toList()) s.points.append(toPoint(p));
    out.append(s);
  }
  return out;
}

void LineChartCanvas::layOut() {
  const charts::LineChartGeometry g = charts::lineChart(size(), seriesOf(lines_), valueLabelWidth());
  setAxis(g.axis);
  setXLabels(g.labels);
  marks_.clear();
  for (const charts::LineMark& m : g.lines) marks_.append({m.points, colorAt(m.colorIndex)});
}

void LineChartCanvas::paint(QPainter* painter) {
  paintAxis(painter);
  for (const auto& [points, color] : marks_) {
    // A single point has no segment to stroke, so it is drawn as a dot.
    if (points.size() == 1) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(color);
      painter->drawEllipse(points.first(), charts::kDotRadius, charts::kDotRadius);
      continue;
    }
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(color, 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter->drawPolyline(points.constData(), static_cast<int>(points.size()));
  }
}

SparklineCanvas::SparklineCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Nothing is kept between paints, so a change needs a repaint only.
  connect(this, &SparklineCanvas::changed, this, [this] { update(); });
}

void SparklineCanvas::setValues(const QVariantList& v) {
  values_ = v;
  emit changed();
}
void SparklineCanvas::setColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  emit changed();
}

void SparklineCanvas::paint(QPainter* painter) {
  QList<double> values;
  for (const QVariant& v : values_) values.append(toNumber(v));
  const QList<QPointF> points = charts::sparkline(size(), values);
  // Fewer than two points make no line, and the canvas stays blank.
  if (points.size() < 2) return;
  painter->setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter->drawPolyline(points.constData(), static_cast<int>(points.size()));
}

}  // namespace lk
