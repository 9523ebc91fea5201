/*
 * Paints blurred, tinted shadows of a rounded box. setShadows() parses the list and works out
 * extent_, the room the widest shadow needs on each side; paint() takes the box to be the item
 * less that room, so the item has to be larger than its box by extent_ all round. For each shadow
 * paint() has renderLayer() draw a mask, blur it and colour it, then places the result directly or
 * in stretched slices.
 */
#include "core/theme/quick/box_shadow_item.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lk {

namespace {

// One pass of a running-sum box blur along rows (or, transposed, columns).
void boxBlur(std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, bool horizontal) {
  const int len = horizontal ? w : h;
  const int lines = horizontal ? h : w;
  // The window holds 2r + 1 samples, so the scale keeps a uniform area at its value.
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  for (int line = 0; line < lines; ++line) {
    auto at = [&](int i) -> float {
      // Past either end the edge sample repeats, so the window is full everywhere and the border
      // is not darkened or lightened.
      i = std::clamp(i, 0, len - 1);
      return horizontal ? src[static_cast<std::size_t>(line) * w + i] : src[static_cast<std::size_t>(i) * w + line];
    };
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += at(i);
    for (int i = 0; i < len; ++i) {
      const std::size_t idx =
          horizontal ? static_cast<std::size_t>(line) * w + i : static_cast<std::size_t>(i) * w + line;
      dst[idx] = sum * scale;
      // The window moves by adding the sample that enters and taking off the one that leaves, so
      // the cost does not grow with r. With r = 1 the row 0, 0, 9, 0 becomes 0, 3, 3, 3. The
      // samples must come from src: overwritten ones would spoil the sum.
      sum += at(i + r + 1) - at(i - r);
    }
  }
  // The result ends up in src, ready for the next pass; dst keeps the old values as scratch.
  src.swap(dst);
}

// Three box passes approximate a gaussian of the given sigma.
void gaussian(std::vector<float>& mask, int w, int h, double sigma) {
  if (sigma < 0.5) return;
  // Three boxes of width L have the variance 3(L² - 1) / 12; solved for L = 2r + 1 this gives r.
  // For sigma 10, L is about 20.02 and r is 9.51, rounded to 10, so three passes reach 30 pixels.
  const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) - 1.0) / 2.0)));
  std::vector<float> tmp(mask.size());
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(mask, tmp, w, h, r, true);
    boxBlur(mask, tmp, w, h, r, false);
  }
}

}  // namespace

BoxShadowItem::BoxShadowItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

ShadowList BoxShadowItem::parse(const QVariantList& list) {
  ShadowList out;
  for (const QVariant& v : list) {
    const QVariantMap m = v.toMap();
    BoxShadow s;
    s.color = m.value(QStringLiteral("color")).value<QColor>();
    s.y = m.value(QStringLiteral("y")).toDouble();
    s.blur = std::max(0.0, m.value(QStringLiteral("blur")).toDouble());
    s.spread = m.value(QStringLiteral("spread")).toDouble();
    // An entry that is no map has no valid colour either, and is dropped here too.
    if (s.color.isValid()) out.append(s);
  }
  return out;
}

void BoxShadowItem::setShadows(const QVariantList& shadows) {
  ShadowList parsed = parse(shadows);
  // The parsed values are compared, so a fresh list with equal shadows causes neither a signal nor
  // a repaint.
  if (parsed == shadows_) return;
  shadowsVariant_ = shadows;
  shadows_ = std::move(parsed);
  double e = 0;
  for (const BoxShadow& s : shadows_) {
    // The vertical shift counts in both directions because the room is the same on all sides, and
    // a negative spread does not reduce it. Sigma 10, y 8 and spread 2 need 30 + 1 + 8 + 2 = 41.
    e = std::max(e, std::ceil(3 * sigmaFor(s.blur)) + 1 + std::abs(s.y) + std::max(0.0, s.spread));
  }
  extent_ = std::ceil(e);
  emit shadowsChanged();
  update();
}

void BoxShadowItem::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

