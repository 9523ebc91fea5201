/*
 * Tests the picture cache at two levels. The fixture tests send real loads through a client to a
 * fake NAS and count the requests that reach it, while the plain tests fill a cache through put()
 * and look at eviction alone. An interceptor on the fixture's client keeps a copy of each request,
 * so a test can compare what the cache asked for with what arrived.
 */
#include <gtest/gtest.h>

#include "core/http/http_client.h"
#include "core/theme/auth_image_cache.h"
#include "fakes/fake_nas.h"
#include "fakes/file_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Wraps the wait in a coroutine that runTask can drive. The pointer is taken by value, which keeps
// the Pending alive while suspended; a failure comes out of co_await as an exception, which the
// EXPECT_THROW checks rely on.
QCoro::Task<QByteArray> bytesOf(std::shared_ptr<Pending<QByteArray>> pending) {
  QByteArray bytes = co_await *pending;
  co_return bytes;
}

// Records what the cache sends.
class Recorder final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    seen.push_back(request);
    co_return InterceptorAction::next();
  }
  std::vector<HttpRequest> seen;
};

class AuthImageCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    fk::installFileRoutes(nas_);
    const auto user = nas_.addUser("ada@example.com", "Ada");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    client_->addInterceptor(recorder_);
    // p1 has a whole file and a thumbnail. The empty last field of p2 means it has no thumbnail,
    // which the failure test uses.
    fk::putFile(nas_, "p1", {"whole-1", "image/jpeg", "thumb-1"});
    fk::putFile(nas_, "p2", {"whole-2", "image/jpeg", ""});
  }
  // Runs before the members are destroyed, so the client closes while the fake NAS still exists.
  void TearDown() override { client_->close(); }

  int gets(const std::string& path) { return nas_.server().requestCount("GET", path); }

  fk::FakeNas nas_;
  // Declared before client_, which is given a reference to it, so it is destroyed after that
  // member.
  QtTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // Uses the default bounds; the test with 129 pictures depends on the limit of 128.
  AuthImageCache cache_;
};

TEST_F(AuthImageCacheTest, ConcurrentLoadsOfOneKeyShareOneRequest) {
  const QString path = QStringLiteral("/api/v1/files/p1/thumbnail?size=200");
  const QString key = AuthImageCache::keyOf(QStringLiteral("nas-a"), path, QStringLiteral("1-0-5"));
  EXPECT_EQ(key, QStringLiteral("nas-a|/api/v1/files/p1/thumbnail?size=200#r1-0-5"));
  auto first = cache_.load(client_, path, key);
  auto second = cache_.load(client_, path, key);
  // Compares the pointers: the second caller gets the very same Pending, not a second one with
  // equal bytes.
  EXPECT_EQ(first, second);
  EXPECT_EQ(cache_.inFlight(), 1);
  EXPECT_EQ(test::runTask(bytesOf(first)), QByteArray("thumb-1"));
  EXPECT_EQ(test::runTask(bytesOf(second)), QByteArray("thumb-1"));
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 1);
  EXPECT_EQ(cache_.inFlight(), 0);
  // Now a hit: no request.
  EXPECT_EQ(cache_.peek(key), QByteArray("thumb-1"));
  EXPECT_EQ(test::runTask(bytesOf(cache_.load(client_, path, key))), QByteArray("thumb-1"));
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 1);
}

TEST_F(AuthImageCacheTest, TheRequestIsAPlainDownloadGet) {
  const QString path = QStringLiteral("/api/v1/files/p1/thumbnail?size=400");
  test::runTask(bytesOf(cache_.load(client_, path, path)));
  ASSERT_EQ(recorder_->seen.size(), 1u);
  const HttpRequest& sent = recorder_->seen.front();
  EXPECT_EQ(sent.method, QByteArray("GET"));
  EXPECT_EQ(sent.responseType, ResponseType::bytes);
  EXPECT_EQ(sent.connectTimeoutOption(), 15000);
  EXPECT_EQ(sent.receiveTimeoutMs, 60000);
  EXPECT_TRUE(sent.body.isEmpty());
  // Looks at the server's side too, because requests are grouped there by path without the query,
  // and the size must arrive unchanged.
  const auto onWire = nas_.server().requests("GET", fk::thumbnailPathOf("p1"));
  ASSERT_EQ(onWire.size(), 1u);
  EXPECT_EQ(onWire.front().target, "/api/v1/files/p1/thumbnail?size=400");
}

TEST_F(AuthImageCacheTest, ScopesAndRevisionsAreSeparateEntries) {
  const QString path = QStringLiteral("/api/v1/files/p1/content");
  // One path under four keys: two scopes, two revisions, and the bare path. None may answer for
  // another, so four requests are expected.
  const QString keys[] = {AuthImageCache::keyOf(QStringLiteral("nas-a"), path, QStringLiteral("1")),
                          AuthImageCache::keyOf(QStringLiteral("nas-b"), path, QStringLiteral("1")),
                          AuthImageCache::keyOf(QStringLiteral("nas-a"), path, QStringLiteral("2")),
                          AuthImageCache::keyOf(QString(), path, QString())};
  for (const QString& key : keys) test::runTask(bytesOf(cache_.load(client_, path, key)));
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 4);
  EXPECT_EQ(cache_.size(), 4);
}

