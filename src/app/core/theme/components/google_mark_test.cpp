#include <gtest/gtest.h>

#include <QImage>

#include "core/theme/app_colors.h"
#include "core/theme/components/google_mark.h"

namespace lk {
namespace {

TEST(GoogleMarkTest, FourSegmentsInTheirPlacesAndColours) {
  const QList<QColor> colours = AppColors::googleMark();
  ASSERT_EQ(googleMarkSegments().size(), 4);
  // Drawn at twice the artwork's size: points of the 48-unit grid times two.
  QImage image(96, 96, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    paintGoogleMark(p, 96);
  }
  struct Probe {
    QPointF unit;
    int segment;  // 0 blue, 1 green, 2 yellow, 3 red
  };
  const Probe probes[] = {{{40, 24}, 0}, {{24, 44}, 1}, {{4, 24}, 2}, {{24, 4}, 3}, {{44, 32}, 0}};
  for (const Probe& probe : probes) {
    const QColor c = image.pixelColor((probe.unit * 2).toPoint());
    EXPECT_EQ(c, colours[probe.segment]) << probe.unit.x() << "," << probe.unit.y();
  }
  // The bowl of the G is open: its centre and the gap at the right stay empty.
  EXPECT_EQ(image.pixelColor(40, 48).alpha(), 0);
  EXPECT_EQ(image.pixelColor(90, 30).alpha(), 0);
  EXPECT_EQ(googleMarkSegments()[0].color, QColor(0x42, 0x85, 0xF4));
}

}  // namespace
}  // namespace lk
