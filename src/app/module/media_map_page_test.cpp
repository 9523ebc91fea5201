// The photo map through LarkspenApp, offscreen, against the fake NAS as the active NAS
// and a tile server on loopback: the bodies, the first view, the tiles asked for, a
// pin's route and scope, the gestures, with screenshots.

#include <gtest/gtest.h>

#include <QLineF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>

#include "app/app_graph.h"
#include "core/utils/app_config.h"
#include "features/media/map/media_geo_points.h"
#include "features/viewer/viewer_scope.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "fakes/tile_routes.h"
#include "features/media/media_test_nas.h"
#include "module/media_page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "support/virtual_wait.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Shared by the fault set-up and the request counts, so both speak of the same route.
const std::string kGeo = "/api/v1/gallery/geo";

// The Loader creates MapScreen when shown turns true and destroys it when it turns false, which is
// how a test leaves and reopens the page. The stub router sits outside the Loader, so the recorded
// pushes outlive the screen. push() assigns a new array through concat instead of changing the old
// one in place.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Media.Map
Item {
    id: holder
    anchors.fill: parent
    property bool shown: false
    QtObject {
        id: stub
        objectName: "stubRouter"
        property var pushed: []
        function push(location, extra) { pushed = pushed.concat([location]) }
        function pop() { return true }
        function mediaViewerPath(id) { return "/media/viewer/" + id }
        function mediaVideoPath(id) { return "/media/video/" + id }
    }
    Loader {
        anchors.fill: parent
        active: holder.shown
        sourceComponent: MapScreen { router: stub }
    }
}
)";

class MediaMapPageTest : public test::MediaPageTest {
protected:
  // The tile server comes first because its address goes into the config, and the config must be
  // in the overrides before startOnHomeNas builds the graph from them. The this-> is needed: the
  // local variable of the same name hides the method within its own initialiser.
  MediaMapPageTest() {
    fk::installTileRoutes(tiles_);
    AppGraph::Overrides overrides = this->overrides();
    AppConfig config = AppConfig::fromEnvironment();
    config.tileBaseUrl = QString::fromStdString(tiles_.baseUrl() + fk::kTilePrefix);
    overrides.config = config;
    startOnHomeNas(std::move(overrides));
  }

  // The page is loaded on the first call and kept; later calls just turn the Loader on again, so
  // the screen is new while root_ and the stub router stay the same.
  void show() {
    if (!root_) {
      root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, 900, 700));
      ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    }
    root_->setProperty("shown", true);
    settle();
  }
  // Needs an earlier show(), as root_ is null until then.
  void hide() {
    root_->setProperty("shown", false);
    settle();
  }
  // Virtual time passes until pred holds (the provider's retries run on it).
  bool until(const std::function<bool()>& pred, qint64 limitMs = 5'000) {
    // Hides the fixture's until(), which takes no limit and passes no timers. Each check settles
    // first, so pred sees the QML after the replies and timers handled so far. The limit is in
    // virtual milliseconds.
    return test::runTaskVirtual(test::until(
                                    *timers_,
                                    [&] {
                                      settle();
                                      return pred();
                                    },
                                    limitMs),
                                *timers_);
  }
  // False both for an item that is hidden and for one that does not exist, so a negative check
  // does not tell the two apart.
  bool visible(const char* name) {
    QQuickItem* item = test::findItem(root_, QString::fromLatin1(name));
    return item && item->isVisible();
  }
  // Looked up afresh on each call, because hide() destroys the map and a kept pointer would
  // dangle. Null while the screen shows another body.
  QQuickItem* map() { return test::findItem(root_, QStringLiteral("tile-map")); }
  // Two items with full coordinates and one, n1, with a latitude alone. The tests expect two
  // points from these three.
  void putPoints() {
    fk::putMediaItem(*nas_, {.id = "p1", .name = "paris.jpg", .lat = 48.8566, .lon = 2.3522});
    fk::putMediaItem(*nas_,
                     {.id = "v1", .name = "london.mp4", .mimeType = "video/mp4", .lat = 51.5074, .lon = -0.1278});
    fk::putMediaItem(*nas_, {.id = "n1", .name = "nowhere.jpg", .lat = 40.0});
  }

  // Being a member of the derived class, it is ready before the constructor body asks for its
  // address, and it is destroyed before the base's harness.
  fk::FakeHttpServer tiles_;
};

TEST_F(MediaMapPageTest, ItemsWithoutLongitudeShowTheEmptyState) {
  fk::putMediaItem(*nas_, {.id = "a", .name = "a.jpg", .lat = 10.0});
  fk::putMediaItem(*nas_, {.id = "b", .name = "b.jpg", .lat = 11.0});
  show();
  ASSERT_TRUE(until([&] { return visible("map-empty-state"); }));
  EXPECT_FALSE(visible("map-loading"));
  // The map must be absent from the tree, not merely hidden behind the empty state.
  EXPECT_EQ(test::findItem(root_, QStringLiteral("tile-map")), nullptr);
  EXPECT_EQ(test::findItem(root_, QStringLiteral("map-title"))->property("text").toString(), "Map");
  test::pageShots(harness_, root_, QStringLiteral("map-empty"), [&] { settle(); });
}

