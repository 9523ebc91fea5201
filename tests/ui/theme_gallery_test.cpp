#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QSet>

#include <functional>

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

// The whole page in one picture per theme and width (wide, and the narrow 480), so
// every section can be looked at.
TEST(ThemeGalleryTest, FullPageScreenshots) {
  for (int width : {1280, 480}) {
    for (int mode : {1, 2}) {
      KitHarness h(mode);
      QObject* root = h.loadKit("import Larkspen.Dev\nThemeGalleryScreen {}\n", width, 800);
      ASSERT_TRUE(root) << h.lastError().toStdString();
      h.frame();
      QObject* scroll = h.findObject(QStringLiteral("galleryScroll"));
      const int full = static_cast<int>(scroll->property("contentHeight").toDouble()) + 64;
      h.window()->resize(width, full);
      qobject_cast<QQuickItem*>(root)->setSize(QSizeF(width, full));
      h.frame();
      waitUntil([] { return false; }, 300);
      const QString name = QStringLiteral("gallery-%1-full%2")
                               .arg(mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"),
                                    width == 1280 ? QString() : QStringLiteral("-%1").arg(width));
      const QString path = h.saveScreenshot(name);
      EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    }
  }
}

// The file, media, navigation and connection components are all on the page.
TEST(ThemeGalleryTest, ShowsEveryFileMediaNavigationAndConnectionComponent) {
  KitHarness h(1);
  QObject* root = h.loadKit("import Larkspen.Dev\nThemeGalleryScreen {}\n", 1280, 800);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  // Every type (and base type) of every object and item under the page, delegates too.
  QSet<QString> types;
  QSet<const QObject*> seen;
  std::function<void(const QObject*)> note = [&](const QObject* o) {
    if (!o || seen.contains(o)) return;
    seen.insert(o);
    for (const QMetaObject* mo = o->metaObject(); mo; mo = mo->superClass()) {
      const QString name = QString::fromLatin1(mo->className());
      types.insert(name.left(name.indexOf(QStringLiteral("_QMLTYPE_"))));
    }
    for (const QObject* child : o->children()) note(child);
    if (const auto* item = qobject_cast<const QQuickItem*>(o))
      for (const QQuickItem* child : item->childItems()) note(child);
  };
  note(root);
  for (const char* expected :
       {"ConnectionBanner", "AppPullRefresh",      "AuthImage",      "FileEntryPreview",   "FileTypeIcon",
        "FileTile",         "FileChipTile",        "ReviewFileRow",  "DownloadedTick",     "PinAffordance",
        "FileGridTile",     "RawPlaceholderIcon",  "DropOverlay",    "ContextMenuRegion",  "FileDropRegion",
        "StepIndicator",    "SearchField",         "Breadcrumbs",    "MediaTile",          "FavouriteButton",
        "MediaPager",       "ZoomablePage",        "CollectionTile", "MediaCollectionRow", "MediaDateHeader",
        "MediaSectionBar",  "MediaSectionBarItem", "AlbumPickerRow"})
    EXPECT_TRUE(types.contains(QString::fromLatin1(expected))) << expected;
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
