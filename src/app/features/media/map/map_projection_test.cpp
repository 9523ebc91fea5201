/*
 * Checks the map projection, tile numbers, first view, camera moves and tile list with fixed
 * numbers and with round trips. A round trip alone would accept two errors that cancel out, so the
 * tables also give world positions and tiles worked out beforehand. Most view tests share one view
 * of 900 x 700, and the cameras are plain values built in each test, so the tests do not depend on
 * their order.
 */
#include "features/media/map/map_projection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lk {
namespace {

// In degrees, about a tenth of a millimetre on the ground. The world positions below are written
// with nine decimals and are compared with a wider 1e-6.
constexpr double kGeoTol = 1e-9;
// Its centre is (450, 350), and the default margin of 48 leaves 804 x 604 for a fit.
const QSizeF kView(900, 700);

TEST(MapProjection, ForwardAndInverseRoundTrip) {
  struct Case {
    GeoCoordinate point;
    QPointF world;
  };
  // y runs from 0 at the northern limit to 1 at the southern one. The longitudes lie in [-180,
  // 180) and the latitudes within the limit, so the way back must return the input itself.
  const Case cases[] = {
      {{0, 0}, {0.5, 0.5}},
      {{0, -180}, {0, 0.5}},
      {{kMapMaxLatitude, 0}, {0.5, 0}},
      {{-kMapMaxLatitude, 90}, {0.75, 1}},
      {{48.8566, 2.3522}, {0.506533888, 0.344028403}},
      {{-33.8688, 151.2093}, {0.920025833, 0.600092251}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.latitude << "," << c.point.longitude);
    const QPointF w = projectToWorld(c.point);
    EXPECT_NEAR(w.x(), c.world.x(), 1e-6);
    EXPECT_NEAR(w.y(), c.world.y(), 1e-6);
    const GeoCoordinate back = unprojectFromWorld(w);
    EXPECT_NEAR(back.latitude, c.point.latitude, kGeoTol);
    EXPECT_NEAR(back.longitude, c.point.longitude, kGeoTol);
  }
}

TEST(MapProjection, LatitudeIsClampedAndLongitudeWraps) {
  struct Case {
    GeoCoordinate in;
    GeoCoordinate out;
  };
  // The range is open at the top, so 180 comes back as -180, and so does 540 after one full turn.
  // A latitude of 85.0 is still below the limit and stays.
  const Case cases[] = {
      {{90, 0}, {kMapMaxLatitude, 0}}, {{-89.9, 0}, {-kMapMaxLatitude, 0}},
      {{85.0, 0}, {85.0, 0}},          {{10, 190}, {10, -170}},
      {{10, -190}, {10, 170}},         {{10, 540}, {10, -180}},
      {{10, 180}, {10, -180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.latitude << "," << c.in.longitude);
    const GeoCoordinate got = unprojectFromWorld(projectToWorld(c.in));
    EXPECT_NEAR(got.latitude, c.out.latitude, kGeoTol);
    EXPECT_NEAR(got.longitude, c.out.longitude, kGeoTol);
  }
  EXPECT_DOUBLE_EQ(clampLatitude(1000), kMapMaxLatitude);
  EXPECT_DOUBLE_EQ(clampLatitude(-1000), -kMapMaxLatitude);
}

TEST(MapProjection, TileOfKnownCoordinates) {
  struct Case {
    GeoCoordinate point;
    int z;
    QPoint tile;
  };
  // At level 1 the world is 2 x 2 tiles, so the signs of the coordinates choose the tile. At level
  // 12 it is 4096 wide: x 0.506533888 gives 2074.76 and y 0.344028403 gives 1409.14, hence tile
  // 2074, 1409.
  const Case cases[] = {
      {{48.8566, 2.3522}, 0, {0, 0}},
      {{-80, 179}, 0, {0, 0}},
      {{10, 10}, 1, {1, 0}},
      {{-10, -10}, 1, {0, 1}},
      {{90, 179.99}, 1, {1, 0}},
      {{48.8566, 2.3522}, 12, {2074, 1409}},
      {{-33.8688, 151.2093}, 12, {3768, 2457}},
      {{40.7128, -74.006}, 12, {1205, 1540}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.latitude << "," << c.point.longitude << " z" << c.z);
    EXPECT_EQ(tileAt(c.point, c.z), c.tile);
  }
}

TEST(MapProjection, NearestNativeLevelUpToNineteen) {
  // A half rounds up, so 2.5 gives 3 while 2.49 gives 2. Values outside the levels end at 0 or 19.
  const std::pair<double, int> cases[] = {{-1, 0}, {0, 0}, {2.49, 2}, {2.5, 3}, {12, 12}, {19.4, 19}, {23, 19}};
  for (const auto& [zoom, level] : cases) EXPECT_EQ(nativeLevel(zoom), level) << zoom;
}

TEST(MapFirstView, OnePointIsCentredAtZoomTwelve) {
  const MapCamera c = firstMapView({{48.8566, 2.3522}}, kView);
  // Exact equality is right here, as a single point is copied to the centre without being
  // projected.
  EXPECT_EQ(c.center, (GeoCoordinate{48.8566, 2.3522}));
  EXPECT_DOUBLE_EQ(c.zoom, 12);
}

TEST(MapFirstView, SeveralPointsAreFittedWithMargins) {
  // Paris and London in 900 x 700: the height decides, zoom stays fractional.
  const MapCamera c = firstMapView({{48.8566, 2.3522}, {51.5074, -0.1278}}, kView);
  // The height allows about 7.68 and the width about 8.83; the smaller one must win for both
  // points to fit.
  EXPECT_NEAR(c.zoom, 7.680265755, 1e-6);
  // A little north of 50.182, the mean of the two latitudes, because the middle is taken in
  // projected y.
  EXPECT_NEAR(c.center.latitude, 50.200395495, 1e-6);
  EXPECT_NEAR(c.center.longitude, 1.1122, 1e-6);
  // Both points lie on the margin lines or inside them.
  for (const GeoCoordinate p : {GeoCoordinate{48.8566, 2.3522}, GeoCoordinate{51.5074, -0.1278}}) {
    const QPointF s = geoToScreen(c, kView, p);
    EXPECT_GE(s.x(), 48 - 1e-6);
    EXPECT_LE(s.x(), 900 - 48 + 1e-6);
    EXPECT_GE(s.y(), 48 - 1e-6);
    EXPECT_LE(s.y(), 700 - 48 + 1e-6);
  }
  // The northern point touches the upper margin line, which shows that the height set the zoom.
  EXPECT_NEAR(geoToScreen(c, kView, {51.5074, -0.1278}).y(), 48, 1e-6);
}

TEST(MapFirstView, EdgeCasesOfTheFit) {
  // Opposite corners of the world in a small view would need a negative zoom: the
  // minimum is 0.
  EXPECT_DOUBLE_EQ(firstMapView({{80, -170}, {-80, 170}}, QSizeF(200, 150)).zoom, 0);
  // Points on one spot: the centre stays, the deepest native level.
  const MapCamera same = firstMapView({{1, 2}, {1, 2}, {1, 2}}, kView);
  // Exact again: a box of zero size returns before the centre is recomputed from projected values.
  EXPECT_EQ(same.center, (GeoCoordinate{1, 2}));
  EXPECT_DOUBLE_EQ(same.zoom, 19);
  // Points very close together go beyond 19: no maximum.
  EXPECT_GT(firstMapView({{1, 2}, {1.00001, 2.00001}}, kView).zoom, 19);
  // No points: the default camera.
  EXPECT_DOUBLE_EQ(firstMapView({}, kView).zoom, 0);
}

TEST(MapCameraMoves, ScreenRoundTripUnderRotation) {
  // No turn, a small one and a negative one beyond 90 degrees, so a wrong sign in one of the two
  // directions would move the point.
  for (const double rotation : {0.0, 30.0, -135.0}) {
    const MapCamera c{{50, 8}, 10.3, rotation};
    for (const QPointF s : {QPointF(0, 0), QPointF(450, 350), QPointF(811.5, 17.25)}) {
      const QPointF back = geoToScreen(c, kView, screenToGeo(c, kView, s));
      EXPECT_NEAR(back.x(), s.x(), 1e-6) << rotation;
      EXPECT_NEAR(back.y(), s.y(), 1e-6) << rotation;
    }
  }
}

TEST(MapCameraMoves, PanAndZoomKeepThePointUnderThePointer) {
  for (const double rotation : {0.0, 45.0}) {
    const MapCamera c{{50, 8}, 10, rotation};
    const GeoCoordinate g = screenToGeo(c, kView, {200, 100});
    const MapCamera panned = pannedBy(c, kView, {37, -12});
    const QPointF moved = geoToScreen(panned, kView, g);
    // 200 + 37, and 100 - 12 below. The same numbers hold at 45 degrees because delta is in screen
    // px and not along the map's axes.
    EXPECT_NEAR(moved.x(), 237, 1e-6);
    EXPECT_NEAR(moved.y(), 88, 1e-6);
    const MapCamera zoomed = zoomedAround(c, kView, {200, 100}, 11.25);
    EXPECT_DOUBLE_EQ(zoomed.zoom, 11.25);
    // g was read before the zoom, so finding it at (200, 100) again proves the anchor stayed in
    // place.
    const QPointF kept = geoToScreen(zoomed, kView, g);
    EXPECT_NEAR(kept.x(), 200, 1e-6);
    EXPECT_NEAR(kept.y(), 100, 1e-6);
  }
  // Panning across the date line wraps the centre: 500 px at zoom 8 is 2.7466 degrees.
  const MapCamera east{{0, 179.9}, 8, 0};
  // Dragging left moves the centre east: 179.9 + 2.7466 = 182.6466, which wraps to -177.3534.
  EXPECT_NEAR(pannedBy(east, kView, {-500, 0}).center.longitude, -177.3534, 1e-4);
}

TEST(MapTiles, ViewPlusOneRingAtTheNativeLevel) {
  const MapCamera c{{48.8566, 2.3522}, 12, 0};
  const QList<TileId> tiles = tilesInView(c, kView);
  ASSERT_FALSE(tiles.isEmpty());
  // The list starts with the tile that holds the centre, the same one the table above gives for
  // this point.
  EXPECT_EQ(tiles.first(), (TileId{12, 2074, 1409}));
  const QPoint centre = tileAt(c.center, 12);
  for (const TileId& t : tiles) {
    EXPECT_EQ(t.z, 12);
    // 900 / 2 / 256 < 2 tiles each side plus the ring; 700 / 2 / 256 < 2 likewise.
    EXPECT_LE(std::abs(t.x - centre.x()), 3);
    EXPECT_LE(std::abs(t.y - centre.y()), 3);
  }
  // Three tiles on either side plus the middle one make at most 7 in each direction.
  EXPECT_LE(tiles.size(), 7 * 7);
  const QList<TileId> noRing = tilesInView(c, kView, 0);
  EXPECT_LT(noRing.size(), tiles.size());
  // A turned view covers more ground.
  EXPECT_GT(tilesInView({c.center, 12, 45}, kView).size(), tiles.size());
  // Fractional zoom draws the nearest level; beyond 19 the level-19 tiles.
  EXPECT_EQ(tilesInView({c.center, 12.6, 0}, kView).first().z, 13);
  // Past the deepest level the view spans fewer tiles, each drawn larger: two zoom steps make them
  // four times as wide.
  EXPECT_EQ(tilesInView({c.center, 21, 0}, kView).first().z, 19);
}

TEST(MapTiles, WorldEdgesWrapInXAndStopInY) {
  // The world is 256 px wide at zoom 0, so the view shows it several times and x runs from -3 to 3
  // with the ring. These must share one key, while y has the single row 0.
  const QList<TileId> tiles = tilesInView({{0, 0}, 0, 0}, kView);
  for (const TileId& t : tiles) {
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(tileKey(t), (TileId{0, 0, 0}));
  }
  EXPECT_EQ(tileKey({3, -1, 2}), (TileId{3, 7, 2}));
  EXPECT_EQ(tileKey({3, 9, 2}), (TileId{3, 1, 2}));
}

}  // namespace
}  // namespace lk
