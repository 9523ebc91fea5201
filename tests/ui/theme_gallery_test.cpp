#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QQuickItem>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

struct Shot {
  const char* name;
  int mode;  // 1 light, 2 dark
  int width;
  int height;
  bool modal;
};

// Screenshots of the gallery for people to compare: wide and narrow (below every
// narrow threshold), light and dark, with the example modal open in one of each size.
TEST(ThemeGalleryTest, ScreenshotsInBothThemesAndSizes) {
  const Shot shots[] = {
      {"gallery-light-1280x800", 1, 1280, 800, false},      {"gallery-dark-1280x800", 2, 1280, 800, false},
      {"gallery-light-480x900", 1, 480, 900, false},        {"gallery-dark-480x900", 2, 480, 900, false},
      {"gallery-light-1280x800-modal", 1, 1280, 800, true}, {"gallery-dark-480x900-modal", 2, 480, 900, true},
  };
  for (const Shot& s : shots) {
    KitHarness h(s.mode);
    QObject* root = h.loadKit("import Larkspen.Dev\nThemeGalleryScreen {}\n", s.width, s.height);
    ASSERT_TRUE(root) << h.lastError().toStdString();
    if (s.modal) {
      QQuickItem* open = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("gallery-open-modal")));
      ASSERT_TRUE(open);
      // Bring the button into view, then press it like a user.
      QObject* scroll = h.findObject(QStringLiteral("galleryScroll"));
      const double y = open->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), QPointF()).y();
      scroll->setProperty("contentY", std::max(0.0, y - 200));
      drainEvents();
      h.click(h.at(open, open->width() / 2, open->height() / 2));
      QObject* modal = nullptr;
      ASSERT_TRUE(waitUntil(
          [&] {
            modal = h.findObject(QStringLiteral("appModal"));
            return modal && modal->property("opened").toBool();
          },
          3000));
      EXPECT_EQ(modal->property("dialogForm").toBool(), s.width >= 600);
      EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Example modal"));
    }
    // Let the one-shot animations (shimmer aside) settle before the picture.
    waitUntil([] { return false; }, 400);
    const QString path = h.saveScreenshot(QString::fromLatin1(s.name));
    ASSERT_FALSE(path.isEmpty()) << s.name;
    const QImage image(path);
    EXPECT_EQ(image.width(), s.width);
    EXPECT_FALSE(image.isNull());
  }
}

// The whole page in one picture per theme, so every section can be looked at.
TEST(ThemeGalleryTest, FullPageScreenshots) {
  for (int mode : {1, 2}) {
    KitHarness h(mode);
    QObject* root = h.loadKit("import Larkspen.Dev\nThemeGalleryScreen {}\n", 1280, 800);
    ASSERT_TRUE(root) << h.lastError().toStdString();
    h.frame();
    QObject* scroll = h.findObject(QStringLiteral("galleryScroll"));
    const int full = static_cast<int>(scroll->property("contentHeight").toDouble()) + 64;
    h.window()->resize(1280, full);
    qobject_cast<QQuickItem*>(root)->setSize(QSizeF(1280, full));
    h.frame();
    waitUntil([] { return false; }, 300);
    const QString path = h.saveScreenshot(QString::fromLatin1(mode == 1 ? "gallery-light-full" : "gallery-dark-full"));
    EXPECT_FALSE(path.isEmpty());
  }
}

TEST(ThemeGalleryTest, SegmentedControlMovesOnlyItsSelection) {
  KitHarness h(1);
  ASSERT_TRUE(h.loadKit("import Larkspen.Dev\nThemeGalleryScreen {}\n", 1280, 800));
  QQuickItem* dark = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("segment-dark")));
  ASSERT_TRUE(dark);
  h.click(h.at(dark, dark->width() / 2, dark->height() / 2));
  EXPECT_TRUE(dark->property("isSelected").toBool());
  EXPECT_EQ(h.theme()->property("mode").toInt(), 1);
}

}  // namespace
}  // namespace lk::test