QImage BoxShadowItem::renderLayer(const QSizeF& shape, double radius, double sigma, const QColor& color,
                                  double margin) {
  const int w = static_cast<int>(std::ceil(shape.width() + 2 * margin));
  const int h = static_cast<int>(std::ceil(shape.height() + 2 * margin));
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    // The painter lives in its own block so that it has finished before the mask is read.
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 255));
    p.drawRoundedRect(QRectF(margin, margin, shape.width(), shape.height()), radius, radius);
  }
  // Floats keep the fractions through six passes; rounding to bytes after each would add up to
  // visible steps.
  std::vector<float> values(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Rows are fetched one by one because QImage pads them to four bytes, while values is packed.
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < w; ++x) values[static_cast<std::size_t>(y) * w + x] = line[x];
  }
  gaussian(values, w, h, sigma);

  QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
  const QColor c = color.toRgb();
  const float ca = static_cast<float>(c.alphaF());
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<QRgb*>(layer.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // The clamp catches rounding drift of the running sums, which would overflow a colour byte.
      // Colours are premultiplied: mask 102 with colour alpha 0.5 gives a = 0.2, so red 200 is
      // stored as 40 and alpha as 51.
      const float a = std::clamp(values[static_cast<std::size_t>(y) * w + x] / 255.0f, 0.0f, 1.0f) * ca;
      out[x] = qRgba(static_cast<int>(c.red() * a + 0.5f), static_cast<int>(c.green() * a + 0.5f),
                     static_cast<int>(c.blue() * a + 0.5f), static_cast<int>(a * 255 + 0.5f));
    }
  }
  return layer;
}

void BoxShadowItem::paint(QPainter* painter) {
  if (width() <= 0 || height() <= 0 || shadows_.isEmpty()) return;
  const QRectF box(extent_, extent_, width() - 2 * extent_, height() - 2 * extent_);
  if (box.width() <= 0 || box.height() <= 0) return;

  // Shadows are drawn in list order, so a later one lies over an earlier one.
  for (const BoxShadow& s : shadows_) {
    if (s.color.alpha() == 0) continue;
    const double sigma = sigmaFor(s.blur);
    // The same reach as in setShadows(); if the two differ, the item's edge cuts the shadow off.
    const double k = std::ceil(3 * sigma) + 1;
    // The corner grows with the spread, 12 + 4 = 16, and a negative spread cannot take it below
    // square.
    const double rr = std::max(0.0, radius_ + s.spread);
    const QRectF shape = box.translated(0, s.y).adjusted(-s.spread, -s.spread, s.spread, s.spread);
    if (shape.width() <= 0 || shape.height() <= 0) continue;
    // Along an edge the blurred shadow is uniform once past the corner and the
    // kernel: a template of that size is blurred once and its middle stretched,
    // so large boxes cost no more than small ones.
    const double edge = std::ceil(rr + k);
    const QSizeF tmpl(std::min(shape.width(), 2 * edge + 1), std::min(shape.height(), 2 * edge + 1));
    const QImage img = renderLayer(tmpl, rr, sigma, s.color, k);
    const QPointF origin(shape.left() - k, shape.top() - k);
    if (tmpl == shape.size()) {
      painter->drawImage(origin, img);
      continue;
    }
    const double iw = img.width(), ih = img.height();
    const double cw = tmpl.width() < shape.width() ? edge + k : iw;     // left/right slice width
    const double chh = tmpl.height() < shape.height() ? edge + k : ih;  // top/bottom slice height
    const double tw = shape.width() + 2 * k, th = shape.height() + 2 * k;
    // With radius 12, sigma 10 and no spread, k is 31, edge 43 and the template 87, so the image
    // is 149 wide. For a 400 by 300 box the outer slices are 74 and keep their size, and the one
    // pixel between them is stretched to 314 across and 214 down.
    const double xs[] = {0, cw, iw - cw, iw};
    const double ys[] = {0, chh, ih - chh, ih};
    const double xd[] = {0, cw, tw - cw, tw};
    const double yd[] = {0, chh, th - chh, th};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        const QRectF src(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
        const QRectF dst(origin.x() + xd[col], origin.y() + yd[row], xd[col + 1] - xd[col], yd[row + 1] - yd[row]);
        if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) continue;
        painter->drawImage(dst, img, src);
      }
    }
  }
}

}  // namespace lk
