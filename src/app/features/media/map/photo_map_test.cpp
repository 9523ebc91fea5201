// The map item with its pins, offscreen over the loopback tile server: the gestures
// (mouse and touch) move the camera around the pointer, a pin tap is not a drag, a pan
// moves the marker layer, never the markers one by one, and a zoom or turn places the
// markers without a transform of their own.

#include <gtest/gtest.h>

#include <QLineF>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <QtMath>

#include <cmath>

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
  QPointF centreGeo() { return geoAt(mapCentre()); }
  // Every pin upright, 40 px wide on screen and centred on its point.
  void expectPinsOnTheirPoints() {
    for (const auto& [name, geo] : {std::pair{"geo-marker-p1", QPointF(48.8566, 2.3522)},
                                    std::pair{"geo-marker-v1", QPointF(51.5074, -0.1278)}}) {
      SCOPED_TRACE(name);
      QQuickItem* pin = test::findItem(root_, QString::fromLatin1(name));
      ASSERT_TRUE(pin);
      const QPointF at = pin->mapToItem(map(), QPointF(20, 20));
      EXPECT_NEAR(at.x(), screenOf(geo).x(), 1e-6);
      EXPECT_NEAR(at.y(), screenOf(geo).y(), 1e-6);
      const QLineF top(pin->mapToItem(map(), QPointF(0, 0)), pin->mapToItem(map(), QPointF(40, 0)));
      EXPECT_NEAR(top.dx(), 40, 1e-6);
      EXPECT_NEAR(top.dy(), 0, 1e-6);
    }
  }
  // Two fingers around a centre, half a spread apart each way at an angle (degrees,
  // clockwise on screen), from the first pair of values to the second in steps (a
  // spread of 100 to 800 in 35 steps keeps the fingers on whole pixels).
  void twoFingers(QPointF centre, double spread0, double spread1, double angle0, double angle1, int steps = 35) {
    auto at = [&](double t, int finger) {
      const double r = (spread0 + (spread1 - spread0) * t) / 2 * (finger ? 1 : -1);
      const double a = qDegreesToRadians(angle0 + (angle1 - angle0) * t);
      return inWindow(centre + QPointF(r * std::cos(a), r * std::sin(a)));
    };
    // A frame after each event: the window holds touch moves back until its next frame.
    QTest::touchEvent(harness_.window(), touch_).press(0, at(0, 0)).press(1, at(0, 1));
    settle();
    for (int i = 1; i <= steps; ++i) {
      const double t = double(i) / steps;
      QTest::touchEvent(harness_.window(), touch_).move(0, at(t, 0)).move(1, at(t, 1));
      settle();
    }
    QTest::touchEvent(harness_.window(), touch_).release(0, at(1, 0)).release(1, at(1, 1));
    settle();
  }
  void tilesIn() {
    EXPECT_TRUE(test::waitUntil([&] {
      settle();
      return map()->property("tilesDrawn").toInt() == map()->property("tilesVisible").toInt();
    }));
    settle();
  }

  static inline QPointingDevice* touch_ = QTest::createTouchDevice();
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
  QMetaObject::invokeMethod(root_->findChild<QObject*>(QStringLiteral("map-fling")), "stop");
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
  expectPinsOnTheirPoints();
}

