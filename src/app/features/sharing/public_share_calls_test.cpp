/*
 * Checks the calls a visitor makes on a public share link, sent through the signed-in client of
 * one fake NAS to a second one where the link lives. The fixture signs in at home_, puts a
 * password-protected album on other_ and builds the client with an offline switch and a sign-out
 * counter. The tests then look at the last request other_ received, for its exact target, headers
 * and body, and at home_ having received none. An unlock gives a pass, and the later album calls
 * carry it in the query as st.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/http/http_failure.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/sharing_repository.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

fk::FakeNas::Options otherOrigin() {
  fk::FakeNas::Options options;
  options.host = "127.0.77.1";  // a link's own NAS, on an address of its own
  return options;
}

// The public calls over the active NAS's real client (offline guard, authentication
// over a signed-in store), to a second NAS that is the link's origin.
class PublicShareCallsTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installPublicShareRoutes(other_);
    const std::string me = home_.addUser("me@example.test", "Me", "owner").id;
    const fk::TokenPair pair = home_.signIn(me);
    // The tokens are stored under the active NAS's device id, so the client does have credentials
    // it could send; without them a missing Authorization header would prove nothing.
    test::runTask(tokens_->setActive(QString::fromStdString(home_.deviceId())));
    test::runTask(tokens_->save(QString::fromStdString(home_.deviceId()), QString::fromStdString(pair.accessToken),
                                QString::fromStdString(pair.refreshToken)));
    MainNasDioConfig config;
    config.activeUrl = QUrl(QString::fromStdString(home_.baseUrl()));
    config.localNasUrl = config.activeUrl;
    // Both callbacks capture the fixture, so a test can switch offline_ after the client is built
    // and read signOuts_ at any time.
    config.isOffline = [this] { return offline_; };
    config.tokenStore = std::make_shared<ActiveNasTokenStore>(tokens_);
    config.onAuthFailure = [this] { ++signOuts_; };
    client_ = buildMainNasDio(config, timers_);

    fk::FakePublicShare album;
    album.ownerId = "owner";
    album.fileId = "root";
    album.fileName = "Wedding";
    album.isDir = true;
    album.password = "secret";
    // The names go in unsorted, so the order of the pages shows the sorting of the NAS and not
    // that of insertion.
    for (const char* name : {"c.jpg", "a.jpg", "b.jpg"})
      album.items.push_back({std::string("id-") + name, name, "image/jpeg", "bytes", false, "", true, true, "image"});
    token_ = QString::fromStdString(fk::addPublicShare(other_, album));
    // Three pictures at two a page give one full page and a last page with a single item.
    fk::setAlbumPageSize(other_, 2);
    base_ = QString::fromStdString(other_.baseUrl());
  }
  void TearDown() override { client_->close(); }

  // Returns a copy, which stays valid when later requests arrive. At least one request must have
  // reached other_ before, as back() needs a list that is not empty.
  fk::HttpRequest lastAtOther() { return other_.server().requests().back(); }

  test::VirtualTimerSource timers_;
  fk::FakeNas home_;
  fk::FakeNas other_{otherOrigin()};
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  std::shared_ptr<HttpClient> client_;
  bool offline_ = false;
  int signOuts_ = 0;
  QString token_;
  QString base_;
  // Built before SetUp() makes the client; the callback reads client_ at the time of a call, so it
  // finds the finished one.
  SharingRepository repo_{[this] { return client_; }};
};

TEST_F(PublicShareCallsTest, GoWithoutCredentialsEvenWhileTheActiveNasIsOffline) {
  // Set before the first call, so an offline guard that covered public calls would stop this one
  // before it reached other_.
  offline_ = true;
  const ShareLandingMeta meta = test::runTask(repo_.getPublicShareMeta(token_, base_));
  EXPECT_TRUE(meta.requiresPassword);
  EXPECT_TRUE(meta.isDir);
  EXPECT_EQ(meta.viewable, QStringLiteral("album"));
  const fk::HttpRequest seen = lastAtOther();
  EXPECT_FALSE(seen.hasHeader("Authorization"));
  EXPECT_FALSE(seen.hasHeader("X-Request-ID"));
  EXPECT_EQ(home_.server().requests().size(), 0u);
}

TEST_F(PublicShareCallsTest, UnlockHandsOutAPassThatOpensTheAlbumPages) {
  try {
    test::runTask(repo_.unlockPublicShare(token_, QStringLiteral("wrong"), base_));
    // Reached when nothing was thrown; without it a wrong password that was accepted would pass
    // unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("PERMISSION_SHARE_PASSWORD_WRONG"));  // the NAS's own code
  }
  const ShareLandingMeta unlocked = test::runTask(repo_.unlockPublicShare(token_, QStringLiteral("secret"), base_));
  ASSERT_TRUE(unlocked.shareToken);
  EXPECT_TRUE(unlocked.shareTokenExpiresAt);
  EXPECT_EQ(lastAtOther().body, R"({"password":"secret"})");

  // The parent and the sort order are nullopt, so neither appears in the target. Sorted by name
  // the first two are a.jpg and b.jpg, and the next offset is 0 + 2 = 2.
  const ShareAlbumPage first =
      test::runTask(repo_.getAlbumPage(base_, 0, std::nullopt, unlocked.shareToken, std::nullopt, token_));
  ASSERT_EQ(first.items.size(), 2);
  EXPECT_EQ(first.items[0].name, QStringLiteral("a.jpg"));
  EXPECT_EQ(first.nextOffset, 2);
  EXPECT_EQ(lastAtOther().target,
            "/api/v1/shares/" + token_.toStdString() + "/items?offset=0&st=" + unlocked.shareToken->toStdString());
  // An empty parent is not the same as none: it is sent as \"parent=\". With \"-name\" the order
  // is c, b, a, so offset 2 leaves a.jpg as the last item and there is no next offset.
  const ShareAlbumPage last =
      test::runTask(repo_.getAlbumPage(base_, 2, QString(), unlocked.shareToken, QStringLiteral("-name"), token_));
  EXPECT_EQ(lastAtOther().target, "/api/v1/shares/" + token_.toStdString() +
                                      "/items?parent=&offset=2&sort=-name&st=" + unlocked.shareToken->toStdString());
  ASSERT_EQ(last.items.size(), 1);
  EXPECT_EQ(last.items[0].name, QStringLiteral("a.jpg"));
  EXPECT_FALSE(last.nextOffset);
  EXPECT_EQ(last.sort, QStringLiteral("-name"));

  // The archive is asked for with check=1, and the target has to carry the pass just as the pages
  // do.
  const ShareAlbumWebArchiveCheck check =
      test::runTask(repo_.checkAlbumWebArchive(base_, std::nullopt, unlocked.shareToken, token_));
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(lastAtOther().target, "/api/v1/shares/" + token_.toStdString() +
                                      "/archive?size=web&check=1&st=" + unlocked.shareToken->toStdString());

  // The pass lives as long as the link says (an hour here), then the pages refuse it.
  other_.advanceClock(3601);
  // The clock of the fake stands at 3601 seconds past the unlock, one more than the hour of 3600,
  // so the pass that worked above must now be refused with the type that tells the caller to
  // unlock again.
  EXPECT_THROW(test::runTask(repo_.getAlbumPage(base_, 0, std::nullopt, unlocked.shareToken, std::nullopt, token_)),
               ShareAlbumPassExpired);
}

TEST_F(PublicShareCallsTest, AMissingOrUnknownPassIsPassExpiredWithoutARenewal) {
  // An empty pass is left out of the query altogether, as the target below shows.
  EXPECT_THROW(test::runTask(repo_.getAlbumPage(base_, 0, std::nullopt, QString(), std::nullopt, token_)),
               ShareAlbumPassExpired);
  EXPECT_EQ(lastAtOther().target, "/api/v1/shares/" + token_.toStdString() + "/items?offset=0");
  // The pass goes as one query component: a blank, "&" and "+" stay inside it.
  EXPECT_THROW(test::runTask(repo_.checkAlbumWebArchive(base_, std::nullopt, QStringLiteral("a b&c+d"), token_)),
               ShareAlbumPassExpired);
  EXPECT_EQ(lastAtOther().target,
            "/api/v1/shares/" + token_.toStdString() + "/archive?size=web&check=1&st=a%20b%26c%2Bd");
  // The NAS decodes the component back to the very pass that was given; a bare \"&\" would have
  // cut it off after \"a b\".
  EXPECT_EQ(lastAtOther().queryValue("st"), "a b&c+d");
  // Both were 401s: nothing went to the active NAS, no renewal, no sign-out.
  EXPECT_EQ(home_.server().requests().size(), 0u);
  // A 401 from the link's NAS says nothing about the user's own session, so it must not count as a
  // failed sign-in.
  EXPECT_EQ(signOuts_, 0);
  // Other codes stay ApiException; meta converts nothing.
  try {
    // An unknown link is a different failure from a missing pass and must keep its own code, or
    // the caller would ask for a password that cannot help.
    test::runTask(repo_.getAlbumPage(base_, 0, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("nope")));
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("NOT_FOUND_SHARE"));
  }
  // A hostile token stays one segment.
  EXPECT_THROW(test::runTask(repo_.getPublicShareMeta(QStringLiteral("a/b?c"), base_)), ApiException);
  // The slash and the question mark are escaped; left bare they would add a path segment and start
  // a query.
  EXPECT_EQ(lastAtOther().path, "/api/v1/shares/a%2Fb%3Fc");
}

// What the album view and the file viewer read of the fake: ranged content, web
// copies, thumbnails and the logo, all behind the pass.
TEST_F(PublicShareCallsTest, TheFakeServesContentByRangeBehindThePass) {
  const ShareLandingMeta unlocked = test::runTask(repo_.unlockPublicShare(token_, QStringLiteral("secret"), base_));
  const QString items = base_ + QStringLiteral("/api/v1/shares/") + token_ + QStringLiteral("/items/id-a.jpg");
  // Goes to the client directly, without the repository, so each request has to carry the pass and
  // the option that keeps the user's credentials out.
  const auto get = [&](const QString& url, QByteArray range = {}) {
    HttpRequest request = HttpRequest::get(url);
    request.query.append({QStringLiteral("st"), *unlocked.shareToken});
    request.extra.insert(QLatin1String(kNoAuthOption), true);
    request.responseType = ResponseType::bytes;
    if (!range.isEmpty()) request.headers.set("Range", range);
    return test::runTask(client_->fetch(std::move(request)));
  };
  // Both ends of a range count and start at zero: positions 1 to 2 of \"bytes\" are \"yt\", and a
  // partial answer has the status 206.
  const HttpResponse part = get(items + QStringLiteral("/content"), "bytes=1-2");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, QByteArray("yt"));
  EXPECT_EQ(get(items + QStringLiteral("/web")).body, QByteArray("web:bytes"));
  // This address already has a query, so the pass has to be added to it rather than replace the
  // size.
  EXPECT_EQ(get(items + QStringLiteral("/thumbnail?size=400")).body, QByteArray("thumb:400:id-a.jpg"));
  HttpRequest logo =
      HttpRequest::get(base_ + QStringLiteral("/api/v1/shares/") + token_ + QStringLiteral("/branding/logo"));
  logo.extra.insert(QLatin1String(kNoAuthOption), true);
  EXPECT_THROW(test::runTask(client_->fetch(std::move(logo))), HttpFailure);  // no logo set
  HttpRequest noPass = HttpRequest::get(items + QStringLiteral("/content"));
  noPass.extra.insert(QLatin1String(kNoAuthOption), true);
  try {
    test::runTask(client_->fetch(std::move(noPass)));
    ADD_FAILURE() << "no failure";
  } catch (const HttpFailure& failure) {
    // The client reports the bare 401 as HttpFailure; turning it into ShareAlbumPassExpired is
    // left to the repository, which is not used here.
    EXPECT_EQ(failure.status(), 401);
  }
}

}  // namespace
}  // namespace lk
