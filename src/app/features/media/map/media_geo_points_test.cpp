// The photo map's points over an account card of two fake NAS devices: the active one
// through the main client, the other through its session.

#include "features/media/map/media_geo_points.h"

#include <gtest/gtest.h>

#include <string>

#include "core/api/realtime_signals.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/media_library.h"
#include "features/media/media_library_test_support.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "support/virtual_wait.h"

namespace lk {
namespace {

namespace fk = fakes;

const QString kHome = test::kHomeNas;
const QString kOffice = test::kOfficeNas;
const std::string kGeo = "/api/v1/gallery/geo";

MediaItem itemAt(const char* id, std::optional<double> lat, std::optional<double> lon,
                 const char* mime = "image/jpeg") {
  MediaItem item;
  item.file.id = QString::fromLatin1(id);
  item.file.mimeType = QString::fromLatin1(mime);
  item.exif.gpsLat = lat;
  item.exif.gpsLon = lon;
  return item;
}

TEST(GeoPoints, OnlyItemsWithBothCoordinatesInReplyOrder) {
  const QList<GeoPoint> points =
      geoPointsFromItems({itemAt("a", 1, 2), itemAt("b", std::nullopt, 3), itemAt("c", 4, std::nullopt),
                          itemAt("d", -5.5, 0), itemAt("e", std::nullopt, std::nullopt)});
  // b, c and e lack at least one coordinate; d stays, because its longitude of 0 is a value like
  // any other.
  ASSERT_EQ(points.size(), 2);
  EXPECT_EQ(points[0].item.file.id, "a");
  EXPECT_DOUBLE_EQ(points[0].latitude, 1);
  EXPECT_DOUBLE_EQ(points[0].longitude, 2);
  EXPECT_EQ(points[1].item.file.id, "d");
  EXPECT_DOUBLE_EQ(points[1].latitude, -5.5);
}

TEST(GeoPoints, OpeningAPinScopesAllPointsFromTheTappedOne) {
  // The mixed case of "Video/MP4" checks that a video is recognized whatever the case of its type.
  const QList<GeoPoint> points =
      geoPointsFromItems({itemAt("p", 1, 1), itemAt("v", 2, 2, "Video/MP4"), itemAt("q", 3, 3)});
  struct Case {
    const char* id;
    int index;
    bool video;
  };
  // An id that no point has still opens all three files, at index 0 and not as a video.
  for (const Case c : {Case{"p", 0, false}, Case{"v", 1, true}, Case{"q", 2, false}, Case{"gone", 0, false}}) {
    SCOPED_TRACE(c.id);
    const GeoPinOpen open = geoPinOpen(points, QString::fromLatin1(c.id));
    ASSERT_EQ(open.files.size(), 3);
    EXPECT_EQ(open.files[1].id, "v");
    EXPECT_EQ(open.index, c.index);
    EXPECT_EQ(open.video, c.video);
  }
}

// A NAS whose geo list the test fills in.
struct Nas : test::LibraryTestNas {
  using LibraryTestNas::LibraryTestNas;
  int geoRequests() const { return requests("GET", kGeo); }
};

using test::cardEntry;

// Stands in for opening a session: it finishes without waiting and hands over the given client.
QCoro::Task<NasPlaneResult> sessionOn(std::shared_ptr<HttpClient> client) {
  co_return NasPlaneResult{true, std::move(client), std::nullopt};
}

class MediaGeoPointsTest : public ::testing::Test {
public:
  MediaGeoPointsTest() {
    card_.nases = {cardEntry(kHome, QStringLiteral("Home")), cardEntry(kOffice, QStringLiteral("Office"))};
    card_.activeDeviceId = kHome;
    fk::putMediaItem(home_.fake, {.id = "h0", .name = "h0.jpg", .lat = 48.8566, .lon = 2.3522});
    // Without a longitude h1 never becomes a point, so the home NAS maps to h0 and h2.
    fk::putMediaItem(home_.fake, {.id = "h1", .name = "h1.jpg", .lat = 51.5, .lon = std::nullopt});
    fk::putMediaItem(home_.fake, {.id = "h2", .name = "h2.mp4", .mimeType = "video/mp4", .lat = 51.5, .lon = -0.12});
    fk::putMediaItem(office_.fake, {.id = "o0", .name = "o0.jpg", .lat = -33.9, .lon = 151.2});
    MediaLibraryDeps deps = test::recordingLibraryDeps(scope_, signals_, timers_);
    deps.card = [this] { return std::optional(card_); };
    deps.mainClient = [this] { return home_.client; };
    // The entry can be ignored, since the office is the only NAS on the card besides the active
    // one.
    deps.ensureSession = [this](CardNasEntry) { return sessionOn(office_.client); };
    library_ = std::make_unique<MediaLibrary>(std::move(deps));
  }
  ~MediaGeoPointsTest() override {
    // The points' callbacks hold a plain pointer to the library, so they go before it. Events
    // still queued are then run while the fake devices and the timers exist.
    points_.reset();
    library_.reset();
    test::drainEvents();
  }