TEST_F(PhotoMapTest, APanMovesTheMarkerLayerAndAZoomOrTurnPlacesThePinsByOneTransform) {
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  QQuickItem* layer = test::findItem(root_, QStringLiteral("map-markers"));
  QQuickItem* viewport = test::findItem(root_, QStringLiteral("map-marker-viewport"));
  QQuickItem* pin = test::findItem(root_, QStringLiteral("geo-marker-v1"));
  ASSERT_TRUE(layer && viewport && pin);
  const QPointF pinAt = pin->position();
  const int layouts = map()->property("markerLayouts").toInt();
  const QPointF layerAt = layer->position();
  const QPointF viewportAt = viewport->position();

  // A drag moves the pins' viewport (one drawn texture), not the layer in it nor the
  // pins; a wheel step and a turn move the pins to their points without turning or
  // scaling the layer or any pin.
  const QPointF from(300, 300);
  QTest::mousePress(harness_.window(), Qt::LeftButton, Qt::NoModifier, inWindow(from));
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(harness_.window(), inWindow(from + QPointF(15 * i, 10 * i)));
  QTest::mouseRelease(harness_.window(), Qt::LeftButton, Qt::NoModifier, inWindow(from + QPointF(60, 40)));
  QMetaObject::invokeMethod(root_->findChild<QObject*>(QStringLiteral("map-fling")), "stop");
  settle();
  EXPECT_NE(viewport->position(), viewportAt);
  EXPECT_EQ(layer->position(), layerAt);
  EXPECT_EQ(pin->position(), pinAt);
  expectPinsOnTheirPoints();
  // A pan that would uncover the viewport's edge sets it back around the view, the
  // layer moved within it; the pins stay on their points, none placed again.
  QMetaObject::invokeMethod(map(), "panBy", Q_ARG(double, 300.0), Q_ARG(double, -200.0));
  settle();
  EXPECT_NE(layer->position(), layerAt);
  EXPECT_EQ(viewport->position(), QPointF(-map()->width() / 4, -map()->height() / 4));
  EXPECT_EQ(pin->position(), pinAt);
  expectPinsOnTheirPoints();
  QWheelEvent wheel(inWindow(QPointF(450, 350)), harness_.window()->mapToGlobal(inWindow(QPointF(450, 350))), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(harness_.window(), &wheel);
  map()->setProperty("bearing", 20.0);
  settle();
  EXPECT_NE(map()->property("zoom").toDouble(), 0.0);
  for (QQuickItem* each : {layer, pin}) {
    EXPECT_DOUBLE_EQ(each->scale(), 1.0);
    EXPECT_DOUBLE_EQ(each->rotation(), 0.0);
  }
  EXPECT_NE(pin->position(), pinAt);
  EXPECT_EQ(map()->property("markerLayouts").toInt(), layouts);
  expectPinsOnTheirPoints();

  // Far from where they were placed (six levels deeper) they are placed once again,
  // and stay on their points.
  QMetaObject::invokeMethod(map(), "zoomAround", Q_ARG(double, 450), Q_ARG(double, 350), Q_ARG(double, 7.0));
  settle();
  EXPECT_EQ(map()->property("markerLayouts").toInt(), layouts + 1);
  EXPECT_DOUBLE_EQ(layer->scale(), 1.0);
  expectPinsOnTheirPoints();

  // So they are after a pan of more than a quarter of the world, where the pins are
  // taken the short way round from the new centre.
  QMetaObject::invokeMethod(map(), "zoomAround", Q_ARG(double, 450), Q_ARG(double, 350), Q_ARG(double, -13.0));
  settle();
  const int zoomedOut = map()->property("markerLayouts").toInt();
  QMetaObject::invokeMethod(map(), "panBy", Q_ARG(double, 900.0), Q_ARG(double, 0.0));
  settle();
  EXPECT_EQ(map()->property("markerLayouts").toInt(), zoomedOut + 1);
  expectPinsOnTheirPoints();
}

TEST_F(PhotoMapTest, APinchZoomsAroundItsCentreAndTurnsTheTilesWithUprightPins) {
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  tilesIn();
  const QPointF centre(420, 330);
  const QPointF underCentre = geoAt(centre);
  auto expectCentreKept = [&] {
    // Within the rounding of the fingers to whole pixels.
    EXPECT_NEAR(screenOf(underCentre).x(), centre.x(), 0.5);
    EXPECT_NEAR(screenOf(underCentre).y(), centre.y(), 0.5);
  };
  auto zoom = [&] { return map()->property("zoom").toDouble(); };
  auto bearing = [&] { return map()->property("bearing").toDouble(); };

  // Spreading from 100 to 800 px apart zooms in by the spread since the pinch took
  // hold (past the drag threshold: up to three levels), the point under the fingers
  // kept. A second pinch zooms in as much: it does not carry the first one's scale
  // over (which would make it more than three).
  const double z0 = zoom();
  twoFingers(centre, 100, 800, 0, 0);
  const double z1 = zoom();
  EXPECT_GT(z1 - z0, 1.5);
  EXPECT_LE(z1 - z0, 3 + 1e-9);
  expectCentreKept();
  twoFingers(centre, 100, 800, 0, 0);
  EXPECT_GT(zoom() - z1, 1.5);
  EXPECT_LE(zoom() - z1, 3 + 1e-9);
  EXPECT_DOUBLE_EQ(bearing(), 0);
  expectCentreKept();
  expectPinsOnTheirPoints();

  // Two pinches turning clockwise by 90 degrees at a constant spread: the tiles turn
  // around the fingers by the turn since each took hold, the zoom stays, the pins
  // stay upright.
  const double zoomed = zoom();
  auto turn = [&] { twoFingers(centre, 300, 300, 0, 90); };
  turn();
  const double b1 = bearing();
  EXPECT_GT(b1, 60);
  EXPECT_LE(b1, 90 + 1e-6);
  turn();
  EXPECT_GT(bearing() - b1, 60);
  EXPECT_LE(bearing() - b1, 90 + 1e-6);
  EXPECT_NEAR(zoom(), zoomed, 0.01);
  expectCentreKept();
  tilesIn();
  expectPinsOnTheirPoints();
}

TEST_F(PhotoMapTest, AFlingKeepsTheMapMovingAfterReleaseThenStops) {
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  const QPointF startGeo = centreGeo();
  const QPointF from(300, 300);
  QTest::mousePress(harness_.window(), Qt::LeftButton, Qt::NoModifier, inWindow(from));
  for (int i = 1; i <= 6; ++i) QTest::mouseMove(harness_.window(), inWindow(from + QPointF(20 * i, 0)));
  QTest::mouseRelease(harness_.window(), Qt::LeftButton, Qt::NoModifier, inWindow(from + QPointF(120, 0)));
  test::drainEvents();
  // At release the map has moved by the drag, eastwards content: the old centre is
  // 120 px right of the view's centre.
  const double atRelease = screenOf(startGeo).x() - mapCentre().x();
  EXPECT_NEAR(atRelease, 120, 1e-6);
  QObject* fling = root_->findChild<QObject*>(QStringLiteral("map-fling"));
  ASSERT_TRUE(fling);
  EXPECT_TRUE(fling->property("running").toBool());
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return !fling->property("running").toBool();
  }));
  const double stopped = screenOf(startGeo).x() - mapCentre().x();
  EXPECT_GT(stopped, atRelease + 50);
  EXPECT_NEAR(screenOf(startGeo).y(), mapCentre().y(), 0.05);
}

}  // namespace
}  // namespace lk
