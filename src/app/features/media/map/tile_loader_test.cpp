/*
 * Drives the loader against a local fake HTTP server and checks which requests go out and which
 * tiles end up readable. Each test sets faults on tile paths, calls setWanted() and waits until
 * nothing is in flight before it looks at the results. Timers are virtual, so the time-out can be
 * reached without real waiting. Tests that need empty failure and cache state build their own
 * loader on the shared client.
 */
#include "features/media/map/tile_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include "core/http/http_client.h"
#include "fakes/fake_http_server.h"
#include "fakes/tile_routes.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using fakes::FakeHttpServer;

std::string tilePath(const TileId& t) {
  return std::string(fakes::kTilePrefix) + "/" + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" +
         std::to_string(t.y) + ".png";
}

// A PNG of side x side pixels: noise (which does not compress) or one colour.
std::string pngOf(int side, bool noise) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  // The fixed seed gives the same noise, and so the same file size, on every run.
  QRandomGenerator random(7);
  if (noise)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class TileLoaderTest : public testing::Test {
protected:
  TileLoaderTest() { fakes::installTileRoutes(server); }
  // Runs before the members are destroyed, so the client closes while the server and the timers
  // still exist.
  ~TileLoaderTest() override { client->close(); }

  bool allLoaded(const QList<TileId>& tiles) {
    for (const TileId& t : tiles)
      if (!loader.tile(t)) return false;
    return true;
  }

  QString base() const { return QString::fromStdString(server.baseUrl() + fakes::kTilePrefix); }

  FakeHttpServer server;
  test::VirtualTimerSource timers;
  std::shared_ptr<HttpClient> client = HttpClient::create({}, timers);
  // Declared after the server and the client because its initialiser uses both. The added slash
  // must be trimmed by the loader, or the request paths would hold a double slash and miss
  // tilePath().
  TileLoader loader{client, base() + "/"};
};

TEST_F(TileLoaderTest, FetchesTheViewAtItsLevelWithTheUserAgentAndNoCredentials) {
  const MapCamera camera{{48.8566, 2.3522}, 12, 0};
  const QList<TileId> tiles = tilesInView(camera, {900, 700});
  int ready = 0;
  QObject::connect(&loader, &TileLoader::tileReady, [&ready] { ++ready; });
  loader.setWanted(tiles);
  ASSERT_TRUE(test::waitUntil([&] { return loader.inFlight() == 0; }));
  EXPECT_TRUE(allLoaded(tiles));
  EXPECT_EQ(ready, tiles.size());
  const auto seen = server.requests();
  // Equal counts show that no tile was requested twice.
  ASSERT_EQ(seen.size(), size_t(tiles.size()));
  const QPoint centre = tileAt(camera.center, 12);
  for (const auto& req : seen) {
    SCOPED_TRACE(req.path);
    int z = -1, x = -1, y = -1;
    ASSERT_EQ(std::sscanf(req.path.c_str(), "/tiles/%d/%d/%d.png", &z, &x, &y), 3);
    EXPECT_EQ(z, 12);
    // Half of the 900 px width is less than two tiles of 256 px, so a column more than 3 from the
    // centre would belong to another area.
    EXPECT_LE(std::abs(x - centre.x()), 3);
    EXPECT_LE(std::abs(y - centre.y()), 3);
    EXPECT_NE(req.header("User-Agent").find("(com.larkspen.app)"), std::string::npos);
    EXPECT_FALSE(req.hasHeader("Authorization"));
  }
  EXPECT_EQ(loader.tile(tiles.first())->size(), QSize(256, 256));
  // Cached tiles are not asked again.
  loader.setWanted(tiles);
  // Can be checked without waiting, since setWanted() fills the pending table before it returns.
  EXPECT_EQ(loader.inFlight(), 0);
  EXPECT_EQ(server.requests().size(), size_t(tiles.size()));
}

TEST_F(TileLoaderTest, ATileThatLeavesTheViewIsAborted) {
  const TileId held{3, 4, 2}, other{3, 5, 2};
  fakes::Fault hold;
  hold.hold = true;
  server.setFault("GET", tilePath(held), hold);
  loader.setWanted({held});
  // Makes sure the request has reached the server, so that the next call aborts one really in
  // flight.
  ASSERT_TRUE(server.waitForRequest("GET", tilePath(held)));
  loader.setWanted({other});
  // The one counted is the new tile; the held one left the table inside setWanted().
  EXPECT_EQ(loader.inFlight(), 1);
  ASSERT_TRUE(test::waitUntil([&] { return loader.tile(other) != nullptr; }));
  // Lets the held answer go only now, to show that a late one neither appears nor enters the
  // cache.
  server.release("GET", tilePath(held));
  test::drainEvents();
  EXPECT_EQ(loader.tile(held), nullptr);
  EXPECT_FALSE(loader.cache().contains(held));
}

