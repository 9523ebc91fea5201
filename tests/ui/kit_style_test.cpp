/*
 * Loads small QML documents under the kit's own Controls style and reads back what the items ended
 * up with: colours, border widths, sizes, text format and visibility. Each test builds its own
 * KitHarness, stops if the load fails because later lines use the items it finds, and then looks
 * those items up by object name. The style is process-wide and is set before the first harness
 * exists, while the theme mode belongs to the harness and can change within a test.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickStyle>
#include <QTest>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

// The style must be chosen before the first Controls import of the process.
class KitStyleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Larkspen.Style")); }
};

TEST_F(KitStyleTest, StockSwitchTrackColoursByMode) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
import QtQuick.Controls
Column { Switch { objectName: "off" } Switch { objectName: "on"; checked: true } }
)",
                        300, 200))
      << h.lastError().toStdString();
  // Looks the track up again on each call. The search starts below the named switch, which keeps
  // the two tracks apart although both are called switchTrack; a switch that is not found gives a
  // null track.
  auto track = [&](const char* name) {
    return findItem(qobject_cast<QQuickItem*>(h.findObject(QString::fromLatin1(name))), QStringLiteral("switchTrack"));
  };
  ASSERT_TRUE(track("off"));
  h.setThemeMode(1);
  EXPECT_EQ(colorProp(track("off"), "color"), QColor(QStringLiteral("#DCE9F7")));
  EXPECT_EQ(colorProp(track("on"), "color"), QColor(QStringLiteral("#0B7FC0")));
  h.setThemeMode(2);
  // setThemeMode ends the theme's own animation, but the track gets up to 2000 ms more to reach
  // its colour. The result of the wait is dropped because the check after it prints the actual
  // colour on a mismatch. Qt reads #24FFFFFF as alpha first: white at 36/255, about 14 %.
  waitUntil([&] { return colorProp(track("off"), "color") == QColor(QStringLiteral("#24FFFFFF")); }, 2000);
  EXPECT_EQ(colorProp(track("off"), "color"), QColor(QStringLiteral("#24FFFFFF")));
  EXPECT_EQ(colorProp(findItem(track("off"), QStringLiteral("switchThumb")), "color"),
            QColor(QStringLiteral("#FFFFFF")));
}

TEST_F(KitStyleTest, OutlinedButtonFocusRingAndHeights) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
import QtQuick.Controls
Column {
    spacing: 8
    Button { objectName: "outlined"; text: "Outlined" }
    Button { objectName: "other"; text: "Other" }
    Frame { objectName: "card"; width: 100; height: 50 }
})",
                        300, 200))
      << h.lastError().toStdString();
  auto* outlined = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("outlined")));
  auto* other = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("other")));
  QObject* bg = outlined->property("background").value<QObject*>();
  // The border is a grouped object of the background, so this one pointer keeps giving the current
  // width and colour while focus moves.
  QObject* border = bg->property("border").value<QObject*>();
  EXPECT_EQ(outlined->height(), 40);
  EXPECT_EQ(border->property("width").toDouble(), 1);

  // The reason matters: Controls treat Tab as keyboard focus and set visualFocus for it, which a
  // mouse press does not.
  outlined->forceActiveFocus(Qt::TabFocusReason);
  drainEvents();
  EXPECT_EQ(border->property("width").toDouble(), 2);
  EXPECT_EQ(border->property("color").value<QColor>(), QColor(QStringLiteral("#0B7FC0")));
  other->forceActiveFocus(Qt::TabFocusReason);
  drainEvents();
  EXPECT_EQ(border->property("width").toDouble(), 1);
  EXPECT_EQ(border->property("color").value<QColor>(), QColor(QStringLiteral("#C5D0DC")));

  QObject* cardBg = h.findObject(QStringLiteral("card"))->property("background").value<QObject*>();
  EXPECT_EQ(cardBg->property("radius").toDouble(), 12);
  EXPECT_EQ(cardBg->property("border").value<QObject*>()->property("width").toDouble(), 1);
}

TEST_F(KitStyleTest, StockLabelShowsPlainText) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
import QtQuick.Controls
Label { objectName: "label"; text: "<b>x</b>" }
)",
                        200, 100))
      << h.lastError().toStdString();
  // With Qt's default AutoText the tags would be taken as markup and drawn as a bold x.
  EXPECT_EQ(h.findObject(QStringLiteral("label"))->property("textFormat").toInt(), 0 /* Text.PlainText */);
}

TEST_F(KitStyleTest, ATextOnlyTabDrawsNoPillAndCentresItsLabel) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
import QtQuick.Controls
TabBar {
    width: 300
    TabButton { objectName: "text"; text: "Users" }
    TabButton { objectName: "icon"; text: "Files"; icon.source: "qrc:/larkspen/brand/icon-32.png" }
})",
                        300, 100))
      << h.lastError().toStdString();
  auto* textTab = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("text")));
  auto* iconTab = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("icon")));
  ASSERT_TRUE(textTab && iconTab);
  // A TabBar selects its first tab, so the hidden pill below is that of the selected tab and not
  // merely of an idle one.
  ASSERT_TRUE(textTab->property("checked").toBool());
  QQuickItem* pill = findItem(textTab, QStringLiteral("tabPill"));
  ASSERT_TRUE(pill);
  EXPECT_FALSE(pill->isVisible());
  EXPECT_TRUE(findItem(iconTab, QStringLiteral("tabPill"))->isVisible());
  // The label sits in the middle of the tab's height, not under an empty pill's room.
  auto* content = textTab->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(content);
  const QList<QQuickItem*> column = content->childItems();
  ASSERT_EQ(column.size(), 1);
  // Relies on the nesting: one child in the content item, whose last child is the label.
  QQuickItem* text = column.first()->childItems().last();
  const QRectF label = text->mapRectToItem(textTab, QRectF(0, 0, text->width(), text->height()));
  EXPECT_NEAR(label.center().y(), textTab->height() / 2, 2.0);
}

}  // namespace
}  // namespace lk::test
