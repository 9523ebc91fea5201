// The album view's logic against the fake NAS that issued the link, on virtual time:
// paging, the generation, sort, crumbs, the picture probe, Download all and the
// viewer's picture fall-backs.

#include <gtest/gtest.h>

#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/album/share_album_controller.h"
#include "features/sharing/sharing_repository.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// Without a parent the item sits in the share's root. The name is the id plus ".jpg", so the ids a
// test picks also settle the name order. The thumbnail flag is set here; a test that needs a
// picture without one clears it afterwards.
fk::FakeSharedFile picture(const std::string& id, const std::string& parent = "", bool web = true) {
  fk::FakeSharedFile f;
  f.id = id;
  f.name = id + ".jpg";
  f.mimeType = "image/jpeg";
  f.content = "jpeg:" + id;
  f.parentId = parent;
  f.thumb = true;
  f.web = web;
  f.viewable = "image";
  return f;
}

fk::FakeSharedFile folder(const std::string& id, const std::string& name) {
  fk::FakeSharedFile f;
  f.id = id;
  f.name = name;
  f.mimeType = "inode/directory";
  f.isDir = true;
  return f;
}

// Each test gets its own fake NAS, virtual clock and client. The album under test lives in album_,
// and a test may call open() several times, on the same link or on a new one. The lists of opened
// addresses and messages and the count of expired passes gather over all albums of a test, so a
// test clears them where it needs a fresh count.
class ShareAlbumControllerTest : public ::testing::Test {
protected:
  // The virtual wall clock is set to the NAS's time before the client is built on it, so both
  // sides start from the same moment. The repository asks for the client through a lambda that
  // reads client_ when called.
  void SetUp() override {
    fk::installPublicShareRoutes(nas_);
    timers_->setWallClock(QDateTime::fromSecsSinceEpoch(nas_.now(), Qt::UTC));
    client_ = HttpClient::create({}, *timers_);
    repository_ = std::make_shared<SharingRepository>([this] { return client_; });
    base_ = QString::fromStdString(nas_.baseUrl());
  }
  // The album goes first, while the client that its source reaches through the repository is still
  // open.
  void TearDown() override {
    album_.reset();
    client_->close();
  }

  // A folder link with these items; permission "download" unless told.
  QString share(std::vector<fk::FakeSharedFile> items, const char* permission = "download") {
    // Each call issues a new link and overwrites token_, which open() reads. So share() must run
    // before open(), and an album opened earlier keeps the link it was given.
    fk::FakePublicShare s;
    s.ownerId = "owner";
    s.fileId = "root";
    s.fileName = "Wedding";
    s.isDir = true;
    s.permission = permission;
    s.items = std::move(items);
    token_ = QString::fromStdString(fk::addPublicShare(nas_, s));
    return token_;
  }
  // Builds the album over the real HTTP source, but does not start it. The new album replaces the
  // one in album_, which is destroyed, so a reference from an earlier call must not be used
  // afterwards.
  ShareAlbumController& open(bool canDownload = true, std::optional<QString> launchBase = std::nullopt,
                             std::optional<QString> pass = std::nullopt) {
    ShareAlbumDeps deps;
    ShareAlbumArgs args{base_, token_, std::move(pass)};
    // Three cases: no launchBase means the NAS's own address, a given one is used as it is, and an
    // empty one means that no launch address exists.
    const std::optional<QString> launch = launchBase ? launchBase : std::optional<QString>(base_);
    const bool noLaunch = launchBase && launchBase->isEmpty();
    deps.source = std::make_shared<HttpShareAlbumSource>(
        repository_, std::move(args), base_, [launch, noLaunch] { return noLaunch ? std::nullopt : launch; });
    deps.timers = timers_;
    // Records the address instead of opening it, fully encoded so that tests can compare it as
    // text.
    deps.urlOpener = [this](QUrl url) -> QCoro::Task<bool> {
      opened_.push_back(url.toString(QUrl::FullyEncoded));
      return answer(true);
    };
    deps.shareName = QStringLiteral("Wedding");
    deps.canDownload = canDownload;
    album_ = std::make_unique<ShareAlbumController>(std::move(deps));
    // The handlers are connected before the caller can call start(), so that reports made during
    // the first load are counted too.
    QObject::connect(album_.get(), &ShareAlbumController::passExpired, [this] { ++expired_; });
    QObject::connect(album_.get(), &ShareAlbumController::shareUnavailable,
                     [this](const QString& message) { gone_.push_back(message); });
    QObject::connect(album_.get(), &ShareAlbumController::message,
                     [this](const QString& text) { messages_.push_back(text); });
    return *album_;
  }
  // A coroutine of its own, so the opener's lambda stays a plain function: the value is copied
  // into the coroutine's frame, and nothing there depends on the lambda's captures.
  static QCoro::Task<bool> answer(bool value) { co_return value; }

