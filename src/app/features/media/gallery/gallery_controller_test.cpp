/*
 * Checks paging, rebuilds, retries and favourite toggles of the gallery controller against a fake
 * NAS. The fixture makes the NAS and the controller and builds the first page; a fault set on a
 * route then refuses or holds a request. Tests of overlapping work keep one order: hold a request,
 * wait until it has reached the server, act, release it, then await the held task. Time is
 * virtual, so a back-off ends only when the test advances the clock. The requests counted at the
 * server show what was sent and what was held back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/api/api_exception.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/media_test_nas.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kTimeline = "/api/v1/gallery/timeline";
const std::string kFavourite = "/api/v1/favourites/{id}";

using test::heldOnce;

// Answers with this status and body in place of the route's own reply; once it has been used the
// given number of times, the route answers by itself again.
fk::Fault answered(int status, std::string body, int times = 1) {
  fk::Fault f;
  f.status = status;
  f.body = std::move(body);
  f.times = times;
  return f;
}

fk::Fault refused(int status, const std::string& code, int times = 1) { return test::refusedWith(status, code, times); }

// One NAS whose timeline holds <prefix>0 … (and hidden <prefix>h0 … listed only with
// include_all).
struct Nas : test::MediaTestNas {
  // Ids count up after the prefix: 3 photos and 2 hidden ones under "a" give a0, a1, a2, ah0 and
  // ah1.
  Nas(int photos, int hidden, const std::string& prefix, test::VirtualTimerSource& timers) : MediaTestNas(timers) {
    for (int i = 0; i < photos; ++i)
      fk::putMediaItem(fake, {.id = prefix + std::to_string(i), .name = prefix + std::to_string(i) + ".jpg"});
    for (int i = 0; i < hidden; ++i)
      fk::putMediaItem(fake, {.id = prefix + "h" + std::to_string(i), .name = "h.jpg", .hidden = true});
  }
  int pageRequests() const { return fake.server().requestCount("GET", kTimeline); }
  std::string lastTarget() const {
    const auto sent = fake.server().requests("GET", kTimeline);
    return sent.empty() ? std::string() : sent.back().target;
  }
};

class GalleryControllerTest : public test::MediaListTest<Nas, GalleryController> {
public:
  // The controller reads the client and the NAS id through lambdas, so a test switches the NAS by
  // assigning client_ and nasId_ and building again.
  void make(int photos, int hidden = 0) {
    a_ = std::make_unique<Nas>(photos, hidden, "a", timers_);
    client_ = a_->client;
    controller_ = std::make_unique<GalleryController>([this] { return client_; }, [this] { return nasId_; },
                                                      &favourites_, timers_);
  }
  // Builds and waits for the first page.
  void buildAndLoad() {
    controller_->build();
    // An error ends the wait too, so a failing first page does not run into the timeout. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(test::waitUntil([&] { return controller_->holdsData() || controller_->error(); }));
  }
  // Gives -1 when nothing is held, which keeps that state apart from a loaded but empty list (0).
  qsizetype count() const { return controller_->data() ? controller_->data()->items.size() : -1; }
  QString firstId() const { return controller_->data()->items.value(0).file.id; }
  bool favourite(const QString& id) const {
    for (const MediaItem& item : controller_->data()->items)
      if (item.file.id == id) return item.file.favourite;
    // Records the failure and goes on; the false below only completes the function.
    ADD_FAILURE() << "no item " << id.toStdString();
    return false;
  }
};

TEST_F(GalleryControllerTest, PagesByCursorUntilTheCursorEnds) {
  // At 60 items a page, 130 items arrive as 60, 60 and 10, so the count goes 60, 120, 130.
  make(130);
  buildAndLoad();
  ASSERT_EQ(count(), 60);
  EXPECT_TRUE(controller_->data()->hasMore);
  run(controller_->loadMore());
  // The cursor holds "+", "/" and "=": it goes out encoded whole.
  EXPECT_EQ(a_->lastTarget(), kTimeline + "?cursor=c%2B%2F60%3D%3D&limit=60");
  EXPECT_EQ(count(), 120);
  run(controller_->loadMore());
  EXPECT_EQ(count(), 130);
  EXPECT_FALSE(controller_->data()->hasMore);
  EXPECT_FALSE(controller_->data()->nextCursor);
  // Nothing is sent once the cursor has ended: the three requests are the build and the two
  // further pages.
  run(controller_->loadMore());
  EXPECT_EQ(a_->pageRequests(), 3);
}

TEST_F(GalleryControllerTest, AnEmptyOrMissingCursorEndsPaging) {
  const std::string item =
      R"({"file":{"id":"x","name":"x.jpg","mime_type":"image/jpeg","updated_at":"2024-03-07T10:00:00Z"}})";
  // The cursor as an empty string, as null, and left out of the reply altogether.
  for (const std::string tail : {R"(,"next_cursor":"")", R"(,"next_cursor":null)", ""}) {
    SCOPED_TRACE(tail);
    // The NAS holds more than a page and the canned reply serves one request only, so a wrongly
    // sent second request would be answered and counted.
    make(100);
    a_->fake.server().setFault("GET", kTimeline, answered(200, R"({"items":[)" + item + "]" + tail + "}"));
    buildAndLoad();
    ASSERT_EQ(count(), 1);
    EXPECT_FALSE(controller_->data()->hasMore);
    run(controller_->loadMore());
    EXPECT_EQ(a_->pageRequests(), 1);
    // Called by hand so that each round starts fresh. The test framework calls it once more after
    // the last round.
    TearDown();
  }
}

// A further page held on the wire while the list starts over is not appended.
struct Overtake {
  // One way to start a newer generation: act runs while the further page is held, and the expected
  // values describe the list it leaves.
  const char* name;
  std::function<void(GalleryControllerTest&)> act;
  QString expectedFirst;
  qsizetype expectedCount;
};

TEST_F(GalleryControllerTest, AFurtherPageOfAnOlderGenerationIsDropped) {
  const Overtake cases[] = {
      {"refresh", [](GalleryControllerTest& t) { t.run(t.controller_->refresh()); }, "a0", 60},
      {"flag change", [](GalleryControllerTest& t) { t.run(t.controller_->setIncludeAll(true)); }, "a0", 60},
      {"NAS switch",
       [](GalleryControllerTest& t) {
         // Client and id change before the build, because the controller asks for both again
         // through its lambdas.
         t.b_ = std::make_unique<Nas>(3, 0, "b", t.timers_);
         t.client_ = t.b_->client;
         t.nasId_ = QStringLiteral("nas-b");
         t.buildAndLoad();
       },
       "b0", 3},
  };
  for (const Overtake& c : cases) {
    SCOPED_TRACE(c.name);
    make(200, 5);
    buildAndLoad();
    a_->fake.server().setFault("GET", kTimeline, heldOnce());
    QCoro::Task<void> more = controller_->loadMore();
    // The fault holds a single request. The further page must have reached the server before act
    // sends its own, or the newer request could be the one held.
    ASSERT_TRUE(a_->fake.server().waitForRequest("GET", kTimeline, 2));
    c.act(*this);
    // Checked before the release as well, so the same count afterwards shows that the late page
    // added nothing. After a refresh, for example, appending it would turn 60 into 120.
    ASSERT_EQ(count(), c.expectedCount);
    a_->fake.server().release("GET", kTimeline);
    run(std::move(more));
    EXPECT_EQ(count(), c.expectedCount);
    EXPECT_EQ(firstId(), c.expectedFirst);
    EXPECT_FALSE(controller_->error());
    TearDown();
  }
}

TEST_F(GalleryControllerTest, NoSecondRequestWhileAPageLoads) {
  make(200);
  buildAndLoad();
  a_->fake.server().setFault("GET", kTimeline, heldOnce());
  QCoro::Task<void> more = controller_->loadMore();
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", kTimeline, 2));
  // Both calls finish while the first page is still held, since its release comes only further
  // down.
  run(controller_->loadMore());
  run(controller_->loadMore());
  EXPECT_EQ(a_->pageRequests(), 2);
  a_->fake.server().release("GET", kTimeline);
  run(std::move(more));
  EXPECT_EQ(count(), 120);
  run(controller_->loadMore());  // the flag is clear again
  EXPECT_EQ(a_->pageRequests(), 3);
}

TEST_F(GalleryControllerTest, AFailedFurtherPageIsTheErrorStateAndRetryLoadsPageOne) {
  make(130);
  buildAndLoad();
  a_->fake.server().setFault("GET", kTimeline, refused(500, "INTERNAL"));
  // The failure goes into the controller's state and is not thrown to whoever awaits the page.
  EXPECT_NO_THROW(run(controller_->loadMore()));
  ASSERT_TRUE(controller_->error());
  // The 60 items loaded before are given up along with the failed page.
  EXPECT_FALSE(controller_->holdsData());
  run(controller_->loadMore());  // nothing while failed
  EXPECT_EQ(a_->pageRequests(), 2);
  run(controller_->refresh());
  // No cursor goes out: the retry begins at page one and does not resume at the page that failed.
  EXPECT_EQ(a_->lastTarget(), kTimeline + "?limit=60");
  EXPECT_FALSE(controller_->error());
  EXPECT_EQ(count(), 60);
  EXPECT_TRUE(controller_->data()->hasMore);
}

TEST_F(GalleryControllerTest, TheFlagLoadsOnlyWhenItDiffersAndARebuildKeepsIt) {
  make(3, 2);
  buildAndLoad();
  EXPECT_EQ(count(), 3);
  // The held flag is false already, so the count stays at the one request of the build.
  run(controller_->setIncludeAll(false));
  EXPECT_EQ(a_->pageRequests(), 1);
  run(controller_->setIncludeAll(true));
  EXPECT_EQ(a_->lastTarget(), kTimeline + "?limit=60&include_all=true");
  // The 3 photos and the 2 hidden ones.
  EXPECT_EQ(count(), 5);
  EXPECT_TRUE(controller_->data()->includeAll);
  run(controller_->setIncludeAll(true));
  EXPECT_EQ(a_->pageRequests(), 2);
  buildAndLoad();  // a NAS change starts with the flag held before
  EXPECT_EQ(a_->lastTarget(), kTimeline + "?limit=60&include_all=true");
  run(controller_->refresh());
  EXPECT_EQ(a_->lastTarget(), kTimeline + "?limit=60&include_all=true");
}

TEST_F(GalleryControllerTest, ARefreshKeepsTheListOnScreenUntilItLands) {
  make(3);
  buildAndLoad();
  int loadingSeen = 0;
  QObject::connect(controller_.get(), &GalleryController::stateChanged, [&] {
    // Counts the signals sent while the controller is loading; zero at the end means the list
    // never gave way to the loading view.
    if (controller_->isLoading()) ++loadingSeen;
  });
  a_->fake.server().setFault("GET", kTimeline, heldOnce());
  QCoro::Task<void> refresh = controller_->refresh();
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", kTimeline, 2));
  EXPECT_TRUE(controller_->holdsData());
  a_->fake.server().release("GET", kTimeline);
  run(std::move(refresh));
  EXPECT_EQ(loadingSeen, 0);
  EXPECT_EQ(count(), 3);
}

TEST_F(GalleryControllerTest, AFirstPageOvertakenByANewerOneIsDropped) {
  make(3, 2);
  buildAndLoad();
  a_->fake.server().setFault("GET", kTimeline, heldOnce());
  QCoro::Task<void> refresh = controller_->refresh();
  // The hold is spent on the refresh, so the request of the flag change below is answered
  // normally.
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", kTimeline, 2));
  run(controller_->setIncludeAll(true));  // a newer generation, answered at once
  ASSERT_EQ(count(), 5);
  a_->fake.server().release("GET", kTimeline);
  run(std::move(refresh));
  // The late page carries the 3 visible photos and the old flag. Applied, it would bring the count
  // down from 5 to 3.
  EXPECT_EQ(count(), 5);
  EXPECT_TRUE(controller_->includeAll());
}

TEST_F(GalleryControllerTest, AFailingBuildRetriesBehindTheLoadingView) {
  make(3);
  // The first two requests are refused and the third is answered, which takes two back-offs.
  a_->fake.server().setFault("GET", kTimeline, refused(503, "UNAVAILABLE", 2));
  controller_->build();
  // The back-off doubles: 200 ms, then 400 ms.
  ASSERT_TRUE(test::waitUntil([&] { return a_->pageRequests() == 1 && timers_.nextDelay() == 200; }));
  EXPECT_TRUE(controller_->isLoading());
  // Loading and error hold together during a back-off. buildAndLoad would therefore return after
  // the first failure, which is why build is called directly here.
  EXPECT_TRUE(controller_->error());
  timers_.advance(200);
  ASSERT_TRUE(test::waitUntil([&] { return a_->pageRequests() == 2 && timers_.nextDelay() == 400; }));
  EXPECT_TRUE(controller_->isLoading());
  timers_.advance(400);
  ASSERT_TRUE(test::waitUntil([&] { return controller_->holdsData(); }));
  EXPECT_EQ(count(), 3);

  // A refresh is not retried: its failure shows at once.
  a_->fake.server().setFault("GET", kTimeline, refused(503, "UNAVAILABLE"));
  run(controller_->refresh());
  EXPECT_TRUE(controller_->error());
  EXPECT_FALSE(controller_->isLoading());
  // Three requests of the build and one of the refresh.
  EXPECT_EQ(a_->pageRequests(), 4);
}

TEST_F(GalleryControllerTest, FavouriteChangesPatchOnlyTheNasShown) {
  make(2);
  buildAndLoad();
  test::expectChangesOfTheNasShownOnly(favourites_, nasId_, [this](const QString& id) { return favourite(id); });
}

TEST_F(GalleryControllerTest, ATogglePostsOnceAndARefusalRestoresTheFlag) {
  make(2);
  buildAndLoad();
  std::vector<FavouriteChange> posts;
  QObject::connect(&favourites_, &FavouriteChangedController::changed,
                   [&posts](const std::shared_ptr<const FavouriteChange>& c) { posts.push_back(*c); });
  a_->fake.server().setFault("PUT", kFavourite, heldOnce());
  QCoro::Task<void> first = controller_->toggleFavourite(QStringLiteral("a0"));
  // The flag has flipped although the NAS has not answered yet.
  EXPECT_TRUE(favourite(QStringLiteral("a0")));
  ASSERT_TRUE(test::waitUntil([&] { return a_->fake.server().requestCount("PUT", kFavourite) >= 1; }));
  run(controller_->toggleFavourite(QStringLiteral("a0")));  // in flight: ignored
  a_->fake.server().release("PUT", kFavourite);
  run(std::move(first));
  EXPECT_EQ(a_->fake.server().requestCount("PUT", kFavourite), 1);
  EXPECT_TRUE(favourite(QStringLiteral("a0")));
  EXPECT_TRUE(fk::mediaItem(a_->fake, "a0")->favourite);
  // Two calls made one post, because the second was ignored while the first was in flight.
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].fileId, QStringLiteral("a0"));
  EXPECT_TRUE(posts[0].favourite);

  a_->fake.server().setFault("PUT", kFavourite, refused(403, "PERMISSION_DENIED"));
  // The refusal reaches the caller, the flag goes back to false, and no change is posted.
  EXPECT_THROW(run(controller_->toggleFavourite(QStringLiteral("a1"))), ApiException);
  EXPECT_FALSE(favourite(QStringLiteral("a1")));
  EXPECT_EQ(posts.size(), 1U);
  // a0 is a favourite by now, so this toggle sends a DELETE instead of a PUT.
  run(controller_->toggleFavourite(QStringLiteral("a0")));  // no longer in flight
  EXPECT_FALSE(favourite(QStringLiteral("a0")));
  EXPECT_EQ(a_->fake.server().requestCount("DELETE", kFavourite), 1);
}

TEST_F(GalleryControllerTest, NotConnectedIsTheErrorStateAfterTheRetries) {
  make(0);
  // With a single retry there is one back-off of 200 ms, after which the failure stands and
  // loading ends.
  controller_ = std::make_unique<GalleryController>(
      test::notConnectedClient, [] { return std::optional<QString>(); }, nullptr, timers_, RetryPolicy{.retries = 1});
  controller_->build();
  ASSERT_TRUE(test::waitUntil([&] { return timers_.nextDelay() == 200; }));
  EXPECT_TRUE(controller_->isLoading());
  timers_.advance(200);
  ASSERT_TRUE(test::waitUntil([&] { return !controller_->isLoading(); }));
  test::expectNotConnected(controller_->error());
}

}  // namespace
}  // namespace lk
