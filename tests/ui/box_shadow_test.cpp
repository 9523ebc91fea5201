#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "core/theme/quick/box_shadow_item.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

QImage paintItem(BoxShadowItem& item) {
  QImage out(static_cast<int>(item.width()), static_cast<int>(item.height()), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  item.paint(&p);
  return out;
}

// Large boxes are drawn from a stretched template: it must match a direct blur.
TEST(BoxShadowTest, StretchedTemplateMatchesADirectBlur) {
  BoxShadowItem item;
  const QColor shadow = QColor::fromRgbF(0, 0, 0, 0.5);
  item.setShadows(
      {QVariantMap{{QStringLiteral("color"), shadow}, {QStringLiteral("y"), 4.0}, {QStringLiteral("blur"), 14.0}}});
  item.setRadius(12);
  const double e = item.extent();
  ASSERT_GT(e, 0);
  item.setSize(QSizeF(400 + 2 * e, 160 + 2 * e));
  const QImage drawn = paintItem(item);

  const double sigma = BoxShadowItem::sigmaFor(14);
  const double k = std::ceil(3 * sigma) + 1;
  const QImage direct = BoxShadowItem::renderLayer(QSizeF(400, 160), 12, sigma, shadow, k);
  // The direct layer's origin sits k above-left of the shape, which is the box moved down by 4.
  const int ox = static_cast<int>(e - k), oy = static_cast<int>(e + 4 - k);
  int worst = 0;
  for (int y = 0; y < direct.height(); y += 3) {
    for (int x = 0; x < direct.width(); x += 3) {
      const int dx = x + ox, dy = y + oy;
      if (dx < 0 || dy < 0 || dx >= drawn.width() || dy >= drawn.height()) continue;
      worst = std::max(worst, std::abs(qAlpha(drawn.pixel(dx, dy)) - qAlpha(direct.pixel(x, y))));
    }
  }
  EXPECT_LE(worst, 3);
  // The shadow is there: dark under the box's bottom edge, clear far outside.
  EXPECT_GT(qAlpha(drawn.pixel(static_cast<int>(e + 200), static_cast<int>(e + 160 + 4))), 20);
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
}

}  // namespace
}  // namespace lk::test