TEST_F(TileLoaderTest, AFailedTileStaysEmptyUntilItComesBackIntoView) {
  struct Case {
    const char* name;
    fakes::Fault fault;
  };
  fakes::Fault serverError;
  serverError.status = 500;
  fakes::Fault notAnImage;
  notAnImage.status = 200;
  notAnImage.body = "not a png";
  notAnImage.contentType = "image/png";
  fakes::Fault dropped;
  dropped.drop = true;
  // The cases fail at different steps: the status check refuses 500, the decoder returns null for
  // the garbage, and the dropped connection fails the fetch itself.
  for (const auto& c : {Case{"500", serverError}, Case{"garbage", notAnImage}, Case{"drop", dropped}}) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so the counts must start from zero for each.
    server.clearRequests();
    const TileId bad{5, 7, 9}, good{5, 8, 9};
    server.setFault("GET", tilePath(bad), c.fault);
    TileLoader fresh(client, base());
    fresh.setWanted({bad, good});
    ASSERT_TRUE(test::waitUntil([&] { return fresh.inFlight() == 0; }));
    EXPECT_EQ(fresh.tile(bad), nullptr);
    EXPECT_NE(fresh.tile(good), nullptr);
    // (Qt itself resends a GET once when the connection drops without an answer.)
    const int firstRound = server.requestCount("GET", tilePath(bad));
    // Still in view: not asked again.
    fresh.setWanted({bad, good});
    EXPECT_EQ(fresh.inFlight(), 0);
    // Out of view and back: asked again, and now served.
    server.clearFault("GET", tilePath(bad));
    // A pass without the bad tile is what clears its failure mark; the good one is cached and
    // causes no request.
    fresh.setWanted({good});
    fresh.setWanted({bad, good});
    ASSERT_TRUE(test::waitUntil([&] { return fresh.inFlight() == 0; }));
    EXPECT_NE(fresh.tile(bad), nullptr);
    // Compared with the first round's count, not with a fixed 2, because that round may hold a
    // resend.
    EXPECT_EQ(server.requestCount("GET", tilePath(bad)), firstRound + 1);
  }
}

// The tile server is outside input: a tile over the byte or pixel bound, or one that
// does not come within the time-out, stays empty like any failed tile.
TEST_F(TileLoaderTest, TilesBeyondTheirBoundsStayEmpty) {
  struct Case {
    const char* name;
    std::string png;
  };
  // Noise of 700 x 700 pixels at 3 bytes each is about 1.47 million bytes, over the limit of
  // 1048576, while 700 stays within the 1024 side. Only the byte bound can refuse it.
  const std::string tooLong = pngOf(700, true);
  ASSERT_GT(qint64(tooLong.size()), TileLoader::kMaxTileBytes);
  // The reverse case: 2048 pixels a side, but one colour packs far below the byte limit, so only
  // the side check can refuse it.
  const std::string tooWide = pngOf(TileLoader::kMaxTileSide * 2, false);
  ASSERT_LT(qint64(tooWide.size()), TileLoader::kMaxTileBytes);
  const TileId bad{6, 1, 1}, good{6, 2, 1};
  for (const auto& c : {Case{"over 1 MiB", tooLong}, Case{"over the side", tooWide}}) {
    SCOPED_TRACE(c.name);
    fakes::Fault fault;
    fault.status = 200;
    fault.body = c.png;
    fault.contentType = "image/png";
    server.setFault("GET", tilePath(bad), fault);
    TileLoader fresh(client, base());
    fresh.setWanted({bad, good});
    ASSERT_TRUE(test::waitUntil([&] { return fresh.inFlight() == 0; }));
    EXPECT_EQ(fresh.tile(bad), nullptr);
    EXPECT_NE(fresh.tile(good), nullptr);
  }

  const TileId slow{6, 3, 1};
  fakes::Fault hold;
  hold.hold = true;
  server.setFault("GET", tilePath(slow), hold);
  TileLoader fresh(client, base());
  fresh.setWanted({slow});
  ASSERT_TRUE(server.waitForRequest("GET", tilePath(slow)));
  // Moves the virtual clock by the full 20000 ms at once; the server is still holding the answer,
  // so only the time-out can end the request.
  timers.advance(TileLoader::kTileTimeoutMs);
  EXPECT_TRUE(test::waitUntil([&] { return fresh.inFlight() == 0; }));
  EXPECT_EQ(fresh.tile(slow), nullptr);
  server.release("GET", tilePath(slow));
}

TEST_F(TileLoaderTest, NoBaseNoRequests) {
  // The client is valid here, so it is the empty base alone that stops the requests.
  TileLoader none(client, QString());
  none.setWanted({{1, 0, 0}});
  EXPECT_EQ(none.inFlight(), 0);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lk