TEST_F(MediaMapPageTest, OnePointIsCentredAtTwelveWithOnlyLevelTwelveTilesAroundIt) {
  fk::putMediaItem(*nas_, {.id = "p1", .name = "paris.jpg", .lat = 48.8566, .lon = 2.3522});
  show();
  ASSERT_TRUE(until([&] { return map() != nullptr; }));
  EXPECT_DOUBLE_EQ(map()->property("zoom").toDouble(), 12);
  EXPECT_NEAR(map()->property("centerLatitude").toDouble(), 48.8566, 1e-9);
  EXPECT_NEAR(map()->property("centerLongitude").toDouble(), 2.3522, 1e-9);
  // Tiles come over a loopback socket, so this waits without advancing the virtual timers and
  // settles on each pass to let replies in.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return map()->property("tilesDrawn").toInt() > 0 && tiles_.requests().size() >= 9;
  }));
  for (const auto& req : tiles_.requests()) {
    SCOPED_TRACE(req.path);
    int z = -1, x = -1, y = -1;
    // sscanf returns the number of values it read, so 3 means that zoom, column and row were all
    // there.
    ASSERT_EQ(std::sscanf(req.path.c_str(), "/tiles/%d/%d/%d.png", &z, &x, &y), 3);
    EXPECT_EQ(z, 12);
    // At level 12 the world is 4096 tiles wide. Longitude 2.3522 gives (2.3522 + 180) / 360 * 4096
    // = 2074.8, so column 2074; latitude 48.8566 in Web Mercator gives 1409.2, so row 1409. The
    // margin of 3 allows for the tiles around the centre.
    EXPECT_LE(std::abs(x - 2074), 3);
    EXPECT_LE(std::abs(y - 1409), 3);
    EXPECT_NE(req.header("User-Agent").find("(com.larkspen.app)"), std::string::npos);
    // The sign-in belongs to the NAS and must not travel to the tile server.
    EXPECT_FALSE(req.hasHeader("Authorization"));
  }
  // The pin sits on the centre.
  QQuickItem* pin = test::findItem(root_, QStringLiteral("geo-marker-p1"));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->size(), QSizeF(40, 40));
  // (20, 20) is the middle of the 40 by 40 pin, so the pin is centred on its point rather than
  // standing on it with its tip.
  const QPointF pinCentre = pin->mapToItem(map(), QPointF(20, 20));
  EXPECT_NEAR(pinCentre.x(), map()->width() / 2, 1e-6);
  EXPECT_NEAR(pinCentre.y(), map()->height() / 2, 1e-6);
}

TEST_F(MediaMapPageTest, AVideoPinOpensTheVideoRouteWithTheScopeOfAllPoints) {
  putPoints();
  show();
  ASSERT_TRUE(until([&] { return test::findItem(root_, QStringLiteral("geo-marker-v1")) != nullptr; }));
  QQuickItem* pin = test::findItem(root_, QStringLiteral("geo-marker-v1"));
  harness_.click(harness_.at(pin, 20, 20));
  settle();
  EXPECT_EQ(root_->findChild<QObject*>(QStringLiteral("stubRouter"))->property("pushed").toStringList(),
            QStringList{"/media/video/v1"});
  const auto& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope);
  // n1 has no longitude and is left out. The scope holds the other two in the order p1, v1, so the
  // tapped video has index 1.
  ASSERT_EQ(scope->files.size(), 2);
  EXPECT_EQ(scope->files[0].id, "p1");
  EXPECT_EQ(scope->files[1].id, "v1");
  EXPECT_EQ(scope->index, 1);
}

TEST_F(MediaMapPageTest, ReopeningSendsNoGeoRequestAndTheCameraStartsOver) {
  putPoints();
  show();
  ASSERT_TRUE(until([&] { return map() != nullptr; }));
  const double firstZoom = map()->property("zoom").toDouble();
  EXPECT_GT(firstZoom, 2);  // the fit decided
  // Moves the camera three levels away from the fit, so that finding firstZoom again after
  // reopening shows a fresh camera and not one left untouched.
  QMetaObject::invokeMethod(map(), "zoomAround", Q_ARG(double, 10), Q_ARG(double, 10), Q_ARG(double, 3));
  hide();
  show();
  // No wait here: the points are still held outside the page, so the map must be there as soon as
  // the screen is rebuilt.
  ASSERT_TRUE(map());
  EXPECT_DOUBLE_EQ(map()->property("zoom").toDouble(), firstZoom);
  EXPECT_EQ(nas_->server().requestCount("GET", kGeo), 1);
}

