/*
 * Runs a FavouritesController against a fake NAS and checks paging, reloads, optimistic removal
 * and the handling of changes posted from elsewhere. make() builds the server, a signed-in client
 * and the controller, then waits for the first page, so the list count already stands at one when
 * a test's own steps begin. The concurrent cases hold a reply at the server, act while it is
 * outstanding, release it and then run the pending task to its end. Changes travel through
 * changes_, which the controller both listens to and posts on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/api/api_exception.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/favourites/favourites_controller.h"
#include "features/media/media_test_nas.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// The fake server counts, holds and releases by route pattern, so these carry the placeholder {id}
// rather than a real id.
const std::string kList = "/api/v1/favourites";
const std::string kMark = "/api/v1/favourites/{id}";

using test::heldOnce;

// With hold set the refusal waits for release(), which lets a test look at the list after the
// optimistic change and before the error arrives.
fk::Fault refused(int status, const std::string& code, bool hold = false) {
  fk::Fault f = test::refusedWith(status, code);
  f.hold = hold;
  return f;
}

class FavouritesControllerTest : public ::testing::Test {
public:
  // favourites f0 … of one NAS, and one file that is not a favourite ("plain").
  void make(int favourites) {
    // A new server for each make() starts the request counts and stored items afresh, which the
    // looping refusal test depends on.
    nas_ = std::make_unique<fk::FakeNas>();
    fk::installMediaRoutes(fake());
    const auto owner = fake().addUser("owner@example.test", "Owner", "owner");
    for (int i = 0; i < favourites; ++i)
      fk::putMediaItem(fake(), {.id = "f" + std::to_string(i), .name = "f.jpg", .favourite = true});
    fk::putMediaItem(fake(), {.id = "plain", .name = "p.jpg"});
    client_ = test::nasTestClient(fake().baseUrl(), fake().signIn(owner.id).accessToken, timers_);
    // Client and NAS id are read through lambdas, so a test can set nasId_ after make() and the
    // controller still sees the new value.
    controller_ =
        std::make_unique<FavouritesController>([this] { return client_; }, [this] { return nasId_; }, &changes_);
    controller_->build();
    // Accepts a failure too, so a first load that ends in an error does not sit out the whole
    // wait.
    ASSERT_TRUE(test::waitUntil([&] { return controller_->holdsData() || controller_->failed(); }));
  }
  // Also called by hand at the end of each refusal case, so it must cope with running twice: the
  // null checks cover the second call. Held replies are released first, then the controller goes
  // before the client it uses, and the server last.
  void TearDown() override {
    if (nas_) fake().server().release("*", "*");
    controller_.reset();
    if (client_) client_->close();
    client_.reset();
    nas_.reset();
  }
  fk::FakeNas& fake() const { return *nas_; }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    // An exception that ends the task comes out of this call, which is what EXPECT_THROW around
    // run() relies on.
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // Gives an empty list while there is no data, so a comparison fails plainly instead of
  // dereferencing nothing.
  QStringList ids() const {
    QStringList out;
    if (controller_->data())
      for (const MediaItem& item : controller_->data()->items) out << item.file.id;
    return out;
  }
  int listRequests() const { return fake().server().requestCount("GET", kList); }
  int deletes() const { return fake().server().requestCount("DELETE", kMark); }

  test::VirtualTimerSource timers_;
  std::unique_ptr<fk::FakeNas> nas_;
  // Declared before controller_, which keeps a pointer to it, so it is destroyed after it.
  FavouriteChangedController changes_;
  std::shared_ptr<HttpClient> client_;
  std::optional<QString> nasId_;
  std::unique_ptr<FavouritesController> controller_;
};

// With 70 favourites and pages of 60, the first page holds 60 and the second the last 10. The
// third call finds nothing more and sends no request, so the count stays at 2.
TEST_F(FavouritesControllerTest, PagesUntilTheLastAndThenAsksNoMore) {
  make(70);
  ASSERT_EQ(controller_->itemCount(), 60);
  EXPECT_TRUE(controller_->hasMore());
  EXPECT_FALSE(controller_->data()->includeAll);
  run(controller_->loadMore());
  EXPECT_EQ(controller_->itemCount(), 70);
  EXPECT_FALSE(controller_->hasMore());
  run(controller_->loadMore());
  EXPECT_EQ(listRequests(), 2);
}

TEST_F(FavouritesControllerTest, LoadMoreWhileAPageLoadsSendsNothing) {
  make(130);
  // Set after make(), so the hold catches the request for page two and not the first page.
  fake().server().setFault("GET", kList, heldOnce());
  QCoro::Task<void> more = controller_->loadMore();
  ASSERT_TRUE(fake().server().waitForRequest("GET", kList, 2));
  run(controller_->loadMore());
  EXPECT_EQ(listRequests(), 2);
  fake().server().release("GET", kList);
  run(std::move(more));
  // One further page landed: 60 + 60 = 120 of the 130.
  EXPECT_EQ(controller_->itemCount(), 120);
}

// The hold is used up by loadMore(), so refresh() is answered at once with page one. The held page
// then belongs to a replaced list: appending it would give 120 items instead of 60.
TEST_F(FavouritesControllerTest, ARefreshDuringAHeldFurtherPageDropsTheLatePage) {
  make(130);
  fake().server().setFault("GET", kList, heldOnce());
  QCoro::Task<void> more = controller_->loadMore();
  ASSERT_TRUE(fake().server().waitForRequest("GET", kList, 2));
  run(controller_->refresh());
  fake().server().release("GET", kList);
  run(std::move(more));
  EXPECT_EQ(controller_->itemCount(), 60);
  EXPECT_EQ(ids().value(0), "f0");
  EXPECT_TRUE(controller_->holdsData());
}

TEST_F(FavouritesControllerTest, AFirstPageOfAnOlderGenerationIsDropped) {
  make(2);
  // The late reply is a valid page with an item the NAS does not have, so applying it by mistake
  // would show up as "late" in ids().
  fk::Fault late;
  late.hold = true;
  late.times = 1;
  late.status = 200;
  late.body = R"({"items":[{"file":{"id":"late","name":"l.jpg","mime_type":"image/jpeg",)"
              R"("updated_at":"2024-03-07T10:00:00Z","favourite":true}}]})";
  fake().server().setFault("GET", kList, late);
  QCoro::Task<void> refresh = controller_->refresh();
  ASSERT_TRUE(fake().server().waitForRequest("GET", kList, 2));
  controller_->build();  // a newer generation, answered normally
  ASSERT_TRUE(test::waitUntil([&] { return controller_->holdsData(); }));
  fake().server().release("GET", kList);
  run(std::move(refresh));
  EXPECT_EQ(ids(), QStringList({"f0", "f1"}));
}

// A refresh leaves the three old items on screen while it is held, but one that fails replaces
// them with the error state, which offers no further page.
TEST_F(FavouritesControllerTest, RefreshKeepsTheListUntilItEndsAndAFailureIsTheError) {
  make(3);
  fake().server().setFault("GET", kList, heldOnce());
  QCoro::Task<void> refresh = controller_->refresh();
  ASSERT_TRUE(fake().server().waitForRequest("GET", kList, 2));
  EXPECT_TRUE(controller_->holdsData());
  EXPECT_EQ(controller_->itemCount(), 3);
  fake().server().release("GET", kList);
  run(std::move(refresh));
  fake().server().setFault("GET", kList, refused(500, "INTERNAL"));
  run(controller_->refresh());
  EXPECT_TRUE(controller_->failed());
  EXPECT_FALSE(controller_->hasMore());
}

TEST_F(FavouritesControllerTest, AFailedFurtherPageIsTheErrorState) {
  make(70);
  fake().server().setFault("GET", kList, refused(500, "INTERNAL"));
  // loadMore() turns the refusal into state rather than throwing. The refresh after it starts
  // again from page one, hence 60 items and not 70.
  EXPECT_NO_THROW(run(controller_->loadMore()));
  EXPECT_TRUE(controller_->failed());
  run(controller_->refresh());
  EXPECT_TRUE(controller_->holdsData());
  EXPECT_EQ(controller_->itemCount(), 60);
}

TEST_F(FavouritesControllerTest, UnfavouriteRemovesAtOnceAndPostsTheChangeOnSuccess) {
  make(1);
  nasId_ = QStringLiteral("nas-a");
  std::shared_ptr<const FavouriteChange> posted;
  // Fills posted only when the controller announces the change, so a pointer still null after the
  // release means nothing was posted.
  QObject::connect(&changes_, &FavouriteChangedController::changed,
                   [&posted](std::shared_ptr<const FavouriteChange> c) { posted = std::move(c); });
  fake().server().setFault("DELETE", kMark, heldOnce());
  QCoro::Task<void> removal = controller_->unfavourite(QStringLiteral("f0"));
  ASSERT_TRUE(fake().server().waitForRequest("DELETE", kMark, 1));
  // The empty list shows before the NAS answers; a second press sends nothing.
  EXPECT_TRUE(controller_->holdsData());
  EXPECT_EQ(controller_->itemCount(), 0);
  // The first removal is still in flight, so this call returns without a second DELETE.
  run(controller_->unfavourite(QStringLiteral("f0")));
  EXPECT_EQ(deletes(), 1);
  fake().server().release("DELETE", kMark);
  run(std::move(removal));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->fileId, "f0");
  EXPECT_FALSE(posted->favourite);
  EXPECT_EQ(posted->nasId, std::optional<QString>("nas-a"));
  EXPECT_FALSE(fk::mediaItem(fake(), "f0")->favourite);
}

// A refusal puts the item back where it was, clamped to the list as it is then.
struct Refusal {
  const char* name;
  QString removed;
  // Runs while the request is held.
  std::function<void(FavouritesControllerTest&)> meanwhile;
  // The ids in list order once the refusal has been dealt with.
  QStringList expected;
};

// Three items, one removal refused in each case. f1 leaves index 1 and returns there. f2 leaves
// index 2, but f0 and f1 go meanwhile, so the index is clamped to 0 in the empty list. After a
// reload the NAS has already supplied f1 again, and no second copy is added.
TEST_F(FavouritesControllerTest, ARefusalPutsTheItemBackUnlessItIsBackAlready) {
  const Refusal cases[] = {
      {"at its place", "f1", [](FavouritesControllerTest&) {}, {"f0", "f1", "f2"}},
      {"clamped to a shorter list",
       "f2",
       [](FavouritesControllerTest& t) {
         // No NAS id here matches the unset nasId_, so the controller takes these as changes of
         // its own NAS.
         t.changes_.post({QStringLiteral("f0"), false, std::nullopt});
         t.changes_.post({QStringLiteral("f1"), false, std::nullopt});
       },
       {"f2"}},
      {"already back after a reload",
       "f1",
       [](FavouritesControllerTest& t) { t.run(t.controller_->refresh()); },
       {"f0", "f1", "f2"}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    make(3);
    fake().server().setFault("DELETE", kMark, refused(403, "FORBIDDEN", true));
    QCoro::Task<void> removal = controller_->unfavourite(c.removed);
    ASSERT_TRUE(fake().server().waitForRequest("DELETE", kMark, 1));
    EXPECT_FALSE(ids().contains(c.removed));
    c.meanwhile(*this);
    fake().server().release("DELETE", kMark);
    // The refusal still reaches the caller, in addition to the item being put back.
    EXPECT_THROW(run(std::move(removal)), ApiException);
    EXPECT_EQ(ids(), c.expected);
    TearDown();
  }
}

TEST_F(FavouritesControllerTest, AHeartRefusedFromATileComesBackWithTheSnackBar) {
  make(1);
  NoticeQueue notices(timers_);
  controller_->setNotices(&notices);
  fake().server().setFault("DELETE", kMark, refused(403, "FORBIDDEN", true));
  // Returns no task to await, so the test waits for the notice, which is how a tile's failure is
  // reported.
  controller_->unfavouriteFromTile(QStringLiteral("f0"));
  ASSERT_TRUE(fake().server().waitForRequest("DELETE", kMark, 1));
  EXPECT_EQ(controller_->itemCount(), 0);
  fake().server().release("DELETE", kMark);
  ASSERT_TRUE(test::waitUntil([&] { return notices.showing(); }));
  EXPECT_EQ(notices.message(), QString::fromLatin1(kFavouriteFailedText));
  EXPECT_EQ(ids(), QStringList({"f0"}));
}

TEST_F(FavouritesControllerTest, ChangesOfTheSameNasReloadOrRemoveThoseOfAnotherAreIgnored) {
  make(2);
  nasId_ = QStringLiteral("nas-a");
  // Another NAS: nothing.
  changes_.post({QStringLiteral("f0"), false, QStringLiteral("nas-b")});
  changes_.post({QStringLiteral("plain"), true, QStringLiteral("nas-b")});
  EXPECT_EQ(ids(), QStringList({"f0", "f1"}));
  EXPECT_EQ(listRequests(), 1);
  // Cleared here: the tile goes without a request; one not loaded changes nothing.
  changes_.post({QStringLiteral("f0"), false, QStringLiteral("nas-a")});
  changes_.post({QStringLiteral("zz"), false, QStringLiteral("nas-a")});
  EXPECT_EQ(ids(), QStringList({"f1"}));
  EXPECT_EQ(listRequests(), 1);
  // Set here: page one again.
  fk::putMediaItem(fake(), {.id = "plain", .name = "p.jpg", .favourite = true});
  changes_.post({QStringLiteral("plain"), true, QStringLiteral("nas-a")});
  ASSERT_TRUE(test::waitUntil([&] { return controller_->holdsData() && listRequests() == 2; }));
  // f0 is back because the posted change removed it only from the loaded list; on the fake NAS it
  // was still a favourite when page one was asked for again.
  EXPECT_EQ(ids(), QStringList({"f0", "f1", "plain"}));
}

}  // namespace
}  // namespace lk
