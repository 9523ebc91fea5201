/*
 * Runs MediaAlbums and its add-photos sheet against two fake NAS servers, with one virtual timer
 * source shared by the fakes, the notices and the code under test. A test starts a flow with a
 * plain call, waits for a signal in one of the small coroutines below, then compares the app's
 * state, the notice shown and the requests the fake received. The wait has to follow the starting
 * call directly, since a signal emitted before it is missed.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <string>

#include "core/utils/shell/notice_queue.h"
#include "features/media/albums/album_test_nas.h"
#include "features/media/albums/media_albums.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kShare = "/api/v1/albums/al/share";

// finished() reports the flows of the whole object, so outcomes with another number are dropped
// and the wait goes on. The 0 of a blank name must not be passed in: nothing is sent for it.
QCoro::Task<bool> untilFinished(MediaAlbums& albums, int request) {
  for (;;) {
    const auto [got, ok, value] = co_await qCoro(&albums, &MediaAlbums::finished);
    if (got == request) co_return ok;
  }
}

QCoro::Task<void> untilRows(MediaAlbums& albums, QString albumId) {
  while (albums.shareRows().rows(albumId).isLoading()) co_await qCoro(&albums, &MediaAlbums::shareRowsChanged);
}

// The waits from here to untilRowsChanged check no state first: they end at the next emission,
// whatever it brought.
QCoro::Task<void> untilChanged(AlbumAddPhotos& sheet) { co_await qCoro(&sheet, &AlbumAddPhotos::changed); }
QCoro::Task<void> untilDone(AlbumAddPhotos& sheet) { co_await qCoro(&sheet, &AlbumAddPhotos::done); }
QCoro::Task<void> untilListChanged(AlbumsController& list) { co_await qCoro(&list, &AlbumsController::stateChanged); }
QCoro::Task<void> untilRowsChanged(MediaAlbums& albums) { co_await qCoro(&albums, &MediaAlbums::shareRowsChanged); }
// A notice already up ends this wait at once, so an older one has to be cleared before the flow
// whose notice is wanted.
QCoro::Task<void> untilNotice(NoticeQueue& notices) {
  while (!notices.showing()) co_await qCoro(&notices, &NoticeQueue::currentChanged);
}

class MediaAlbumsTest : public ::testing::Test {
public:
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  void SetUp() override {
    a_ = std::make_unique<test::AlbumTestNas>(timers_, "Ann");
    b_ = std::make_unique<test::AlbumTestNas>(timers_, "Bea");
    client_ = a_->client;
    MediaAlbumsDeps deps;
    // Read through the fixture on each call, so a test picks another NAS by assigning client_ and
    // nasId_ before its first request.
    deps.client = [this] { return client_; };
    deps.nasId = [this] { return nasId_; };
    deps.favourites = &favourites_;
    deps.notices = &notices_;
    deps.timers = &timers_;
    albums_ = std::make_unique<MediaAlbums>(std::move(deps));
  }
  void TearDown() override {
    // albums_ goes first, while the fake servers and the objects it was given pointers to still
    // exist.
    albums_.reset();
    b_.reset();
    a_.reset();
  }
  // Runs a flow to its finished() and returns whether it succeeded.
  bool finish(int request) { return run(untilFinished(*albums_, request)); }
  QVariantList shareRows(const QString& albumId) {
    run(untilRows(*albums_, albumId));
    return albums_->shareRowsOf(albumId).value(QStringLiteral("rows")).toList();
  }

  test::VirtualTimerSource timers_;
  NoticeQueue notices_{timers_};
  FavouriteChangedController favourites_;
  std::unique_ptr<test::AlbumTestNas> a_;
  std::unique_ptr<test::AlbumTestNas> b_;
  std::shared_ptr<HttpClient> client_;
  std::optional<QString> nasId_;
  std::unique_ptr<MediaAlbums> albums_;
  QObject screen_;
};

TEST_F(MediaAlbumsTest, DialogsSendTrimmedNamesAndShowTheirFailures) {
  albums_->list();
  // Both names trim to nothing, so there is no finished() to wait for; the size of 1 further down
  // shows that they created no album.
  EXPECT_EQ(albums_->create(QStringLiteral("   "), &screen_), 0);
  EXPECT_EQ(albums_->rename(QStringLiteral("x"), QStringLiteral(" \t"), &screen_), 0);

  EXPECT_TRUE(finish(albums_->create(QStringLiteral("  Trip "), &screen_)));
  ASSERT_EQ(fk::albumsOf(a_->fake).size(), 1u);
  const std::string id = fk::albumsOf(a_->fake)[0].id;
  EXPECT_EQ(fk::albumsOf(a_->fake)[0].name, "Trip");
  // Read without waiting for a list signal: a create has its album in the list by the time it
  // reports.
  EXPECT_EQ(albums_->list()->data()->own.size(), 1);

  struct Case {
    const char* method;
    std::string path;
    std::function<int()> start;
    const char* text;
  };
  const Case cases[] = {
      {"POST", "/api/v1/albums", [&] { return albums_->create(QStringLiteral("Again"), &screen_); },
       "Could not create album"},
      {"PUT", "/api/v1/albums/" + id,
       [&] { return albums_->rename(QString::fromStdString(id), QStringLiteral("New"), &screen_); },
       "Could not rename album"},
      {"DELETE", "/api/v1/albums/" + id, [&] { return albums_->remove(QString::fromStdString(id), &screen_); },
       "Could not delete album"},
  };
  for (const Case& c : cases) {
    notices_.showText(QStringLiteral("older"));
    // The fault is spent by this one request: the same PUT and DELETE paths succeed after the
    // loop.
    a_->fake.server().setFault(c.method, c.path, test::refusal(500, "INTERNAL", 1));
    EXPECT_FALSE(finish(c.start())) << c.text;
    EXPECT_EQ(notices_.message(), c.text);
    notices_.clearAll();
  }
  EXPECT_EQ(fk::albumsOf(a_->fake)[0].name, "Trip");

  // A rename reloads the list; a delete too.
  EXPECT_TRUE(finish(albums_->rename(QString::fromStdString(id), QStringLiteral("New"), &screen_)));
  // finished() comes before the reloaded list, so the new name is there after one more list
  // change.
  run(untilListChanged(*albums_->list()));
  EXPECT_EQ(albums_->list()->data()->own.value(0).name, "New");
  EXPECT_TRUE(finish(albums_->remove(QString::fromStdString(id), &screen_)));
  run(untilListChanged(*albums_->list()));
  EXPECT_TRUE(albums_->list()->data()->isEmpty());
}

TEST_F(MediaAlbumsTest, ShareAndUnshareGoToTheChosenNasAndReloadTheRows) {
  fk::putAlbum(b_->fake, {"al", b_->userId, "Album"});
  client_ = b_->client;
  nasId_ = QStringLiteral("nas-b");
  QVariantList rows = shareRows(QStringLiteral("al"));
  ASSERT_EQ(rows.size(), 1);
  const QString uid = rows[0].toMap().value("uid").toString();
  EXPECT_EQ(uid.toStdString(), b_->otherId);
  EXPECT_FALSE(rows[0].toMap().value("shared").toBool());

  albums_->share(QStringLiteral("al"), uid, QStringLiteral("Bea"), &screen_);
  // Without this wait the old rows, which are not loading, would satisfy shareRows() and be read
  // before the reload.
  run(untilRowsChanged(*albums_));
  rows = shareRows(QStringLiteral("al"));
  EXPECT_TRUE(rows[0].toMap().value("shared").toBool());
  const auto posts = b_->fake.server().requests("POST", kShare);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posts[0].body), nlohmann::json({{"member_id", b_->otherId}}));
  EXPECT_EQ(notices_.message(), "Shared with Bea");

  albums_->unshare(QStringLiteral("al"), uid, QStringLiteral("Bea"), &screen_);
  run(untilRowsChanged(*albums_));
  rows = shareRows(QStringLiteral("al"));
  EXPECT_FALSE(rows[0].toMap().value("shared").toBool());
  EXPECT_EQ(notices_.message(), "Unshared with Bea");
  // Three loads: the first, one after the share and one after the unshare.
  EXPECT_EQ(b_->fake.server().requestCount("GET", kShare), 3);
  // Opened again: the rows as loaded, nothing sent.
  shareRows(QStringLiteral("al"));
  EXPECT_EQ(b_->fake.server().requestCount("GET", kShare), 3);
  EXPECT_EQ(a_->fake.server().requests().size(), 0u);

  // The notice of the unshare that worked may still be up and would end untilNotice() before the
  // failure arrives.
  notices_.clearAll();
  b_->fake.server().setFault("DELETE", kShare + "/" + b_->otherId, test::refusal(500, "INTERNAL", 1));
  albums_->unshare(QStringLiteral("al"), uid, QStringLiteral("Bea"), &screen_);
  run(untilNotice(notices_));
  EXPECT_EQ(notices_.message(), "Could not unshare with Bea");
}

TEST_F(MediaAlbumsTest, AShareWhoseSheetWentChangesNothing) {
  fk::putAlbum(a_->fake, {"al", a_->userId, "Album"});
  shareRows(QStringLiteral("al"));
  auto sheet = std::make_unique<QObject>();
  a_->fake.server().setFault("POST", kShare, test::heldOnce());
  albums_->share(QStringLiteral("al"), QString::fromStdString(a_->otherId), QStringLiteral("Ann"), sheet.get());
  ASSERT_TRUE(test::waitUntil([&] { return a_->fake.server().requestCount("POST", kShare) == 1; }));
  sheet.reset();
  a_->fake.server().release("POST", kShare);
  // The flow has ended by here, so the checks for a missing notice and a missing reload are not
  // made too early.
  ASSERT_TRUE(test::waitUntil([&] { return albums_->runningFlows() == 0; }));
  // The server did carry out the share; closing the sheet silences the app's side, with no notice
  // and no second load of the rows.
  EXPECT_EQ(fk::albumsOf(a_->fake)[0].sharedWith.size(), 1u);
  EXPECT_FALSE(notices_.showing());
  EXPECT_EQ(a_->fake.server().requestCount("GET", kShare), 1);
}

TEST_F(MediaAlbumsTest, TheAddSheetPicksInOrderAndAddsOnlyWithASelection) {
  a_->putPhotos(70);
  fk::putAlbum(a_->fake, {"al", a_->userId, "Album", {"m1"}});
  QObject sheetOwner;
  AlbumAddPhotos* sheet = albums_->addPhotos(QStringLiteral("al"), &sheetOwner);
  // addPhotos() has started the first page itself; no load() is needed here.
  run(untilChanged(*sheet));
  ASSERT_TRUE(sheet->hasCandidates());
  EXPECT_EQ(sheet->candidates().size(), 60);
  // Items already in the album are candidates too.
  EXPECT_EQ(sheet->candidates()[1].file.id, "m1");
  EXPECT_FALSE(sheet->canAdd());
  const auto first = a_->fake.server().requests("GET", "/api/v1/gallery/timeline");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].target.find("include_all"), std::string::npos);

  sheet->loadMore();
  sheet->loadMore();  // one page at a time
  run(untilChanged(*sheet));
  EXPECT_EQ(sheet->candidates().size(), 70);
  EXPECT_FALSE(sheet->hasMore());
  EXPECT_EQ(a_->fake.server().requestCount("GET", "/api/v1/gallery/timeline"), 2);

  sheet->toggle(QStringLiteral("m5"));
  sheet->toggle(QStringLiteral("m2"));
  sheet->toggle(QStringLiteral("m9"));
  // The second toggle of m2 takes it out: m5, m2, m9 becomes m5, m9, still in the order of
  // picking.
  sheet->toggle(QStringLiteral("m2"));
  EXPECT_EQ(sheet->selection(), (QStringList{"m5", "m9"}));
  EXPECT_TRUE(sheet->canAdd());

  a_->fake.server().setFault("POST", "/api/v1/albums/al/items", test::refusal(500, "INTERNAL", 1));
  sheet->add();
  // add() sets this before it returns, while the request is still open, and that blocks a second
  // add.
  EXPECT_TRUE(sheet->adding());
  EXPECT_FALSE(sheet->canAdd());
  run(untilNotice(notices_));
  EXPECT_EQ(notices_.message(), "Could not add photos");
  EXPECT_FALSE(sheet->adding());
  EXPECT_EQ(sheet->selection(), (QStringList{"m5", "m9"}));

  sheet->add();
  run(untilDone(*sheet));
  const auto posts = a_->fake.server().requests("POST", "/api/v1/albums/al/items");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(posts[1].body)["file_ids"], nlohmann::json::array({"m5", "m9"}));
  EXPECT_EQ(albums_->itemsController(QStringLiteral("al")).data()->size(), 3);
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

TEST_F(MediaAlbumsTest, TheAddSheetKeepsItsCandidatesOnAFailedPageAndDropsLateResults) {
  a_->putPhotos(70);
  fk::putAlbum(a_->fake, {"al", a_->userId, "Album"});
  auto owner = std::make_unique<QObject>();
  AlbumAddPhotos* sheet = albums_->addPhotos(QStringLiteral("al"), owner.get());
  run(untilChanged(*sheet));
  ASSERT_EQ(sheet->candidates().size(), 60);

  // A failed further page shows the error; Retry loads the first page again while the
  // candidates stay.
  a_->fake.server().setFault("GET", "/api/v1/gallery/timeline", test::refusal(500, "INTERNAL", 1));
  sheet->loadMore();
  run(untilChanged(*sheet));
  EXPECT_TRUE(sheet->failed());
  sheet->load();
  EXPECT_FALSE(sheet->failed());
  EXPECT_EQ(sheet->candidates().size(), 60);
  run(untilChanged(*sheet));
  // The retried page replaces the candidates; appending it would give 120.
  EXPECT_EQ(sheet->candidates().size(), 60);
  EXPECT_TRUE(sheet->hasMore());

  // The sheet closes while a page is on the way: nothing more happens.
  a_->fake.server().setFault("GET", "/api/v1/gallery/timeline", test::heldOnce());
  sheet->loadMore();
  // The fourth request, after the first page, the refused page and the retry; the sheet may close
  // once it has arrived.
  ASSERT_TRUE(test::waitUntil([&] { return a_->fake.server().requestCount("GET", "/api/v1/gallery/timeline") == 4; }));
  // The sheet is a child of owner and goes with it, so the pointer must not be used from here on.
  owner.reset();
  a_->fake.server().release("GET", "/api/v1/gallery/timeline");
  ASSERT_TRUE(test::waitUntil([&] { return fk::activeExchanges().load() == 0; }));
  // Lets events queued by the released answer run; one that still reached the sheet would touch a
  // deleted object.
  test::drainEvents();
}

}  // namespace
}  // namespace lk