  // Needs start() first: loadingFirst() is true from construction, so waiting on an unstarted
  // album would not succeed. A failed load also ends the wait, which is why tests check failed()
  // separately.
  bool idle() {
    return test::waitUntil([&] { return !album_->loadingFirst() && !album_->loadingMore(); });
  }
  // Counts all requests the NAS recorded for this route, whichever album sent them. Probes use the
  // same route and count as well, so tests that reopen albums or probe compare with an earlier
  // size.
  std::vector<fk::HttpRequest> pageRequests() const {
    return nas_.server().requests("GET", "/api/v1/shares/{token}/items");
  }
  std::string itemPath(const char* id, const char* leaf) const {
    return "/api/v1/shares/" + token_.toStdString() + "/items/" + id + "/" + leaf;
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  // The options are filled in a lambda called on the spot, because a default member initialiser
  // has to be a single expression.
  fk::FakeNas nas_{[] {
    fk::FakeNas::Options options;
    options.host = "127.0.73.1";
    return options;
  }()};
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<SharingRepository> repository_;
  QString base_;
  QString token_;
  std::unique_ptr<ShareAlbumController> album_;
  std::vector<QString> opened_;
  std::vector<QString> gone_;
  std::vector<QString> messages_;
  int expired_ = 0;
};

// With 130 pictures and pages of 50, the requests bring 50, 50 and 30 items, so three requests
// reach the end.
TEST_F(ShareAlbumControllerTest, PagesLoadOneAtATimeUntilTheLastWithTheFirstRootRequestUnsorted) {
  std::vector<fk::FakeSharedFile> items;
  // Counting from 1000 keeps all the numbers four digits long, so name order equals number order
  // and p1129 is last. With plain numbers "p99" would sort after "p129".
  for (int i = 0; i < 130; ++i) items.push_back(picture("p" + std::to_string(1000 + i)));
  share(items);
  fk::setAlbumPageSize(nas_, 50);
  ShareAlbumController& album = open();
  // Connected before start(), so the empty list published at the start of the first load is part
  // of the count: 1 + 3 pages = 4.
  int files = 0;
  QObject::connect(&album, &ShareAlbumController::filesChanged, [&files] { ++files; });
  album.start();
  album.start();  // once
  ASSERT_TRUE(idle());
  EXPECT_EQ(album.itemsModel()->count(), 50);
  EXPECT_EQ(album.fileCount(), 50);
  EXPECT_TRUE(album.hasMore());
  EXPECT_TRUE(album.sortBarShown());
  EXPECT_EQ(pageRequests().size(), 1u);
  EXPECT_FALSE(pageRequests()[0].queryValue("sort").has_value());

  // Far from the end: nothing; near it, one request however often it is asked.
  album.maybeLoadMore(900);
  EXPECT_FALSE(album.loadingMore());
  // 399 lies just inside kLoadMoreExtent (400) and starts the request. The next two calls find it
  // in flight and must not add another.
  album.maybeLoadMore(399);
  album.maybeLoadMore(10);
  album.loadNextPage();
  EXPECT_TRUE(album.loadingMore());
  ASSERT_TRUE(idle());
  EXPECT_EQ(pageRequests().size(), 2u);
  // Later requests carry the sort the NAS applied.
  EXPECT_EQ(pageRequests()[1].queryValue("sort"), std::optional<std::string>("name"));
  EXPECT_EQ(pageRequests()[1].queryValue("offset"), std::optional<std::string>("50"));
  album.maybeLoadMore(0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(album.fileCount(), 130);
  EXPECT_FALSE(album.hasMore());
  // The last page named no next offset, so even an extent of 0 asks for nothing.
  album.maybeLoadMore(0);
  EXPECT_EQ(pageRequests().size(), 3u);
  // The first, empty list, then one per applied page.
  EXPECT_EQ(files, 4);
  EXPECT_EQ(album.files().last().id, QStringLiteral("p1129"));
}

TEST_F(ShareAlbumControllerTest, APageOfFoldersAlonePublishesTheListAgain) {
  // By name the pages of two are a and b, then c1 and c2, then d, so the second page holds no file
  // at all.
  share({picture("a"), picture("b"), folder("c1", "c1"), folder("c2", "c2"), picture("d")});
  fk::setAlbumPageSize(nas_, 2);
  ShareAlbumController& album = open();
  album.start();
  ASSERT_TRUE(idle());
  ASSERT_EQ(album.fileCount(), 2);
  // Connected only after the first page, so the count covers the second page alone.
  int files = 0;
  QObject::connect(&album, &ShareAlbumController::filesChanged, [&files] { ++files; });
  // The viewer at the end asks for more; the answer holds only folders.
  album.loadNextPage();
  ASSERT_TRUE(idle());
  ASSERT_EQ(album.itemsModel()->count(), 4);
  EXPECT_EQ(album.fileCount(), 2);
  EXPECT_TRUE(album.hasMore());
  // Published anyway, so the viewer asks again and reaches the next picture.
  EXPECT_EQ(files, 1);
}

TEST_F(ShareAlbumControllerTest, AFailedPageStopsPagingUntilRetry) {
  std::vector<fk::FakeSharedFile> items;
  for (int i = 0; i < 8; ++i) items.push_back(picture("p" + std::to_string(i)));
  share(items);
  fk::setAlbumPageSize(nas_, 5);
  ShareAlbumController& album = open();
  fk::Fault broken;
  // The fault answers a single request and is then spent. That lets retry() succeed, and it is why
  // the same fault is set again before the second page.
  broken.status = 500;
  broken.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{token}/items", broken);
  album.start();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(album.failed());
  EXPECT_EQ(album.itemsModel()->count(), 0);
  album.retry();
  ASSERT_TRUE(idle());
  EXPECT_FALSE(album.failed());
  EXPECT_EQ(album.itemsModel()->count(), 5);

  nas_.server().setFault("GET", "/api/v1/shares/{token}/items", broken);
  album.maybeLoadMore(0);
  ASSERT_TRUE(idle());
  EXPECT_TRUE(album.failed());
  EXPECT_EQ(album.itemsModel()->count(), 5);  // kept
  const size_t asked = pageRequests().size();
  // After a failure, scrolling near the end no longer loads, or a broken NAS would be asked again
  // on each layout. Only an explicit loadNextPage() goes on, from the offset that failed: 5 items
  // kept plus 3 make 8.
  album.maybeLoadMore(0);
  EXPECT_EQ(pageRequests().size(), asked);  // stopped
  album.loadNextPage();                     // the Retry under the grid
  ASSERT_TRUE(idle());
  EXPECT_EQ(album.itemsModel()->count(), 8);
}

TEST_F(ShareAlbumControllerTest, SortFollowsTheNasAndChoosingTheCurrentOneDoesNothing) {
  std::vector<fk::FakeSharedFile> items{picture("a"), picture("b"), picture("c")};
  // Capture order is b (1), c (2), a (3), unlike the name order a, b, c, so the first file shows
  // which sort was applied.
  items[0].capturedAt = "3";
  items[1].capturedAt = "1";
  items[2].capturedAt = "2";
  share(items);
  fk::setAlbumSortRules(nas_, "captured", 1000);
  ShareAlbumController& album = open();
  album.start();
  ASSERT_TRUE(idle());
  EXPECT_EQ(album.effectiveSort(), QStringLiteral("captured"));
  EXPECT_EQ(album.files().first().id, QStringLiteral("b"));
  EXPECT_FALSE(album.sortRefused());
  album.chooseSort(QStringLiteral("captured"));  // what shows already
  EXPECT_FALSE(album.loadingFirst());
  EXPECT_EQ(pageRequests().size(), 1u);

  // A folder too large for dates answers by name: the note shows.
  fk::setAlbumSortRules(nas_, "name", 2);
  // Moves the album to "name" first. Choosing "captured" next is then a real change and not the
  // current sort, which would send nothing.
  album.chooseSort(QStringLiteral("name"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(pageRequests().back().queryValue("sort"), std::optional<std::string>("name"));
  album.chooseSort(QStringLiteral("captured"));
  EXPECT_FALSE(album.sortRefused());  // not while it loads
  ASSERT_TRUE(idle());
  EXPECT_EQ(pageRequests().back().queryValue("sort"), std::optional<std::string>("captured"));
  // The folder has 3 items and the limit is now 2, so the NAS answers by name although "captured"
  // was asked. The effective sort follows the answer, and the difference from the requested one is
  // what counts as refused.
  EXPECT_EQ(album.effectiveSort(), QStringLiteral("name"));
  EXPECT_TRUE(album.sortRefused());
}

// The bar needs something to sort: two pictures, or further pages. Folders do not count towards
// it, so one picture with two folders on a single page leaves it hidden, while the same three
// items cut into pages of 2 show it.
TEST_F(ShareAlbumControllerTest, TheSortBarAndTheEndOfPagingFollowTheFirstPage) {
  struct Case {
    const char* name;
    std::vector<fk::FakeSharedFile> items;
    int64_t pageSize;
    bool bar;
  };
  const std::vector<Case> cases{
      {"one picture and folders", {picture("a"), folder("f1", "A"), folder("f2", "B")}, 50, false},
      {"two pictures", {picture("a"), picture("b")}, 50, true},
      {"one page of many", {picture("a"), folder("f1", "A"), folder("f2", "B")}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    share(c.items);
    fk::setAlbumPageSize(nas_, c.pageSize);
    ShareAlbumController& album = open();
    album.start();
    ASSERT_TRUE(idle());
    EXPECT_EQ(album.sortBarShown(), c.bar);
  }
  // A page without items ends paging, even when it names a next offset.
  share({picture("a")});
  ShareAlbumController& album = open();
  fk::Fault empty;
  empty.status = 200;
  // The body names 50 as the next offset but has no items. If that offset were taken, hasMore()
  // would stay true and each check near the end could ask again without gaining anything.
  empty.body = R"({"folder":{"id":"root","name":"Wedding"},"items":[],"next_offset":50,"sort":"name"})";
  empty.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{token}/items", empty);
  album.start();
  ASSERT_TRUE(idle());
  EXPECT_FALSE(album.failed());
  EXPECT_FALSE(album.hasMore());
}

// The root's first page of two is Ceremony and a, with b still to come. The request for b is the
// one held back while the folder opens.
TEST_F(ShareAlbumControllerTest, FoldersAndCrumbsDropTheParentsPageInFlight) {
  std::vector<fk::FakeSharedFile> items{folder("sub", "Ceremony"), picture("a"), picture("b")};
  for (int i = 0; i < 6; ++i) items.push_back(picture("s" + std::to_string(i), "sub"));
  share(items);
  fk::setAlbumPageSize(nas_, 2);
  ShareAlbumController& album = open();
  std::vector<QVariantList> reported;
  QObject::connect(&album, &ShareAlbumController::crumbsReported,
                   [&](const QVariantList& crumbs) { reported.push_back(crumbs); });
  album.start();
  ASSERT_TRUE(idle());
  ASSERT_EQ(album.itemsModel()->items().first().id, QStringLiteral("sub"));  // "Ceremony" sorts first
  ASSERT_TRUE(album.sortBarShown());

  // The parent's next page is held at the NAS while the folder opens.
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{token}/items", hold);
  album.loadNextPage();
  // The hold applies to one request only. Waiting until the NAS has it makes sure that it catches
  // the root's page and not the folder's first page.
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("GET", "/api/v1/shares/{token}/items") == 1; }));
  EXPECT_EQ(album.tap(0).value(QStringLiteral("action")).toString(), QStringLiteral("folder"));
  // The bar belongs to the root's first page, so it is hidden at once and not kept until the
  // folder's own page arrives.
  EXPECT_FALSE(album.sortBarShown());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].size(), 2);
  EXPECT_EQ(reported[0][1].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Ceremony"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(pageRequests().back().queryValue("parent"), std::optional<std::string>("sub"));
  nas_.server().release("GET", "/api/v1/shares/{token}/items");
  // Three requests in all: the root's two pages and the folder's first.
  ASSERT_TRUE(test::waitUntil([&] { return pageRequests().size() == 3; }));
  // Gives the released answer the chance to reach the album. Without this the check below could
  // pass merely because the late page had not arrived yet.
  test::drainEvents();
  QStringList ids;
  for (const ShareAlbumItem& item : album.itemsModel()->items()) ids.append(item.id);
  EXPECT_EQ(ids, (QStringList{QStringLiteral("s0"), QStringLiteral("s1")}));

  // The last crumb does nothing; an earlier one goes back.
  const size_t asked = pageRequests().size();
  album.goToCrumb(QStringLiteral("sub"));
  album.goToCrumb(QStringLiteral("nowhere"));
  EXPECT_EQ(pageRequests().size(), asked);
  EXPECT_EQ(reported.size(), 1u);
  // A null id stands for the share's root. The trail shrinks to one crumb, is reported again, and
  // the request carries no parent.
  album.goToCrumb(QString());
  ASSERT_TRUE(idle());
  EXPECT_EQ(album.crumbs().size(), 1);
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_FALSE(pageRequests().back().queryValue("parent").has_value());
  EXPECT_EQ(album.itemsModel()->items().first().id, QStringLiteral("sub"));
}

// The tap takes an index into all items but answers with one into the files alone. Zed is item 0
// and no file, so item 1 becomes file 0 and item 2 becomes file 1. A file that cannot be viewed
// still opens the viewer if the link can download.
TEST_F(ShareAlbumControllerTest, TappingAFileOpensTheViewerOrTheNotViewableModal) {
  fk::FakeSharedFile doc;
  doc.id = "doc";
  doc.name = "notes.bin";
  doc.viewable = "none";
  share({picture("a"), doc, folder("f", "Zed")});
  for (const bool canDownload : {true, false}) {
    SCOPED_TRACE(canDownload);
    ShareAlbumController& album = open(canDownload);
    album.start();
    ASSERT_TRUE(idle());
    // Items: a.jpg, notes.bin, Zed... by name ("Zed" < "a.jpg" < "notes.bin").
    ASSERT_EQ(album.itemsModel()->items().at(2).id, QStringLiteral("doc"));
    const QVariantMap outcome = album.tap(2);
    EXPECT_EQ(outcome.value(QStringLiteral("action")).toString(),
              canDownload ? QStringLiteral("viewer") : QStringLiteral("notViewable"));
    if (canDownload) {
      EXPECT_EQ(outcome.value(QStringLiteral("fileIndex")).toInt(), 1);
    }
    EXPECT_EQ(album.tap(1).value(QStringLiteral("fileIndex")).toInt(), 0);
  }
}

TEST_F(ShareAlbumControllerTest, PictureFailuresCauseOneProbeAndItsOutcomesReachTheLandingPage) {
  share({picture("a"), picture("b")});
  ShareAlbumController& album = open();
  album.start();
  ASSERT_TRUE(idle());
  const size_t before = pageRequests().size();
  // Five thumbnails fail together: one probe, 500 ms later.
  for (int i = 0; i < 5; ++i) album.onImageError();
  EXPECT_TRUE(album.probePending());
  timers_->advance(499);
  // Lets a probe that started too early send its request, so the unchanged count at 499 ms means
  // something.
  test::drainEvents();
  EXPECT_EQ(pageRequests().size(), before);
  timers_->advance(1);
  // Both conditions are needed: the NAS can have recorded the request before the album has handled
  // its answer.
  ASSERT_TRUE(test::waitUntil([&] { return pageRequests().size() == before + 1 && !album.probing(); }));
  // A finished probe does not block later ones: a new failure starts the 500 ms wait again. Both
  // probes succeed here, so neither reports anything.
  album.onImageError();
  timers_->advance(500);
  ASSERT_TRUE(test::waitUntil([&] { return pageRequests().size() == before + 2 && !album.probing(); }));
  EXPECT_EQ(expired_, 0);
  EXPECT_TRUE(gone_.empty());

  struct Case {
    const char* name;
    int status;
    const char* code;
    int expired;
    int gone;
  };
  const std::vector<Case> cases{
      {"pass expired", 401, "AUTH_SHARE_TOKEN_INVALID", 1, 0},
      {"password required", 401, "AUTH_PASSWORD_REQUIRED", 1, 0},
      {"removed", 404, "NOT_FOUND_SHARE", 0, 1},
      {"expired", 410, "GONE_EXPIRED", 0, 1},
      {"other", 500, "INTERNAL", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters belong to the fixture and the album is the same for all cases, so each case
    // starts from zero.
    expired_ = 0;
    gone_.clear();
    fk::Fault refusal;
    refusal.status = c.status;
    refusal.body = std::string(R"({"error_code":")") + c.code + R"(","message":"Gone for good"})";
    refusal.times = 1;
    nas_.server().setFault("GET", "/api/v1/shares/{token}/items", refusal);
    const size_t asked = pageRequests().size();
    album.onImageError();
    timers_->advance(500);
    ASSERT_TRUE(test::waitUntil([&] { return pageRequests().size() == asked + 1 && !album.probing(); }));
    // Matters most for the last case, which expects no report: pending events get their turn
    // before the zeros are checked.
    test::drainEvents();
    EXPECT_EQ(expired_, c.expired);
    ASSERT_EQ(static_cast<int>(gone_.size()), c.gone);
    if (c.gone) {
      EXPECT_EQ(gone_[0], QStringLiteral("Gone for good"));
    }
  }
}

// An expired pass or a gone share is reported by its signal and does not set failed(), whereas a
// 403 is an ordinary failure of the grid with no report.
TEST_F(ShareAlbumControllerTest, APageAnsweringAnExpiredPassOrAGoneShareReportsIt) {
  share({picture("a")});
  struct Case {
    int status;
    const char* code;
    int expired;
    int gone;
    bool failed;
  };
  for (const Case& c : std::vector<Case>{{401, "AUTH_SHARE_TOKEN_INVALID", 1, 0, false},
                                         {404, "NOT_FOUND_SHARE", 0, 1, false},
                                         {403, "PERMISSION_DENIED", 0, 0, true}}) {
    SCOPED_TRACE(c.code);
    expired_ = 0;
    gone_.clear();
    fk::Fault refusal;
    refusal.status = c.status;
    refusal.body = std::string(R"({"error_code":")") + c.code + R"(","message":"No"})";
    refusal.times = 1;
    nas_.server().setFault("GET", "/api/v1/shares/{token}/items", refusal);
    // A new album for each case, because start() loads only once per album.
    ShareAlbumController& album = open();
    album.start();
    // Waits for whichever outcome comes first, since a case ends either in a signal or in
    // failed().
    ASSERT_TRUE(test::waitUntil([&] { return expired_ + static_cast<int>(gone_.size()) > 0 || album.failed(); }));
    EXPECT_EQ(expired_, c.expired);
    EXPECT_EQ(static_cast<int>(gone_.size()), c.gone);
    EXPECT_EQ(album.failed(), c.failed);
  }
}

TEST_F(ShareAlbumControllerTest, ALinkThatExpiresWhileShownIsGoneWithTheNasMessage) {
  share({picture("a"), picture("b")});
  {
    fk::SharingState& st = fk::sharingState(nas_);
    // The block releases the lock before the album sends its requests. The link changed is the
    // last in the list, the one share() has just added.
    std::lock_guard lock(st.mutex);
    // Expiry is 60 s after the NAS's present time; the first page loads before it, and the later
    // step of 61 s passes it.
    st.links.back().expiresAt =
        fk::isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(nas_.now() + 60)));
  }
  ShareAlbumController& album = open();
  album.start();
  ASSERT_TRUE(idle());
  ASSERT_EQ(album.fileCount(), 2);
  // The link's expiry passes at the NAS; a failing picture makes the probe find it.
  nas_.advanceClock(61);
  album.onImageError();
  timers_->advance(500);
  ASSERT_TRUE(test::waitUntil([&] { return !gone_.empty(); }));
  EXPECT_EQ(gone_[0], QStringLiteral("This link has expired"));
  EXPECT_EQ(expired_, 0);
}

TEST_F(ShareAlbumControllerTest, DownloadAllChecksWebSizeAndOpensTheArchiveWithThePassLast) {
  share({picture("a"), picture("b")});
  // No launch base: the message, nothing opened.
  ShareAlbumController& none = open(true, QString());
  // The album is not started: Download all works from the link and needs no loaded items. Without
  // a launch address the message is sent within the call, so no wait is needed.
  none.downloadAll(false);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8(ShareAlbumController::kNoLaunchBase));

  messages_.clear();
  ShareAlbumController& album = open(true, std::nullopt, QStringLiteral("sp-1"));
  album.downloadAll(false);
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0].toStdString(),
            (base_ + QStringLiteral("/api/v1/shares/") + token_ + QStringLiteral("/archive?st=sp-1")).toStdString());

  // The web-size check: too many pictures, a failing check, an expired pass, then fits.
  fk::setAlbumWebArchiveLimit(nas_, 1);
  // Two pictures against a limit of 1. The check comes before anything is opened, so the user gets
  // a message and not an archive that fails in the browser.
  album.downloadAll(true);
  ASSERT_TRUE(test::waitUntil([&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0], QString::fromUtf8(ShareAlbumController::kTooManyPictures));
  fk::Fault broken;
  broken.status = 500;
  broken.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{token}/archive", broken);
  album.downloadAll(true);
  ASSERT_TRUE(test::waitUntil([&] { return messages_.size() == 2; }));
  EXPECT_EQ(messages_[1], QString::fromUtf8(ShareAlbumController::kCheckFailed));
  fk::Fault expired;
  expired.status = 401;
  expired.body = R"({"error_code":"AUTH_SHARE_TOKEN_INVALID","message":"Timed out"})";
  expired.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{token}/archive", expired);
  // An expired pass goes to the landing page through passExpired and adds no message, hence still
  // two messages below.
  album.downloadAll(true);
  ASSERT_TRUE(test::waitUntil([&] { return expired_ == 1; }));
  EXPECT_EQ(messages_.size(), 2u);
  fk::setAlbumWebArchiveLimit(nas_, 100);
  album.downloadAll(true);
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 2; }));
  EXPECT_TRUE(opened_[1].endsWith(QStringLiteral("/archive?size=web&st=sp-1")));
  // One address for the originals and one for the web size that fitted; the three refused checks
  // opened nothing.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(ShareAlbumControllerTest, ViewerPicturesFallBackInOrder) {
  // Name order puts "b.jpg" before "bare.jpg", since the dot sorts before letters. The file
  // indexes used below are therefore 0 for a, 1 for b and 2 for bare.
  fk::FakeSharedFile noThumb = picture("bare", "", false);
  noThumb.thumb = false;
  share({picture("a"), picture("b", "", false), noThumb});
  ShareAlbumController& album = open();
  album.start();
  ASSERT_TRUE(idle());
  const QString api = base_ + QStringLiteral("/api/v1/shares/") + token_ + QStringLiteral("/items/");

  // A web copy: 429 once waits 5 s and loads it again; a second failure: the thumbnail.
  std::unique_ptr<ShareViewerPicture> web(album.picture(0, nullptr));
  // The page is cut loose from any parent so that the unique_ptr is its only owner; a parent would
  // delete it a second time.
  web->setParent(nullptr);
  EXPECT_EQ(web->address(), api + QStringLiteral("a/web"));
  EXPECT_FALSE(web->captionShown());
  const QString firstKey = web->loadKey();
  web->failed(429);
  EXPECT_TRUE(web->retryPending());
  web->failed(429);  // ignored while the retry waits
  timers_->advance(4999);
  EXPECT_EQ(web->loadKey(), firstKey);
  timers_->advance(1);
  EXPECT_FALSE(web->retryPending());
  // The address is the same as before, so the key can differ only in its reload part. The view
  // needs that change to load the same address again.
  EXPECT_NE(web->loadKey(), firstKey);
  EXPECT_EQ(web->address(), api + QStringLiteral("a/web"));
  // The wait is granted once per page. This second 429 moves on to the thumbnail, and the caption
  // appears because the position is now 1.
  web->failed(429);
  EXPECT_EQ(web->address(), api + QStringLiteral("a/thumbnail?size=400"));
  EXPECT_TRUE(web->captionShown());
  // Falling back is no reason to probe yet; the probe comes only when no address is left.
  EXPECT_FALSE(album.probePending());
  web->failed(404);  // nothing left
  EXPECT_TRUE(web->givenUp());
  EXPECT_TRUE(album.probePending());
  // Runs the probe to its end, so that the pending probe seen after the full file's failure must
  // be a new one.
  timers_->advance(500);
  ASSERT_TRUE(test::waitUntil([&] { return !album.probePending() && !album.probing(); }));

  // 500 moves to the thumbnail at once.
  std::unique_ptr<ShareViewerPicture> other(album.picture(0, nullptr));
  other->setParent(nullptr);
  other->failed(500);
  EXPECT_EQ(other->address(), api + QStringLiteral("a/thumbnail?size=400"));

  // No web copy on a link that can download: the full file; its failure probes and
  // keeps the placeholder.
  std::unique_ptr<ShareViewerPicture> full(album.picture(1, nullptr));
  full->setParent(nullptr);
  EXPECT_EQ(full->address(), api + QStringLiteral("b/content"));
  full->failed(-1);
  // Unlike the thumbnail's last failure, a failed full file does not count as given up, though it
  // probes all the same.
  EXPECT_FALSE(full->givenUp());
  EXPECT_TRUE(album.probePending());
  timers_->advance(500);
  ASSERT_TRUE(test::waitUntil([&] { return !album.probePending() && !album.probing(); }));

  // A link that cannot download: the 400 px thumbnail with the caption, or nothing.
  ShareAlbumController& viewOnly = open(false);
  // Opening this album destroyed the previous one while its picture pages still exist. They hold
  // it through a QPointer, which becomes null then.
  viewOnly.start();
  ASSERT_TRUE(idle());
  std::unique_ptr<ShareViewerPicture> thumb(viewOnly.picture(1, nullptr));
  thumb->setParent(nullptr);
  EXPECT_EQ(thumb->address(), api + QStringLiteral("b/thumbnail?size=400"));
  // No failure has happened and the position is still 0, so the caption comes from the page having
  // no larger view.
  EXPECT_TRUE(thumb->captionShown());
  std::unique_ptr<ShareViewerPicture> nothing(viewOnly.picture(2, nullptr));
  nothing->setParent(nullptr);
  // With no web copy, no thumbnail and no right to download there is no address to try, so the
  // page gives up at construction, without a call to failed().
  EXPECT_TRUE(nothing->givenUp());
}

