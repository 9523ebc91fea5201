/*
 * Runs the three media repositories against a fake NAS over real requests and checks both sides:
 * what was sent and what came back. SetUp installs the routes, signs in an owner and gives all
 * three repositories one client; each test then drives a coroutine to its end with run() on
 * virtual timers. The query tests compare the raw target, so parameter order and percent-encoding
 * count, while the others look at the fake's stored items, the parsed results or the exception.
 * Faults set on a route replace its normal answer for the failure and empty-body cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "fakes/acl_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/media_repositories.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// A successful answer with no body and a type that is not JSON, which is the case bodyOrEmpty and
// nasJsonBody treat differently.
fk::Fault emptyAnswer() {
  fk::Fault f;
  f.status = 200;
  f.contentType = "text/plain";
  return f;
}

class MediaRepositoriesTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installFileApiRoutes(nas_);
    fk::installMediaRoutes(nas_);
    fk::installAclRoutes(nas_);
    // The users come before the client, because its access token is made from the owner's id. The
    // second user exists only as someone to share an album with.
    const auto owner = nas_.addUser("owner@example.test", "Owner", "owner");
    friend_ = nas_.addUser("friend@example.test", "Friend", "member").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(owner.id).accessToken, timers_);
    media_ = std::make_unique<MediaRepository>(client_);
    meta_ = std::make_unique<MediaMetaRepository>(client_);
    gallery_ = std::make_unique<GalleryRepository>(client_);
  }
  void TearDown() override { client_->close(); }

  // Waits for the task while moving the virtual timers, and hands back its result or rethrows its
  // exception, which the EXPECT_THROW checks rely on.
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // The target (path and query, as sent) of the only request of that route.
  std::string sentTarget(const std::string& method, const std::string& path) {
    // The path is the route's pattern, such as "/api/v1/media/folders/{id}/items", not the path
    // with the real id. With no request the expectation fails and an empty string is returned, so
    // back() is not called on an empty list.
    const auto sent = nas_.server().requests(method, path);
    EXPECT_EQ(sent.size(), 1u) << method << " " << path;
    return sent.empty() ? std::string() : sent.back().target;
  }
  void putItems(int count, const std::string& mime = "image/jpeg") {
    // Ids run from m0 up to count - 1, so putItems(61) ends with m60.
    for (int i = 0; i < count; ++i) fk::putMediaItem(nas_, {.id = "m" + std::to_string(i), .mimeType = mime});
  }

  // Members are destroyed in reverse order, so the repositories and client_ go before the timers
  // and the NAS they work with.
  fk::FakeNas nas_;
  test::VirtualTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  std::string friend_;
  std::unique_ptr<MediaRepository> media_;
  std::unique_ptr<MediaMetaRepository> meta_;
  std::unique_ptr<GalleryRepository> gallery_;
};

TEST_F(MediaRepositoriesTest, QueriesGoInTheirOrderAndOnlyWhenSet) {
  struct Case {
    const char* name;
    // Each lambda awaits its call and drops the result, so calls with different result types fit
    // in one table as Task<void>.
    std::function<QCoro::Task<void>(MediaRepositoriesTest&)> call;
    std::string path;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"list with show-all",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> { co_await t.media_->list(true, 120, MediaClass::photos); },
       "/api/v1/files", "/api/v1/files?scope=all&type=image&limit=60&offset=120&include_all=true"},
      {"list without it",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> { co_await t.media_->list(false, 0, MediaClass::audio); },
       "/api/v1/files", "/api/v1/files?scope=all&type=audio&limit=60&offset=0"},
      {"folders without a class",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> { co_await t.meta_->folders(false); }, "/api/v1/media/folders",
       "/api/v1/media/folders?limit=10"},
      {"folders of videos with show-all",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> { co_await t.meta_->folders(true, MediaClass::videos); },
       "/api/v1/media/folders", "/api/v1/media/folders?type=video&limit=10&include_all=true"},
      {"folder items with everything",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> {
         // This cursor holds characters with a meaning in a query. They must go out as %2B, %2F
         // and %3D, since a bare plus would be read as a space.
         co_await t.meta_->folderItems(QStringLiteral("f1"), QString::fromStdString(fk::mediaCursor(60)), true,
                                       MediaClass::photos);
       },
       "/api/v1/media/folders/{id}/items",
       "/api/v1/media/folders/f1/items?type=image&cursor=c%2B%2F60%3D%3D&limit=60&include_all=true"},
      {"timeline with an empty cursor",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> { co_await t.gallery_->timeline(QString()); },
       "/api/v1/gallery/timeline", "/api/v1/gallery/timeline?limit=60"},
      {"favourites without a cursor",
       [](MediaRepositoriesTest& t) -> QCoro::Task<void> { co_await t.meta_->favourites(); }, "/api/v1/favourites",
       "/api/v1/favourites?limit=60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // sentTarget expects exactly one request for a route, and several cases share one, so the log
    // is emptied before each call.
    nas_.server().clearRequests();
    run(c.call(*this));
    EXPECT_EQ(sentTarget("GET", c.path), c.target);
  }
}

TEST_F(MediaRepositoriesTest, CursorsArriveWholeAndAnEmptyNextCursorEndsPaging) {
  // One more than a page: the first call returns 60 items and a cursor, the second returns only
  // m60 and no cursor.
  putItems(61);
  const GalleryTimelinePage first = run(gallery_->timeline());
  ASSERT_EQ(first.items.size(), 60);
  ASSERT_EQ(first.nextCursor, QString::fromStdString(fk::mediaCursor(60)));
  const GalleryTimelinePage second = run(gallery_->timeline(first.nextCursor));
  ASSERT_EQ(second.items.size(), 1);  // the fake refuses a cursor that lost its "+"
  EXPECT_EQ(second.items[0].file.id, QStringLiteral("m60"));
  EXPECT_FALSE(second.nextCursor);
}

TEST_F(MediaRepositoriesTest, FavouritesSetAndClearOnOnePath) {
  putItems(1);
  run(meta_->setFavourite(QStringLiteral("m0"), true));
  // Reads the fake's own record, so the change is checked where it is stored and not only through
  // another call of the repository.
  EXPECT_TRUE(fk::mediaItem(nas_, "m0")->favourite);
  EXPECT_EQ(run(meta_->favourites()).items.size(), 1);
  run(meta_->setFavourite(QStringLiteral("m0"), false));
  EXPECT_FALSE(fk::mediaItem(nas_, "m0")->favourite);
  const auto put = nas_.server().requests("PUT", "/api/v1/favourites/{id}");
  const auto del = nas_.server().requests("DELETE", "/api/v1/favourites/{id}");
  ASSERT_EQ(put.size(), 1u);
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(put[0].path, "/api/v1/favourites/m0");
  EXPECT_EQ(del[0].path, put[0].path);
  EXPECT_TRUE(put[0].body.empty());
}

// The slash and the question mark must be encoded, or the id would split into two segments and
// start a query. The fake finding the item shows that it decodes back to the same id.
TEST_F(MediaRepositoriesTest, IdsGoAsOneSegment) {
  fk::putMediaItem(nas_, {.id = "a/b?c"});
  run(meta_->setFavourite(QStringLiteral("a/b?c"), true));
  EXPECT_TRUE(fk::mediaItem(nas_, "a/b?c")->favourite);
  EXPECT_EQ(sentTarget("PUT", "/api/v1/favourites/{id}"), "/api/v1/favourites/a%2Fb%3Fc");
  EXPECT_THROW(run(gallery_->deleteAlbum(QStringLiteral(".."))), ApiException);
  // The one request is the PUT above: the ".." id threw before anything was sent.
  EXPECT_EQ(nas_.server().requests().size(), 1u);
}

TEST_F(MediaRepositoriesTest, RepliesWithoutBodies) {
  nas_.server().setFault("GET", "/api/v1/albums", emptyAnswer());
  EXPECT_TRUE(run(gallery_->listAlbums()).isEmpty());
  nas_.server().setFault("GET", "/api/v1/gallery/geo", emptyAnswer());
  EXPECT_TRUE(run(gallery_->geo()).isEmpty());
  nas_.server().setFault("GET", "/api/v1/favourites", emptyAnswer());
  EXPECT_FALSE(run(meta_->favourites()).nextCursor);
  nas_.server().setFault("GET", "/api/v1/files", emptyAnswer());
  // The file list is the exception: without a body it throws JsonFormatError, while the calls
  // above give empty results.
  EXPECT_THROW(run(media_->list(false, 0, MediaClass::photos)), JsonFormatError);
}

TEST_F(MediaRepositoriesTest, ErrorsArriveAsApiException) {
  fk::Fault f;
  f.status = 403;
  f.body = R"({"error_code":"PERMISSION_DENIED","message":"no","request_id":"r1"})";
  nas_.server().setFault("GET", "/api/v1/gallery/memories", f);
  // A try block instead of EXPECT_THROW, because the error code is checked too. ADD_FAILURE covers
  // the case where nothing is thrown, which would otherwise pass unnoticed.
  try {
    run(gallery_->memories());
    ADD_FAILURE() << "memories did not fail";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("PERMISSION_DENIED"));
  }
}

TEST_F(MediaRepositoriesTest, AlbumsKeepTheirState) {
  putItems(3);
  const Album album = run(gallery_->createAlbum(QStringLiteral("Trip")));
  EXPECT_EQ(album.name, QStringLiteral("Trip"));
  EXPECT_EQ(run(gallery_->renameAlbum(album.id, QStringLiteral("Summer"))).name, QStringLiteral("Summer"));
  // Adds m0 and m2 but not m1, then removes m0, so exactly m2 must be left. This shows that the
  // removal takes one item and leaves the rest of the album.
  run(gallery_->addAlbumItems(album.id, {QStringLiteral("m0"), QStringLiteral("m2")}));
  run(gallery_->removeAlbumItem(album.id, QStringLiteral("m0")));
  const QList<AlbumItem> items = run(gallery_->listAlbumItems(album.id));
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].fileId, QStringLiteral("m2"));

  // The album is shared with the second user from SetUp, and the list must then hold that one
  // member. After unsharing it must be empty again, while the album itself is still there to be
  // listed and deleted below.
  run(gallery_->shareAlbum(album.id, QString::fromStdString(friend_)));
  const QList<NasMember> members = run(gallery_->listAlbumShareMembers(album.id));
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].displayName, QStringLiteral("Friend"));
  EXPECT_EQ(members[0].role, QStringLiteral("member"));
  run(gallery_->unshareAlbum(album.id, QString::fromStdString(friend_)));
  EXPECT_TRUE(run(gallery_->listAlbumShareMembers(album.id)).isEmpty());

  ASSERT_EQ(run(gallery_->listAlbums()).size(), 1);
  run(gallery_->deleteAlbum(album.id));
  EXPECT_TRUE(run(gallery_->listAlbums()).isEmpty());
}

// Needs no NAS, since contentUrlFor only builds a URL. The base has a path of its own, which must
// stay in front of "/api/v1", and the slash in the id must appear as %2F.
TEST(MediaRepositoryContentUrlTest, KeepsTheP2pBaseToken) {
  test::VirtualTimerSource timers;
  auto client = HttpClient::create(HttpClientOptions{QUrl(QStringLiteral("http://127.0.0.1:4123/tok3n"))}, timers);
  FileEntry file;
  file.id = QStringLiteral("a/b");
  EXPECT_EQ(MediaRepository(client).contentUrlFor(file).toString(QUrl::FullyEncoded),
            QStringLiteral("http://127.0.0.1:4123/tok3n/api/v1/files/a%2Fb/content"));
}

}  // namespace
}  // namespace lk