  // Made on the first call, so a test can change the items or set a fault before any request goes
  // out.
  MediaGeoPoints& points() {
    if (!points_) points_ = MediaGeoPoints::forLibrary(*library_);
    return *points_;
  }
  // Lets virtual time pass in steps of a second (each its own run: a sanitized build
  // idles several times longer per step) until the points are no longer loading.
  bool settled(qint64 limitMs = 5'000) {
    MediaGeoPoints* p = &points();
    // The limit is virtual time: 5'000 allows at most five steps. Points that are not loading
    // return at once without a step.
    for (qint64 waited = 0; waited < limitMs && p->isLoading(); waited += 1000)
      test::runTaskVirtual(test::pause(timers_, 1000), timers_);
    return !p->isLoading();
  }
  QStringList ids() {
    QStringList out;
    for (const GeoPoint& p : points().points()) out.append(p.item.file.id);
    return out;
  }

  // Declared before the devices because they take it in their constructors; it is also destroyed
  // after them.
  test::VirtualTimerSource timers_;
  Nas home_{"127.0.63.1", "nas-home", timers_};
  Nas office_{"127.0.64.1", "nas-office", timers_};
  AccountCard card_;
  RealtimeSignals signals_;
  test::RecordedViewerScope scope_;
  std::unique_ptr<MediaLibrary> library_;
  std::unique_ptr<MediaGeoPoints> points_;
};

TEST_F(MediaGeoPointsTest, FollowsTheChosenNasAndIsKeptOtherwise) {
  ASSERT_TRUE(settled());
  EXPECT_EQ(ids(), (QStringList{"h0", "h2"}));
  // Asked again, nothing new goes out.
  ASSERT_TRUE(settled());
  // Still one request after settling twice, so the list was kept and not fetched again.
  EXPECT_EQ(home_.geoRequests(), 1);

  // No call to retry is needed here: forLibrary connected it to the library's change of NAS.
  library_->setChosenNasId(kOffice);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ids(), (QStringList{"o0"}));
  EXPECT_EQ(office_.geoRequests(), 1);

  // A video's pin: the scope of all mapped items of the NAS shown.
  library_->setChosenNasId(std::nullopt);
  ASSERT_TRUE(settled());
  // open returns whether the pin is a video: true for h2, false for h0 below.
  EXPECT_TRUE(points().open(QStringLiteral("h2")));
  ASSERT_EQ(scope_.files.size(), 2);
  EXPECT_EQ(scope_.files[0].id, "h0");
  // h2 is at 1 and not 2, because h1 has no point and is not in the scope either.
  EXPECT_EQ(scope_.index, 1);
  EXPECT_EQ(scope_.nasId, std::nullopt);
  EXPECT_FALSE(points().open(QStringLiteral("h0")));
  EXPECT_EQ(scope_.index, 0);
}

TEST_F(MediaGeoPointsTest, AFailureStaysLoadingThroughTheRetriesThenRetryFetchesAgain) {
  fk::Fault fault;
  fault.status = 500;
  fault.body = R"({"error_code":"INTERNAL","message":"boom","request_id":"r1"})";
  // Set before points() is first called, so that the very first request already fails.
  home_.fake.server().setFault("GET", kGeo, fault);
  std::vector<bool> loadingSeen;
  MediaGeoPoints* p = &points();
  QObject::connect(p, &MediaGeoPoints::changed, [&] { loadingSeen.push_back(p->isLoading()); });
  // The wait between retries adds up, so this needs far more virtual time than the default limit.
  ASSERT_TRUE(settled(60'000));
  EXPECT_TRUE(p->failed());
  EXPECT_EQ(home_.geoRequests(), 11) << "the first try and ten retries";
  ASSERT_FALSE(loadingSeen.empty());
  // The last signal is the one that ends loading, so it is left out. Each earlier one must still
  // report loading, which shows that no failure surfaces between the retries. The check for an
  // empty list comes first because pop_back needs an element.
  loadingSeen.pop_back();
  for (const bool loading : loadingSeen) EXPECT_TRUE(loading);

  home_.fake.server().clearFault("GET", kGeo);
  // Once the automatic retries are used up, a cleared fault alone brings nothing back; this call
  // starts a new fetch.
  p->retry();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(p->failed());
  EXPECT_EQ(ids(), (QStringList{"h0", "h2"}));
}

TEST_F(MediaGeoPointsTest, ItemsWithoutLongitudeGiveNoPoints) {
  // These reuse the ids from the constructor and take the place of those items; with h1, no home
  // item has a longitude now.
  fk::putMediaItem(home_.fake, {.id = "h0", .name = "h0.jpg", .lat = 48.8566, .lon = std::nullopt});
  fk::putMediaItem(home_.fake, {.id = "h2", .name = "h2.mp4", .mimeType = "video/mp4", .lat = 1, .lon = std::nullopt});
  ASSERT_TRUE(settled());
  // A reply whose items all lack a place is a success with an empty map, not a failure.
  EXPECT_FALSE(points().failed());
  EXPECT_TRUE(points().points().isEmpty());
  EXPECT_TRUE(points().pointsForQml().isEmpty());
}

}  // namespace
}  // namespace lk
