#include <gtest/gtest.h>

#include <QQuickItem>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

// The gallery's samples of the sign-in, sheet, player, row, chart, figure and card
// components.
const char* const kSamples[] = {
    "gallery-auth-wide",
    "gallery-auth-narrow",
    "gallery-google-logo",
    "gallery-otp",
    "gallery-qr",
    "gallery-claim-pin",
    "gallery-offline-card",
    "gallery-offline-server-card",
    "gallery-preflight-body",
    "gallery-logout-body",
    "gallery-pending-body",
    "gallery-now-playing",
    "gallery-page-counter",
    "gallery-pdf-drawing",
    "gallery-pdf-drawn",
    "gallery-pdf-failed",
    "gallery-studio-mark",
    "gallery-broken-image",
    "gallery-nas-tabs",
    "gallery-notification",
    "gallery-backup-row",
    "gallery-destination-notice",
    "gallery-bar-chart",
    "gallery-line-chart",
    "gallery-chart-legend",
    "gallery-sparkline",
    "gallery-usage-donut",
    "gallery-usage-ring",
    "gallery-stat-strip",
    "gallery-stat-tile",
    "gallery-space-summary",
    "gallery-device-online",
    "gallery-device-offline",
    "gallery-snack-bar",
    "gallery-chip",
};

// The sections that hold them, pictured page by page.
const std::pair<const char*, const char*> kSections[] = {
    {"Interaction primitives", "primitives"},
    {"Data display", "data"},
    {"Device cards", "devices"},
    {"Phone backup", "backup"},
    {"Sign-in and codes", "signin"},
    {"Unsaved data sheets", "sheets"},
    {"Players and documents", "players"},
};

// A section: a heading over a column of samples (some sections are files of their own).
bool isGallerySection(QQuickItem* item, const QString& title) {
  return item->metaObject()->indexOfProperty("content") >= 0 && item->property("title").toString() == title;
}

QQuickItem* sectionTitled(QQuickItem* root, const QString& title) {
  for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
    if (isGallerySection(item, title)) return item;
  }
  return nullptr;
}

// True when the item or one of its parents up to `top` scrolls sideways on its own.
bool insideSidewaysScroll(QQuickItem* item, QQuickItem* top) {
  for (QQuickItem* p = item->parentItem(); p && p != top; p = p->parentItem()) {
    if (p->objectName() == QLatin1String("gallery-device-cards")) return true;
  }
  return false;
}

// Visible items under `item` that reach past the right edge of `page` (what a clipping
// item or the sideways scroll hides does not count, nor a shadow's spill).
void overflowing(QQuickItem* item, QQuickItem* page, QStringList& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible() || child->opacity() == 0 || child->objectName() == QLatin1String("gallery-device-cards") ||
        QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("BoxShadowItem")))
      continue;
    const QRectF box = child->mapRectToItem(page, QRectF(0, 0, child->width(), child->height()));
    if (box.width() > 0 && box.right() > page->width() + 0.5) {
      out.append(QStringLiteral("%1 %2 right %3")
                     .arg(QString::fromLatin1(child->metaObject()->className()), child->objectName())
                     .arg(box.right()));
      continue;
    }
    if (!child->clip()) overflowing(child, page, out);
  }
}

struct Size {
  int width;
  int height;
};

// Every sample is in the gallery and visible, none reaches past the page's right edge
// (the narrow page included), and each section is pictured in both themes and sizes.
TEST(Kit3GalleryTest, EverySampleFitsThePageInBothThemesAndSizes) {
  for (int mode : {1, 2}) {
    for (const Size size : {Size{1280, 800}, Size{480, 900}}) {
      const std::string where = (mode == 1 ? "light " : "dark ") + std::to_string(size.width);
      KitHarness h(mode);
      QObject* root = h.loadKit("import Larkspen.Dev\nThemeGalleryScreen {}\n", size.width, size.height);
      ASSERT_TRUE(root) << h.lastError().toStdString();
      h.frame();
      auto* page = qobject_cast<QQuickItem*>(root);
      auto* scroll = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("galleryScroll")));
      ASSERT_TRUE(scroll);
      auto* content = scroll->property("contentItem").value<QQuickItem*>();

      for (const char* name : kSamples) {
        auto* sample = qobject_cast<QQuickItem*>(h.findObject(QString::fromLatin1(name)));
        ASSERT_TRUE(sample) << name << " missing (" << where << ")";
        EXPECT_TRUE(sample->isVisible()) << name << " (" << where << ")";
        EXPECT_GT(sample->width() * sample->height(), 0) << name << " (" << where << ")";
        if (insideSidewaysScroll(sample, page)) continue;
        const QRectF box = sample->mapRectToItem(page, QRectF(0, 0, sample->width(), sample->height()));
        EXPECT_GE(box.left(), 0) << name << " (" << where << ")";
        EXPECT_LE(box.right(), size.width) << name << " (" << where << ")";
      }

      const QString theme = QString::fromLatin1(mode == 1 ? "light" : "dark");
      const QString dims = QStringLiteral("%1x%2").arg(size.width).arg(size.height);
      const double viewport = scroll->height();
      const double maxY = std::max(0.0, scroll->property("contentHeight").toDouble() - viewport);
      for (const auto& [title, slug] : kSections) {
        QQuickItem* section = sectionTitled(page, QString::fromLatin1(title));
        ASSERT_TRUE(section) << title;
        QStringList past;
        overflowing(section, page, past);
        EXPECT_TRUE(past.isEmpty()) << title << " (" << where << "): " << past.join(QStringLiteral("; ")).toStdString();
        const double top = section->mapToItem(content, QPointF()).y() - 8;
        int n = 0;
        for (double y = top; y < top + section->height(); y += viewport - 64, ++n) {
          scroll->setProperty("contentY", std::clamp(y, 0.0, maxY));
          h.frame();
          waitUntil([] { return false; }, 150);  // one-shot animations settle
          const QString shot =
              QStringLiteral("gallery-kit3-%1-%2-%3%4")
                  .arg(QString::fromLatin1(slug), theme, dims, n == 0 ? QString() : QStringLiteral("-%1").arg(n + 1));
          EXPECT_FALSE(h.saveScreenshot(shot).isEmpty()) << shot.toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace lk::test
