/*
 * Checks the version and feed parsing with tables, then the whole provider against a fake cloud.
 * In the provider tests the feed's answer is prepared first, because make() builds a provider that
 * starts its check at once; done() then pumps events until loading ends, and feedReads() shows
 * whether a request went out at all. The clients run on a virtual timer source, so the feed's time
 * limit passes only when a test advances it. One test reaches the provider through UpdateModule
 * instead, to see that the check is not repeated.
 */
#include "features/update/apk_update.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_cloud.h"
#include "fakes/release_feed_routes.h"
#include "features/update/update_module.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

TEST(ApkUpdateVersions, IsNewerVersionComparesThreeNumbers) {
  struct Case {
    const char* latest;
    const char* running;
    bool newer;
  };
  // Each false row is either a pair in which the first is not later or one in which a side has no
  // readable version. Compared as text, "2.0.0" would come after "10.0.0" and "1.0.10" before
  // "1.0.9", so those two rows fail if the numbers are ever compared as strings.
  const Case cases[] = {
      {"v1.0.7", "1.0.6", true},
      {"1.0.7", "v1.0.6", true},
      {"v1.0.6", "1.0.6", false},
      {"1.0.5", "1.0.6", false},
      {"1.1.0-beta.2", "1.0.6", true},  // the suffix is ignored
      {"1.0.6-beta.9", "1.0.6", false},
      {"1.1", "1.0.6", false},    // two numbers: no version
      {"1.0.10", "1.0.9", true},  // numbers, not texts
      {"2.0.0", "10.0.0", false},
      {"1.0.18446744073709551615", "1.0.6", true},   // the largest that fits 64 bits
      {"1.0.99999999999999999999", "1.0.6", false},  // 20 digits past 64 bits
      {"1.0.6", "1.0.99999999999999999999", false},
      {"V1.0.7", "1.0.6", false},
      {"vv1.0.7", "1.0.6", false},
      {" 1.0.7", "1.0.6", false},
      {"release 1.0.7", "1.0.6", false},
      {"1..0.7", "1.0.6", false},
      {"1.0.\u0667", "1.0.6", false},  // a digit, but not an ASCII one
      {"1.0.7", "", false},
      {"", "1.0.6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.latest) + " vs " + c.running);
    EXPECT_EQ(isNewerVersion(QString::fromUtf8(c.latest), QString::fromUtf8(c.running)), c.newer);
  }
}

TEST(ApkUpdateVersions, FeedAnswerGivesTheTagOrNone) {
  struct Case {
    int status;
    const char* body;
    std::optional<const char*> tag;  // none: no tag
    bool throws;
  };
  // The 404 row has a well-formed tag and the 500 row has HTML, yet neither throws nor gives a
  // tag, because the status is looked at before the body. An empty body with status 200 is not
  // JSON, so it throws as the HTML page does.
  const Case cases[] = {
      {200, R"({"tag_name":"v1.0.7","name":"x"})", "v1.0.7", false},
      {200, R"({})", std::nullopt, false},
      {200, R"({"tag_name":null})", std::nullopt, false},
      {404, R"({"tag_name":"v9.9.9"})", std::nullopt, false},
      {500, "<html>down</html>", std::nullopt, false},
      {200, "<html>portal</html>", std::nullopt, true},
      {200, "", std::nullopt, true},
      {200, R"(["v1.0.7"])", std::nullopt, true},
      {200, R"({"tag_name":107})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    if (c.throws) {
      EXPECT_THROW(releaseTagFromFeed(c.status, QByteArray(c.body)), JsonFormatError);
      continue;
    }
    const std::optional<QString> tag = releaseTagFromFeed(c.status, QByteArray(c.body));
    if (c.tag)
      EXPECT_EQ(tag, QString::fromLatin1(*c.tag));
    else
      EXPECT_EQ(tag, std::nullopt);
  }
}

QCoro::Task<std::optional<QString>> storeNamed(std::optional<QString> name) { co_return name; }
// The co_return after the throw is never reached, but it makes this a coroutine: the exception is
// kept in the task and comes out where the task is awaited, not where the function is called.
QCoro::Task<std::optional<QString>> storeFails() {
  throw std::runtime_error("package information unavailable");
  co_return std::nullopt;
}

// The notice's provider against the fake cloud's feed, on virtual time, with the
// platform and installer store injected.
class ApkUpdateProviderTest : public ::testing::Test {
protected:
  ApkUpdateProviderTest() { fakes::installReleaseFeedRoutes(cloud); }
  ~ApkUpdateProviderTest() override {
    // The provider and the module go before the clients are closed, and the last drain runs while
    // the timers and the cloud, which are members, still exist.
    provider.reset();
    module.reset();
    for (auto& client : clients) client->close();
    test::drainEvents();
  }

  ApkUpdateDeps deps(AppUpdatePlatform platform) {
    ApkUpdateDeps d;
    d.platform = std::move(platform);
    // The version the provider tests compare with: "v1.0.7" is newer, "v1.0.6" and "1.0.5" are
    // not.
    d.runningVersion = QStringLiteral("1.0.6");
    d.feedUrl = QUrl(QString::fromStdString(fakes::releaseFeedUrl(cloud)));
    d.downloadPageUrl = QUrl(QStringLiteral("https://downloads.example/releases/latest"));
    d.feedClient = [this] { return client(); };
    d.openUrl = [this](QUrl url) { return opened(std::move(url)); };
    return d;
  }
  std::shared_ptr<HttpClient> client() {
    // Kept in the list so that the destructor can close it, and built on the virtual timers so
    // that no real time counts against a request.
    clients.push_back(HttpClient::create(HttpClientOptions{}, timers));
    return clients.back();
  }
  QCoro::Task<bool> opened(QUrl url) {
    openedUrls.push_back(url);
    co_return openAnswer;
  }
  static AppUpdatePlatform android(std::optional<QString> store) {
    AppUpdatePlatform p;
    p.target = AppTargetPlatform::android;
    // The name is captured by value, because the function outlives this call inside the returned
    // platform.
    p.installerStore = [store] { return storeNamed(store); };
    return p;
  }
  ApkUpdateProvider& make(AppUpdatePlatform platform) {
    // The new provider is built before the old one is destroyed, and a reference from an earlier
    // make() is dangling afterwards.
    provider = std::make_unique<ApkUpdateProvider>(deps(std::move(platform)));
    return *provider;
  }
  bool done(ApkUpdateProvider& p) {
    // Polls the flag instead of waiting for changed(), which could be emitted before a test has
    // connected to it, as the check begins in the constructor.
    return test::waitUntil([&] {
      test::drainEvents();
      return !p.loading();
    });
  }
  // Counts since the fixture was made, so a test with several rounds compares it with an earlier
  // reading.
  int feedReads() const { return cloud.server().requestCount("GET", fakes::kReleaseFeedPath); }

  test::VirtualTimerSource timers;
  fakes::FakeCloud cloud{fakes::FakeCloud::Options{}};
  std::vector<std::shared_ptr<HttpClient>> clients;
  std::unique_ptr<ApkUpdateProvider> provider;
  std::unique_ptr<UpdateModule> module;
  std::vector<QUrl> openedUrls;
  bool openAnswer = true;
};

TEST_F(ApkUpdateProviderTest, OnlyASideloadedAndroidBuildAsksTheFeed) {
  struct Case {
    const char* name;
    AppUpdatePlatform platform;
    int status;
    const char* body;
    std::optional<const char*> tag;
    int reads;
  };
  AppUpdatePlatform desktop;
  AppUpdatePlatform web = android(std::nullopt);
  web.isWeb = true;
  AppUpdatePlatform macos;
  macos.target = AppTargetPlatform::macOS;
  AppUpdatePlatform broken = android(std::nullopt);
  broken.installerStore = [] { return storeFails(); };
  const auto sideloaded = android(QStringLiteral("org.fdroid.fdroid"));
  // The rows with 0 reads are served a newer tag all the same, so they would show it if the
  // provider asked. A store that cannot be read stops the check, while one that answers without a
  // name lets it go on.
  const std::vector<Case> cases = {
      {"desktop", desktop, 200, R"({"tag_name":"v1.0.7"})", std::nullopt, 0},
      {"macOS", macos, 200, R"({"tag_name":"v1.0.7"})", std::nullopt, 0},
      {"web", web, 200, R"({"tag_name":"v1.0.7"})", std::nullopt, 0},
      {"store", android(QStringLiteral("com.android.vending")), 200, R"({"tag_name":"v1.0.7"})", std::nullopt, 0},
      {"store unreadable", broken, 200, R"({"tag_name":"v1.0.7"})", std::nullopt, 0},
      {"newer", sideloaded, 200, R"({"tag_name":"v1.0.7"})", "v1.0.7", 1},
      {"no store named", android(std::nullopt), 200, R"({"tag_name":"v1.0.7"})", "v1.0.7", 1},
      {"beta", sideloaded, 200, R"({"tag_name":"1.1.0-beta.2"})", "1.1.0-beta.2", 1},
      {"same", sideloaded, 200, R"({"tag_name":"v1.0.6"})", std::nullopt, 1},
      {"older", sideloaded, 200, R"({"tag_name":"1.0.5"})", std::nullopt, 1},
      {"two numbers", sideloaded, 200, R"({"tag_name":"1.1"})", std::nullopt, 1},
      {"too large", sideloaded, 200, R"({"tag_name":"1.0.99999999999999999999"})", std::nullopt, 1},
      {"not found", sideloaded, 404, R"({"message":"Not Found"})", std::nullopt, 1},
      {"not JSON", sideloaded, 200, "<html>portal</html>", std::nullopt, 1},
      {"tag not text", sideloaded, 200, R"({"tag_name":107})", std::nullopt, 1},
      {"no tag", sideloaded, 200, R"({"name":"x"})", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::setReleaseFeed(cloud, c.status, c.body);
    const int before = feedReads();
    ApkUpdateProvider& p = make(c.platform);
    ASSERT_TRUE(done(p));
    if (c.tag)
      EXPECT_EQ(p.tag(), QString::fromLatin1(*c.tag));
    else
      EXPECT_EQ(p.tag(), std::nullopt);
    // QML has to see a missing tag as null, which is what a QVariant made from nullptr reports.
    EXPECT_EQ(p.tagForQml().isNull(), !c.tag.has_value());
    EXPECT_EQ(p.playManagedAndroid(), !c.platform.isWeb && c.platform.target == AppTargetPlatform::android);
    EXPECT_EQ(feedReads() - before, c.reads);
  }
}

TEST_F(ApkUpdateProviderTest, AHeldFeedGivesNoneAtEightSecondsAndIsNotAskedAgain) {
  fakes::Fault hold;
  hold.hold = true;
  cloud.server().setFault("GET", fakes::kReleaseFeedPath, hold);
  UpdateDeps d;
  d.timers = &timers;
  d.platform = android(std::nullopt);
  d.appVersion = QStringLiteral("1.0.6");
  d.releaseFeedUrl = QUrl(QString::fromStdString(fakes::releaseFeedUrl(cloud)));
  d.plainClient = [this] { return client(); };
  module = std::make_unique<UpdateModule>(std::move(d));
  ApkUpdateProvider& p = module->apkUpdate();
  // Time must not move before the request is held at the server, so that the limit runs against a
  // request already under way.
  ASSERT_TRUE(test::waitUntil([&] { return cloud.server().heldCount("GET", fakes::kReleaseFeedPath) == 1; }));
  // Stops at 7,999 ms, where the provider must still be loading; the single millisecond added
  // below reaches the limit.
  timers.advance(ApkUpdateProvider::kFeedLimitMs - 1);
  test::drainEvents();
  EXPECT_TRUE(p.loading());
  timers.advance(1);
  ASSERT_TRUE(done(p));
  EXPECT_EQ(p.tag(), std::nullopt);
  // The answer that comes after the limit changes nothing, and nothing asks again.
  cloud.server().clearFaults();
  cloud.server().release("GET", fakes::kReleaseFeedPath);
  // Five steps of 60,000 ms make five minutes, enough for a retry at any shorter interval to show
  // up in the read count.
  for (int i = 0; i < 5; ++i) {
    timers.advance(60'000);
    test::drainEvents();
  }
  // Asking the module again must give the same object, as a new provider would start a second
  // check.
  EXPECT_EQ(&module->apkUpdate(), &p);
  EXPECT_EQ(p.tag(), std::nullopt);
  EXPECT_EQ(feedReads(), 1);
}

TEST_F(ApkUpdateProviderTest, DownloadOpensThePageAndIgnoresARefusal) {
  for (const bool answer : {true, false}) {
    openAnswer = answer;
    // This test sets no feed answer, so the tag expected below is the one the installed routes
    // serve from the start.
    ApkUpdateProvider& p = make(android(std::nullopt));
    ASSERT_TRUE(done(p));
    p.openDownloadPage();
    test::drainEvents();
    ASSERT_FALSE(openedUrls.empty());
    EXPECT_EQ(openedUrls.back(), QUrl(QStringLiteral("https://downloads.example/releases/latest")));
    EXPECT_EQ(p.tag(), QStringLiteral("v1.0.7"));  // a page that did not open changes nothing
  }
  // One page for each round: making a provider opens nothing by itself.
  EXPECT_EQ(openedUrls.size(), 2u);
}

}  // namespace
}  // namespace lk