TEST_F(ShareAlbumControllerTest, PlayAndDownloadOpenLaunchAddressesOrSayWhyNot) {
  fk::FakeSharedFile clip;
  clip.id = "clip";
  clip.name = "clip.mp4";
  clip.mimeType = "video/mp4";
  clip.viewable = "video";
  share({picture("a"), picture("b", "", false), clip});
  // The launch address differs from the one the album loads from, so the checks show that opened
  // addresses are built on the launch base while pages still come from the NAS.
  ShareAlbumController& album = open(true, QStringLiteral("https://pub.example"));
  album.start();
  ASSERT_TRUE(idle());
  const QString pub = QStringLiteral("https://pub.example/api/v1/shares/") + token_ + QStringLiteral("/items/");
  EXPECT_TRUE(album.downloadOffersWeb(0));
  EXPECT_FALSE(album.downloadOffersWeb(1));
  album.download(0, true);
  album.download(0, false);
  album.download(1, true);  // no web copy: the original
  album.play(2);
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 4; }));
  EXPECT_EQ(opened_[0], pub + QStringLiteral("a/web?dl=1"));
  EXPECT_EQ(opened_[1], pub + QStringLiteral("a/content?dl=1"));
  EXPECT_EQ(opened_[2], pub + QStringLiteral("b/content?dl=1"));
  // Playing opens the content without "dl=1", which only the downloads carry.
  EXPECT_EQ(opened_[3], pub + QStringLiteral("clip/content"));

  ShareAlbumController& none = open(true, QString());
  none.start();
  ASSERT_TRUE(idle());
  none.play(2);
  none.download(0, false);
  // One message each for play and download. The first album sent none, and the four addresses are
  // still the ones it opened.
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(opened_.size(), 4u);
}

}  // namespace
}  // namespace lk
