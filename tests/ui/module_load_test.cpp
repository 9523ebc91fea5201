#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickStyle>

#include "support/qml_support.h"
#include "support/test_support.h"

namespace lk::test {
namespace {

// As the host does: the style is chosen before the first Controls import.
class KitModuleLoadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Larkspen.Style")); }
};

// The kit reaches the application through the Larkspen plugin (bin/qml): importing
// it makes Larkspen.Theme, Larkspen.Style and Larkspen.Dev available, nothing linked here.
TEST_F(KitModuleLoadTest, GalleryLoadsThroughTheLarkspenPlugin) {
  QmlHarness h;
  QObject* root = h.load(
      "import QtQuick\nimport Larkspen\nimport Larkspen.Theme\nimport Larkspen.Dev\n"
      "ThemeGalleryScreen {}\n",
      800, 600);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  EXPECT_TRUE(h.find(QStringLiteral("gallery-textfield")) ||
              root->findChild<QObject*>(QStringLiteral("gallery-textfield")));
}

// Stock controls take the kit's look.
TEST_F(KitModuleLoadTest, StyleAppliesToStockControls) {
  QmlHarness h;
  QObject* root = h.load(
      "import QtQuick\nimport Larkspen\nimport QtQuick.Controls\n"
      "Item { Switch { objectName: \"stock\" } }\n",
      200, 100);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  QQuickItem* sw = root->findChild<QQuickItem*>(QStringLiteral("stock"));
  ASSERT_TRUE(sw);
  QQuickItem* indicator = sw->property("indicator").value<QQuickItem*>();
  ASSERT_TRUE(indicator);
  EXPECT_EQ(indicator->objectName(), QStringLiteral("switchTrack"));
}

}  // namespace
}  // namespace lk::test
