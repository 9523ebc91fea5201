// The map item with its pins, offscreen over the loopback tile server: the gestures
// move the camera around the pointer and a pin tap is not a drag.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include "fakes/fake_http_server.h"
#include "fakes/tile_routes.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

QByteArray page(const std::string& tileBase) {
  return QByteArrayLiteral(R"(
import QtQuick
import Larkspen.Media.Map
Item {
    anchors.fill: parent
    property var tapped: []
    PhotoMap {
        anchors.fill: parent
        tileBase: ")") +
         QByteArray::fromStdString(tileBase) + QByteArrayLiteral(R"("
        points: [{ "id": "p1", "latitude": 48.8566, "longitude": 2.3522, "video": false },
                 { "id": "v1", "latitude": 51.5074, "longitude": -0.1278, "video": true }]
        onPinTapped: id => parent.tapped = parent.tapped.concat([id])
    }
}
)");
}

class PhotoMapTest : public ::testing::Test {
protected:
  PhotoMapTest() {
    fk::installTileRoutes(tiles_);
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(page(tiles_.baseUrl() + fk::kTilePrefix), 900, 700));
  }
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* map() { return test::findItem(root_, QStringLiteral("tile-map")); }
  QPointF mapCentre() { return {map()->width() / 2, map()->height() / 2}; }
  QPointF geoAt(QPointF p) {
    QVariantMap g;
    QMetaObject::invokeMethod(map(), "toGeo", Q_RETURN_ARG(QVariantMap, g), Q_ARG(double, p.x()), Q_ARG(double, p.y()));
    return {g.value("latitude").toDouble(), g.value("longitude").toDouble()};
  }
  QPointF screenOf(QPointF geo) {
    QPointF s;
    QMetaObject::invokeMethod(map(), "toScreen", Q_RETURN_ARG(QPointF, s), Q_ARG(double, geo.x()),
                              Q_ARG(double, geo.y()));
    return s;
  }
  QPoint inWindow(QPointF p) { return harness_.at(map(), p.x(), p.y()).toPoint(); }
  void tilesIn() {
    EXPECT_TRUE(test::waitUntil([&] {
      settle();
      return map()->property("tilesDrawn").toInt() == map()->property("tilesVisible").toInt();
    }));
    settle();
  }

  fk::FakeHttpServer tiles_;
  test::KitHarness harness_{1};
  QQuickItem* root_ = nullptr;
};

TEST_F(PhotoMapTest, GesturesMoveTheCameraAroundThePointer) {
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  ASSERT_TRUE(map());
  QQuickWindow* window = harness_.window();

  // A drag moves the centre by exactly the dragged pixels.
  const QPointF centreGeo = geoAt(mapCentre());
  const QPointF from(300, 300);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(from));
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(window, inWindow(from + QPointF(10 * i, -5 * i)));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(from + QPointF(40, -20)));
  settle();
  const QPointF moved = screenOf(centreGeo);
  EXPECT_NEAR(moved.x() - mapCentre().x(), 40, 1e-6);
  EXPECT_NEAR(moved.y() - mapCentre().y(), -20, 1e-6);

  // A wheel step keeps the point under the cursor.
  const QPointF cursor(200, 150);
  const QPointF underCursor = geoAt(cursor);
  const double zoom = map()->property("zoom").toDouble();
  const QPointF global = window->mapToGlobal(inWindow(cursor));
  QWheelEvent wheel(inWindow(cursor), global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QCoreApplication::sendEvent(window, &wheel);
  settle();
  EXPECT_GT(map()->property("zoom").toDouble(), zoom);
  EXPECT_NEAR(screenOf(underCursor).x(), cursor.x(), 1e-6);
  EXPECT_NEAR(screenOf(underCursor).y(), cursor.y(), 1e-6);

  // A double-click zooms one level around the clicked point.
  const QPointF clicked(600, 400);
  const QPointF underClick = geoAt(clicked);
  const double before = map()->property("zoom").toDouble();
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, inWindow(clicked));
  settle();
  EXPECT_NEAR(map()->property("zoom").toDouble(), before + 1, 1e-9);
  EXPECT_NEAR(screenOf(underClick).x(), clicked.x(), 1e-6);
  EXPECT_NEAR(screenOf(underClick).y(), clicked.y(), 1e-6);

  // A pin tap opens the item and moves nothing.
  const QPointF centreBefore = geoAt(mapCentre());
  QQuickItem* pin = test::findItem(root_, QStringLiteral("geo-marker-p1"));
  ASSERT_TRUE(pin);
  harness_.click(harness_.at(pin, 20, 20));
  settle();
  EXPECT_EQ(root_->property("tapped").toStringList(), QStringList{"p1"});
  EXPECT_NEAR(geoAt(mapCentre()).x(), centreBefore.x(), 1e-12);
  EXPECT_NEAR(geoAt(mapCentre()).y(), centreBefore.y(), 1e-12);
}

TEST_F(PhotoMapTest, TurnedTheTilesFollowAndThePinsStayUprightOnTheirPoints) {
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  tilesIn();
  map()->setProperty("bearing", 30.0);
  tilesIn();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("map-pins-rotated-light-900x700")).isEmpty());
  QQuickItem* pin = test::findItem(root_, QStringLiteral("geo-marker-v1"));
  ASSERT_TRUE(pin);
  EXPECT_DOUBLE_EQ(pin->rotation(), 0);
  const QPointF at = screenOf({51.5074, -0.1278});
  EXPECT_NEAR(pin->x() + 20, at.x(), 1e-6);
  EXPECT_NEAR(pin->y() + 20, at.y(), 1e-6);
}

}  // namespace
}  // namespace lk