TEST_F(AuthImageCacheTest, FailuresReachEveryWaiterAndAreNotRemembered) {
  const QString path = QStringLiteral("/api/v1/files/p2/thumbnail?size=200");  // no thumbnail: 404
  auto first = cache_.load(client_, path, path);
  auto second = cache_.load(client_, path, path);
  EXPECT_THROW(test::runTask(bytesOf(first)), HttpFailure);
  EXPECT_THROW(test::runTask(bytesOf(second)), HttpFailure);
  EXPECT_FALSE(cache_.contains(path));
  EXPECT_EQ(cache_.inFlight(), 0);
  // The first two loads shared one request; this third one has to ask again, which makes the two
  // counted below.
  EXPECT_THROW(test::runTask(bytesOf(cache_.load(client_, path, path))), HttpFailure);
  EXPECT_EQ(gets(fk::thumbnailPathOf("p2")), 2);
}

// 129 pictures of the NAS: the one shown longest ago is asked for again, the one
// shown again just before the last arrived is not.
TEST_F(AuthImageCacheTest, TheHundredTwentyNinthPictureEvictsTheLeastRecentlyShown) {
  // Each i gives its own key, from size=1 to size=129, while the server counts them all under one
  // path.
  auto pathOf = [](int i) { return QStringLiteral("/api/v1/files/p1/thumbnail?size=%1").arg(i + 1); };
  auto show = [&](int i) {
    // Looks in the cache first and loads on a miss; the peek also marks a hit as recently used.
    if (!cache_.peek(pathOf(i))) test::runTask(bytesOf(cache_.load(client_, pathOf(i), pathOf(i))));
  };
  for (int i = 0; i < 128; ++i) show(i);
  ASSERT_EQ(gets(fk::thumbnailPathOf("p1")), 128);
  show(0);  // a hit: now the most recent
  show(128);
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 129);
  EXPECT_EQ(cache_.size(), 128);
  show(0);
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 129);
  // Picture 0 was refreshed before picture 128 arrived, so picture 1 was the oldest and made room
  // for it.
  show(1);  // gone: asked again
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 130);
}

// Accepts any exception, since the error's type is local to the cache's source file.
TEST_F(AuthImageCacheTest, AnEmptyAnswerIsAFailure) {
  fk::putFile(nas_, "empty", {"", "image/png", ""});
  const QString path = QStringLiteral("/api/v1/files/empty/content");
  EXPECT_ANY_THROW(test::runTask(bytesOf(cache_.load(client_, path, path))));
  EXPECT_FALSE(cache_.contains(path));
  EXPECT_EQ(cache_.size(), 0);
}

TEST_F(AuthImageCacheTest, NoClientFailsAtOnce) {
  EXPECT_ANY_THROW(test::runTask(bytesOf(cache_.load(nullptr, QStringLiteral("/x"), QStringLiteral("/x")))));
  // The load fails before its key is registered, so nothing is left in flight.
  EXPECT_EQ(cache_.inFlight(), 0);
}

QString keyN(int i) { return QStringLiteral("k%1").arg(i); }

TEST(AuthImageCacheLruTest, TheLeastRecentlyShownGoesFirstAndAHitProtects) {
  AuthImageCache cache;
  for (int i = 0; i < 128; ++i) cache.put(keyN(i), QByteArray("x"));
  EXPECT_EQ(cache.size(), 128);
  ASSERT_TRUE(cache.peek(keyN(0)));  // shown again: now the most recent
  cache.put(keyN(128), QByteArray("x"));
  EXPECT_EQ(cache.size(), 128);
  EXPECT_TRUE(cache.contains(keyN(0)));
  EXPECT_FALSE(cache.contains(keyN(1)));
  // Exactly one entry went: the other 127 are still there beside the refreshed one.
  for (int i = 2; i <= 128; ++i) EXPECT_TRUE(cache.contains(keyN(i))) << i;
  cache.put(keyN(129), QByteArray("x"));
  // With 1 already gone and 0 refreshed, 2 is now the oldest.
  EXPECT_FALSE(cache.contains(keyN(2)));
  EXPECT_TRUE(cache.contains(keyN(0)));
}

TEST(AuthImageCacheLruTest, ReplacingAnEntryMovesItToTheRecentEnd) {
  AuthImageCache cache(3);
  cache.put(keyN(0), QByteArray("a"));
  cache.put(keyN(1), QByteArray("b"));
  cache.put(keyN(2), QByteArray("c"));
  cache.put(keyN(0), QByteArray("aa"));
  cache.put(keyN(3), QByteArray("d"));
  // Replacing 0 made the order 1, 2, 0, so adding 3 to the full cache pushes out 1.
  EXPECT_FALSE(cache.contains(keyN(1)));
  EXPECT_EQ(cache.peek(keyN(0)), QByteArray("aa"));
  // What remains is "c", "aa" and "d": 1 + 2 + 1 bytes. The replaced "a" no longer counts.
  EXPECT_EQ(cache.bytes(), 4);
}

TEST(AuthImageCacheLruTest, TheByteBudgetDropsTheOldestButNeverTheNewEntry) {
  AuthImageCache cache(128, 100);
  cache.put(keyN(0), QByteArray(40, 'a'));
  cache.put(keyN(1), QByteArray(40, 'b'));
  cache.put(keyN(2), QByteArray(40, 'c'));  // 120 > 100: the oldest goes
  EXPECT_FALSE(cache.contains(keyN(0)));
  EXPECT_EQ(cache.bytes(), 80);
  cache.put(keyN(3), QByteArray(500, 'd'));  // larger than the budget on its own: stays alone
  // The total rises to 580, then falls to 540 and 500 as the two older entries go; eviction stops
  // at the last entry although 500 is still over 100.
  EXPECT_EQ(cache.size(), 1);
  EXPECT_TRUE(cache.contains(keyN(3)));
  EXPECT_EQ(cache.bytes(), 500);
}

}  // namespace
}  // namespace lk
