#pragma once

#include <QColor>
#include <QLineF>
#include <QPair>
#include <QFont>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QVariantList>

#include "core/theme/components/chart_geometry.h"

namespace lk {

// The chart canvases: each lays out its chart with the geometry functions and only
// renders the result. The kit's AppBarChart, AppLineChart and Sparkline wrap them
// with the theme's chart colours.
class ChartCanvas : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QVariantList seriesColors READ seriesColors WRITE setSeriesColors NOTIFY changed)
  Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor NOTIFY changed)
  Q_PROPERTY(QFont labelFont READ labelFont WRITE setLabelFont NOTIFY changed)
  Q_PROPERTY(QColor labelColor READ labelColor WRITE setLabelColor NOTIFY changed)
  // Label functions: yLabel(tick value) and xLabel(index) give a text.
  Q_PROPERTY(QJSValue yLabel READ yLabel WRITE setYLabel NOTIFY changed)
  Q_PROPERTY(QJSValue xLabel READ xLabel WRITE setXLabel NOTIFY changed)

public:
  explicit ChartCanvas(QQuickItem* parent = nullptr);

  QVariantList seriesColors() const { return series_; }
  void setSeriesColors(const QVariantList& v);
  QColor gridColor() const { return grid_; }
  void setGridColor(const QColor& c);
  QFont labelFont() const { return font_; }
  void setLabelFont(const QFont& f);
  QColor labelColor() const { return labelColor_; }
  void setLabelColor(const QColor& c);
  QJSValue yLabel() const { return yLabel_; }
  void setYLabel(const QJSValue& f);
  QJSValue xLabel() const { return xLabel_; }
  void setXLabel(const QJSValue& f);

  // Draws one line of text relative to the anchor: shifted left by its width when
  // aligned right, by half its width when centred horizontally, up by half its height
  // when centred vertically; the anchor is its top-left corner otherwise.
  static void paintText(QPainter* painter, const QString& text, const QFont& font, const QColor& color,
                        const QPointF& anchor, bool centerVertically, bool alignRight, bool centerHorizontally = false);

signals:
  void changed();

protected:
  // Lays the chart out on the GUI thread (label functions are JavaScript); paint()
  // on the render thread only draws what layOut() left.
  void updatePolish() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  virtual void layOut() = 0;
  void relayout();

  QColor colorAt(int k) const;
  QString label(const QJSValue& fn, double value) const;
  // What the value labels' texts measure in the label font: the axis reserves the widest.
  charts::LabelWidth valueLabelWidth() const;
  void setAxis(const charts::YAxis& axis);
  void setXLabels(const QList<charts::XLabel>& labels);
  void paintAxis(QPainter* painter) const;

  struct PlacedText {
    QString text;
    QPointF anchor;
  };

private:
  QVariantList series_;
  QColor grid_;
  QFont font_;
  QColor labelColor_;
  QJSValue yLabel_;
  QJSValue xLabel_;
  QList<QLineF> gridLines_;
  QList<PlacedText> yTexts_;
  QList<PlacedText> xTexts_;
};

class BarChartCanvas : public ChartCanvas {
  Q_OBJECT
  QML_ELEMENT
  // A list of groups, each a list of numbers: bar k of every group takes colour k.
  Q_PROPERTY(QVariantList groups READ groups WRITE setGroups NOTIFY changed)
  Q_PROPERTY(bool dense READ dense WRITE setDense NOTIFY changed)

public:
  explicit BarChartCanvas(QQuickItem* parent = nullptr) : ChartCanvas(parent) {}
  QVariantList groups() const { return groups_; }
  void setGroups(const QVariantList& v);
  bool dense() const { return dense_; }
  void setDense(bool d);
  void paint(QPainter* painter) override;

  static QList<QList<double>> groupsOf(const QVariantList& v);

protected:
  void layOut() override;

private:
  QVariantList groups_;
  bool dense_ = false;
  QList<QPair<QRectF, QColor>> bars_;
};

class LineChartCanvas : public ChartCanvas {
  Q_OBJECT
  QML_ELEMENT
  // A list of series: { points: [{x, y}, ...] or [[x, y], ...], colorIndex }.
  Q_PROPERTY(QVariantList lines READ lines WRITE setLines NOTIFY changed)

public:
  explicit LineChartCanvas(QQuickItem* parent = nullptr) : ChartCanvas(parent) {}
  QVariantList lines() const { return lines_; }
  void setLines(const QVariantList& v);
  void paint(QPainter* painter) override;

  static QList<charts::Series> seriesOf(const QVariantList& v);

protected:
  void layOut() override;

private:
  QVariantList lines_;
  QList<QPair<QList<QPointF>, QColor>> marks_;
};

class SparklineCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList values READ values WRITE setValues NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

public:
  explicit SparklineCanvas(QQuickItem* parent = nullptr);
  QVariantList values() const { return values_; }
  void setValues(const QVariantList& v);
  QColor color() const { return color_; }
  void setColor(const QColor& c);
  void paint(QPainter* painter) override;

signals:
  void changed();

private:
  QVariantList values_;
  QColor color_;
};

}  // namespace lk