TEST_F(MediaMapPageTest, AFailingTileLeavesItsSquareEmptyAndTheScreenUnchanged) {
  fk::putMediaItem(*nas_, {.id = "p1", .name = "paris.jpg", .lat = 48.8566, .lon = 2.3522});
  fk::Fault broken;
  broken.status = 500;
  // This is the tile under the pin, by the same sums as for the single point, so the view is sure
  // to ask for it.
  tiles_.setFault("GET", "/tiles/12/2074/1409.png", broken);
  show();
  ASSERT_TRUE(until([&] { return map() != nullptr; }));
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return map()->property("tilesDrawn").toInt() == map()->property("tilesVisible").toInt() - 1 &&
           tiles_.requestCount("GET", "/tiles/12/2074/1409.png") == 1;
  }));
  settle();
  // Every tile of the view but the broken one.
  EXPECT_TRUE(visible("tile-map"));
  EXPECT_FALSE(visible("map-error-state"));
  // Counted again after another settle: the failed tile is not asked for a second time by
  // redrawing.
  EXPECT_EQ(tiles_.requestCount("GET", "/tiles/12/2074/1409.png"), 1);
  EXPECT_NE(test::findItem(root_, QStringLiteral("geo-marker-p1")), nullptr);
}

TEST_F(MediaMapPageTest, AGeoFailureKeepsLoadingThroughTheRetriesThenRetryFetchesAgain) {
  putPoints();
  nas_->server().setFault("GET", kGeo, test::refusedWith(500, "INTERNAL", -1));
  show();
  // Three requests mean that retries are under way. The page must still show loading at this
  // point, not the error.
  ASSERT_TRUE(until([&] { return nas_->server().requestCount("GET", kGeo) >= 3; }));
  EXPECT_TRUE(visible("map-loading"));
  EXPECT_FALSE(visible("map-error-state"));
  // The retries run out with the page set aside (the spinning indicator would keep the
  // event loop from idling, and virtual time advances only when it idles).
  hide();
  // Taken from the graph and not from the page, so its loading state can be watched while the
  // screen is destroyed.
  MediaGeoPoints* geo = &graph_->media().mediaGeoPoints();
  ASSERT_TRUE(test::runTaskVirtual(test::until(
                                       *timers_, [geo] { return !geo->isLoading(); }, 60'000),
                                   *timers_));
  show();
  EXPECT_TRUE(visible("map-error-state"));
  EXPECT_FALSE(visible("map-loading"));
  // One first request and ten retries. Showing the page again adds none, since the count is read
  // after show().
  EXPECT_EQ(nas_->server().requestCount("GET", kGeo), 11);
  test::pageShots(harness_, root_, QStringLiteral("map-error"), [&] { settle(); });
  // Cleared before the tap, so the twelfth request succeeds and the map replaces the error.
  nas_->server().clearFault("GET", kGeo);
  QQuickItem* retry = test::findItem(root_, QStringLiteral("map-retry"));
  ASSERT_TRUE(retry);
  harness_.click(harness_.at(retry, retry->width() / 2, retry->height() / 2));
  ASSERT_TRUE(until([&] { return map() != nullptr; }));
  EXPECT_EQ(nas_->server().requestCount("GET", kGeo), 12);
}

TEST_F(MediaMapPageTest, ScreenshotsOfTheMapAndTurned) {
  putPoints();
  show();
  ASSERT_TRUE(until([&] { return map() != nullptr; }));
  // Every tile of the view drawn (the failing ones aside, there are none here).
  auto tilesIn = [&] {
    // An EXPECT and not an ASSERT, so a view that never fills is reported and the remaining shots
    // are still taken. The two counts are read together on each pass, as both change with the size
    // of the view.
    EXPECT_TRUE(test::waitUntil([&] {
      settle();
      return map()->property("tilesDrawn").toInt() == map()->property("tilesVisible").toInt();
    }));
    settle();
  };
  // The pointer off the top bar, so no tooltip shows.
  QTest::mouseMove(harness_.window(), QPoint(640, 400));
  test::pageShots(harness_, root_, QStringLiteral("map-pins"), tilesIn);
  // Half a level out, so both pins stay in the smaller view once turned.
  QMetaObject::invokeMethod(map(), "zoomAround", Q_ARG(double, map()->width() / 2), Q_ARG(double, map()->height() / 2),
                            Q_ARG(double, -0.5));
  map()->setProperty("bearing", 30.0);
  test::pageShots(harness_, root_, QStringLiteral("map-pins-rotated"), tilesIn);
  // Turned: the pins stay upright at their size.
  QQuickItem* pin = test::findItem(root_, QStringLiteral("geo-marker-p1"));
  // The pin's top edge in the map's coordinates. An upright pin gives (40, 0); one that turned
  // with the map by 30 degrees would give a dx of about 34.6 and a dy of 20 in size.
  const QLineF top(pin->mapToItem(map(), QPointF(0, 0)), pin->mapToItem(map(), QPointF(40, 0)));
  EXPECT_NEAR(top.dx(), 40, 1e-6);
  EXPECT_NEAR(top.dy(), 0, 1e-6);
}

}  // namespace
}  // namespace lk
