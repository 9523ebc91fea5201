/*
 * Paints the kit's small pictures as QML items: a donut, a QR code, a rounded image, a diagonal
 * gradient and a logo. Setters store a value and ask for a repaint, and paint() draws from the
 * stored values alone. Three of the items route this through their changed signal, while the QR
 * view calls update() itself because it must also work out its size.
 */
#include "core/theme/quick/painted_marks.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/theme/components/figure_rules.h"
#include "core/theme/components/google_mark.h"

namespace lk {

DonutCanvas::DonutCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The one place that turns a change into a repaint; a setter that did not emit changed would
  // leave the old picture standing.
  connect(this, &DonutCanvas::changed, this, [this] { update(); });
}

void DonutCanvas::setFraction(double f) {
  if (f == fraction_) return;
  fraction_ = f;
  emit changed();
}
void DonutCanvas::setTrackColor(const QColor& c) {
  if (c == track_) return;
  track_ = c;
  emit changed();
}
void DonutCanvas::setFillColor(const QColor& c) {
  if (c == fill_) return;
  fill_ = c;
  emit changed();
}
void DonutCanvas::setStrokeWidth(double w) {
  if (w == stroke_) return;
  stroke_ = w;
  emit changed();
}

// Worked out by the same rule and inputs as in paint(), so the number matches what is drawn.
int DonutCanvas::spanAngle16() const { return FigureRules::donutArc(size(), fraction_, stroke_).spanAngle16; }

void DonutCanvas::paint(QPainter* painter) {
  const FigureRules::DonutArc arc = FigureRules::donutArc(size(), fraction_, stroke_);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(track_, stroke_));
  painter->drawEllipse(arc.circle);
  // The track is already drawn, so a donut without an arc still shows its ring.
  if (!arc.hasArc()) return;
  painter->setPen(QPen(fill_, stroke_, Qt::SolidLine, Qt::RoundCap));
  // QPainter counts angles in sixteenths of a degree: a full circle is 5760, a quarter 1440.
  painter->drawArc(arc.circle, arc.startAngle16, arc.spanAngle16);
}

QrCodeView::QrCodeView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // Smoothing would blur the edges between dark and light squares.
  setAntialiasing(false);
  resize();
}

void QrCodeView::setText(const QString& t) {
  if (t == text_) return;
  text_ = t;
  // Encoded here once per text, so a repaint or a new side reuses the symbol.
  symbol_ = QrSymbol::encode(text_);
  resize();
  emit textChanged();
  update();
}

void QrCodeView::setSide(int s) {
  if (s == side_) return;
  side_ = s;
  resize();
  emit sizeChanged();
  update();
}

void QrCodeView::resize() {
  // With no text or a negative side the implicit size is 0, so the item asks for no room in a
  // layout.
  const int side = text_.isEmpty() ? 0 : std::max(side_, 0);
  setImplicitSize(side, side);
}

void QrCodeView::paint(QPainter* painter) {
  if (text_.isEmpty() || side_ <= 0) return;
  paintQr(*painter, symbol_, side_);
}

RoundedImageCanvas::RoundedImageCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &RoundedImageCanvas::changed, this, [this] { update(); });
}

void RoundedImageCanvas::setImage(const QImage& image) {
  // Not compared with the old image, so each call repaints.
  image_ = image;
  emit changed();
}

void RoundedImageCanvas::setRadius(double r) {
  if (r == radius_) return;
  radius_ = r;
  emit changed();
}

void RoundedImageCanvas::paint(QPainter* painter) {
  if (image_.isNull()) return;
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), size()), radius_, radius_);
  painter->setClipPath(clip);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The image is stretched to the item's size; its proportions are kept only if the item has the
  // same ones.
  painter->drawImage(QRectF(QPointF(0, 0), size()), image_);
}

DiagonalGradientCanvas::DiagonalGradientCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DiagonalGradientCanvas::changed, this, [this] { update(); });
}

void DiagonalGradientCanvas::setColors(const QVariantList& colors) {
  colors_ = colors;
  emit changed();
}

void DiagonalGradientCanvas::setRadius(double r) {
  if (r == radius_) return;
  radius_ = r;
  emit changed();
}

void DiagonalGradientCanvas::paint(QPainter* painter) {
  if (colors_.isEmpty()) return;
  // Runs from corner to corner of the current size, so it is built anew at each paint.
  QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
  const qsizetype n = colors_.size();
  for (qsizetype i = 0; i < n; ++i) {
    // Three colours sit at 0, 0.6 and 1. Other counts are spread evenly, four of them at 0, 1/3,
    // 2/3 and 1. A single colour goes to 0, which avoids dividing by n - 1 = 0.
    const double stop = n == 3 ? (i == 0 ? 0.0 : i == 1 ? 0.6 : 1.0) : n == 1 ? 0.0 : double(i) / double(n - 1);
    gradient.setColorAt(stop, colors_[i].value<QColor>());
  }
  painter->setPen(Qt::NoPen);
  painter->setBrush(gradient);
  painter->drawRoundedRect(QRectF(QPointF(0, 0), size()), radius_, radius_);
}

GoogleLogo::GoogleLogo(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(24, 24);
  setAntialiasing(true);
}

// Sized by the width alone; the height is not read.
void GoogleLogo::paint(QPainter* painter) { paintGoogleMark(*painter, width()); }

}  // namespace lk
