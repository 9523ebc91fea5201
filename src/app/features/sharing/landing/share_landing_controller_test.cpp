/*
 * Drives the share landing controller from loading through unlock, pass expiry and download
 * against two in-process fake NASes. One is the signed-in active NAS, the other issued most of the
 * links, and the requests each one recorded show which was asked and with what headers. Expiry
 * runs on a virtual timer source that moves only when a test moves it, while HTTP answers arrive
 * through the event loop and are waited for. A test registers a share, opens its token through the
 * fixture, waits for the state to settle, then acts and checks the state, the opened URLs and the
 * close count.
 */
#include <gtest/gtest.h>

#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/landing/share_landing_controller.h"
#include "features/sharing/landing/share_landing_extra.h"
#include "features/sharing/landing/share_landing_test_links.h"
#include "features/sharing/sharing_module.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// The page's controller over the active NAS's real client, talking to a second NAS
// that issued the links (the link's own origin), on virtual time.
class ShareLandingControllerTest : public ::testing::Test {
public:
  // The public share routes go on both NASes, so a request sent to the wrong one still gets a
  // proper answer, and a test can tell the two apart by file name or request count.
  void SetUp() override {
    fk::installPublicShareRoutes(other_);
    fk::installPublicShareRoutes(home_);
    // Pass expiries are stamped by the issuing NAS and compared with this virtual clock, so both
    // must start from the same time.
    timers_->setWallClock(QDateTime::fromSecsSinceEpoch(other_.now(), Qt::UTC));
    const std::string me = home_.addUser("me@example.test", "Me", "owner").id;
    const fk::TokenPair pair = home_.signIn(me);
    // The active NAS gets a real token pair under its own device id. With credentials in the
    // store, finding no Authorization header on the public calls proves something.
    test::runTask(tokens_->setActive(QString::fromStdString(home_.deviceId())));
    test::runTask(tokens_->save(QString::fromStdString(home_.deviceId()), QString::fromStdString(pair.accessToken),
                                QString::fromStdString(pair.refreshToken)));
    activeUrl_ = QString::fromStdString(home_.baseUrl());
    MainNasDioConfig config;
    config.activeUrl = QUrl(activeUrl_);
    config.localNasUrl = config.activeUrl;
    config.tokenStore = std::make_shared<ActiveNasTokenStore>(tokens_);
    client_ = buildMainNasDio(config, *timers_);

    SharingDeps deps;
    deps.timers = timers_.get();
    // These lambdas read the fixture's fields at each call, so a test can change activeUrl_,
    // profile_ or signedIn_ after SetUp and the same module sees the new value.
    deps.mainClient = [this] { return client_; };
    deps.activeUrl = [this] { return activeUrl_; };
    deps.localNasBaseUrl = [] { return QString(); };
    deps.profile = [this] { return profile_; };
    // Records the URL instead of opening it. The lambda itself is not a coroutine: it finishes its
    // work at once and returns the task of the static answer(), so no coroutine frame depends on
    // its captures.
    deps.urlOpener = [this](QUrl url) -> QCoro::Task<bool> {
      opened_.push_back(url.toString(QUrl::FullyEncoded));
      return answer(true);
    };
    deps.fullyAuthenticated = [this] { return signedIn_; };
    sharing_ = std::make_unique<SharingModule>(std::move(deps));
    origin_ = QString::fromStdString(other_.baseUrl());
  }
  // The page goes first, while the client, the module and the timers it works with still exist;
  // only then is the client closed.
  void TearDown() override {
    controller_.reset();
    client_->close();
  }

  static QCoro::Task<bool> answer(bool value) { co_return value; }

  // Returns the share's token. The share is taken by value, so a test can change its own copy and
  // register it again as another link.
  QString addAtOther(fk::FakePublicShare share) { return QString::fromStdString(fk::addPublicShare(other_, share)); }

  // Goes through the route factory, so the extra is interpreted as in navigation. Storing the new
  // controller destroys the previous one, and a reference returned by an earlier call dangles from
  // then on. The close callback adds to closes_, which is not reset between pages.
  ShareLandingController& open(const QString& token, const QVariant& extra) {
    controller_ = shareLandingFromRoute(token, extra, *sharing_, timers_, [this] { ++closes_; });
    controller_->start();
    return *controller_;
  }
  ShareLandingController& openAtOther(const QString& token) {
    return open(token, ShareLandingExtra{origin_}.toVariant());
  }
  // Also waits for a running unlock to end, because the status alone can already match while an
  // answer is outstanding.
  bool settled(ShareLandingStatus status) {
    return test::waitUntil([&] { return controller_->state().status == status && !controller_->state().unlocking; });
  }
  // Expects unlocking to be set as soon as unlock() returns, then waits for the answer, right or
  // wrong. A failed ASSERT here leaves only this helper, not the calling test.
  void unlockWith(const char* password) {
    controller_->setPassword(QString::fromLatin1(password));
    controller_->unlock();
    ASSERT_TRUE(controller_->state().unlocking);
    ASSERT_TRUE(test::waitUntil([&] { return !controller_->state().unlocking; }));
  }

  // Members are destroyed in reverse order, so the timers, declared first, outlive the module and
  // the controller, declared last.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  // Separate hosts keep the two origins distinct and let each NAS record only its own requests.
  fk::FakeNas home_{test::onAddress("127.0.71.1")};
  fk::FakeNas other_{test::onAddress("127.0.71.2")};
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  std::shared_ptr<HttpClient> client_;
  QString activeUrl_;
  std::optional<ConnectionProfile> profile_;
  bool signedIn_ = false;
  std::vector<QString> opened_;
  int closes_ = 0;
  QString origin_;
  std::unique_ptr<SharingModule> sharing_;
  std::unique_ptr<ShareLandingController> controller_;
};

TEST_F(ShareLandingControllerTest, LoadShowsTheCardOrTheErrorOfEachAnswer) {
  const QString open = addAtOther(test::fileShare("a.jpg", "image", "download"));
  fk::FakePublicShare locked = test::fileShare("b.jpg", "image", "download");
  locked.password = "secret";
  const QString withPassword = addAtOther(locked);
  struct Case {
    const char* name;
    QString token;
    std::optional<fk::Fault> fault;
    ShareLandingStatus status;
    QString message;
  };
  // Valid JSON with status 200 but a list instead of an object: there is no NAS message to show,
  // so the page falls back to its fixed text.
  fk::Fault list;
  list.status = 200;
  list.body = "[]";
  const std::vector<Case> cases{
      {"no password", open, std::nullopt, ShareLandingStatus::file, QString()},
      {"password", withPassword, std::nullopt, ShareLandingStatus::password, QString()},
      {"NAS error", QStringLiteral("gone"), std::nullopt, ShareLandingStatus::error,
       QStringLiteral("This link does not exist")},
      {"a JSON list", open, list, ShareLandingStatus::error, QStringLiteral("This share link is not available.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay on the server between rows, so each row starts clean and a row without a fault
    // reaches the real route.
    other_.server().clearFaults();
    if (c.fault) other_.server().setFault("GET", "/api/v1/shares/{token}", *c.fault);
    ShareLandingController& page = openAtOther(c.token);
    // start() must leave the page loading until the event loop delivers an answer, so this check
    // has to come before settled().
    EXPECT_EQ(page.state().status, ShareLandingStatus::loading);
    ASSERT_TRUE(settled(c.status));
    EXPECT_EQ(page.state().errorText(), c.message);
    EXPECT_FALSE(page.passTimerArmed());  // no pass timer before an unlock
    if (c.status == ShareLandingStatus::file) {
      EXPECT_EQ(page.state().name(), QStringLiteral("a.jpg"));
    }
  }
  // Every call went out without credentials.
  for (const fk::HttpRequest& seen : other_.server().requests()) {
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    EXPECT_FALSE(seen.hasHeader("X-Request-ID"));
  }
  // The issuing NAS alone is asked, although the module's main client points at the active one.
  EXPECT_EQ(home_.server().requests().size(), 0u);
}

TEST_F(ShareLandingControllerTest, ARefusedConnectionShowsTheNetworkMessage) {
  const uint16_t closed = fk::closedLoopbackPort("127.0.71.2");
  // Replaces the origin before openAtOther() reads it, so the page calls a port where nothing
  // listens.
  origin_ = QStringLiteral("http://127.0.71.2:%1").arg(closed);
  ShareLandingController& page = openAtOther(QStringLiteral("t1"));
  ASSERT_TRUE(settled(ShareLandingStatus::error));
  // The exact wording is left open: it must not be empty, and must differ from the text used for
  // an unreadable answer.
  EXPECT_FALSE(page.state().errorText().isEmpty());
  EXPECT_NE(page.state().errorText(), QStringLiteral("This share link is not available."));
}

TEST_F(ShareLandingControllerTest, OnlyAShareLandingExtraNamesTheOrigin) {
  const QString token = addAtOther(test::fileShare("a.jpg", "image", "download"));
  // The same token exists on both NASes with different file names, so the name on the card tells
  // which one answered: "a.jpg" for the link's origin, "mine.jpg" for the active NAS.
  fk::addPublicShare(home_, [&] {
    fk::FakePublicShare mine = test::fileShare("mine.jpg", "image", "download");
    mine.token = token.toStdString();
    return mine;
  }());
  // Only the first value has the exact metatype that ShareLandingExtra::from() accepts. The map,
  // the bare string and the empty variant all fall back to the active NAS, even where they contain
  // the origin.
  const std::vector<std::pair<QVariant, QString>> cases{
      {ShareLandingExtra{origin_}.toVariant(), QStringLiteral("a.jpg")},
      {QVariantMap{{QStringLiteral("origin"), origin_}}, QStringLiteral("mine.jpg")},
      {QVariant(origin_), QStringLiteral("mine.jpg")},
      {QVariant(), QStringLiteral("mine.jpg")},
  };
  for (const auto& [extra, name] : cases) {
    ShareLandingController& page = open(token, extra);
    ASSERT_TRUE(settled(ShareLandingStatus::file));
    EXPECT_EQ(page.state().name(), name);
  }
  // The active NAS's public calls carry no credentials either.
  for (const fk::HttpRequest& seen : home_.server().requests()) EXPECT_FALSE(seen.hasHeader("Authorization"));
  EXPECT_EQ(sharing_->albumImportSignedIn(), false);
}

TEST_F(ShareLandingControllerTest, UnlockShowsTheNasMessageThenTheLockOutThenTheCard) {
  fk::FakePublicShare share = test::fileShare("a.jpg", "image", "download");
  share.password = "secret";
  ShareLandingController& page = openAtOther(addAtOther(share));
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  unlockWith("wrong");
  EXPECT_EQ(page.state().status, ShareLandingStatus::password);
  EXPECT_EQ(page.state().passwordErrorText(), QStringLiteral("That password is not right"));
  EXPECT_FALSE(page.state().lockedOut);
  // The password travels in the JSON body, and the body holds nothing else.
  EXPECT_EQ(other_.server().requests().back().body, R"({"password":"wrong"})");
  unlockWith("secret");
  EXPECT_EQ(page.state().status, ShareLandingStatus::file);
  EXPECT_TRUE(page.passTimerArmed());
  EXPECT_FALSE(page.state().shareToken().isEmpty());
  EXPECT_TRUE(page.state().passwordErrorText().isEmpty());

  // Another link, locked out after five wrong tries in a row.
  share.token.clear();
  ShareLandingController& other = openAtOther(addAtOther(share));
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  // The first four wrong tries are ordinary refusals; the lock-out is checked after the fifth.
  for (int i = 0; i < 5; ++i) unlockWith("wrong");
  EXPECT_TRUE(other.state().lockedOut);
  EXPECT_EQ(other.state().passwordErrorText(), QStringLiteral("Too many wrong passwords"));
  // An unlock clears the lock-out until the answer comes.
  other.setPassword(QStringLiteral("secret"));
  other.unlock();
  EXPECT_FALSE(other.state().lockedOut);
  // Ignored while the first call is running. If it were sent, the request count below would be 9.
  other.unlock();  // one at a time
  ASSERT_TRUE(test::waitUntil([&] { return !other.state().unlocking; }));
  // The right password does not lift a lock-out: the NAS refuses it too, so the flag returns with
  // the answer.
  EXPECT_TRUE(other.state().lockedOut);
  // Two tries on the first link, five wrong ones on the second and one with the right password: 2
  // + 5 + 1 = 8.
  EXPECT_EQ(other_.server().requestCount("POST", "/api/v1/shares/{token}/unlock"), 8);
}

TEST_F(ShareLandingControllerTest, AnUnlockThatFailsWithoutANasAnswerSaysTryAgain) {
  fk::FakePublicShare share = test::fileShare("a.jpg", "image", "download");
  share.password = "secret";
  ShareLandingController& page = openAtOther(addAtOther(share));
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  fk::Fault notMeta;
  // The password sent below is the right one, so the failure can come only from this answer, whose
  // "share" is a string where an object is expected. It carries no NAS message, hence the general
  // text.
  notMeta.status = 200;
  notMeta.body = R"({"share": "not an object"})";
  other_.server().setFault("POST", "/api/v1/shares/{token}/unlock", notMeta);
  unlockWith("secret");
  EXPECT_EQ(page.state().passwordErrorText(), QStringLiteral("Something went wrong. Try again."));
  EXPECT_FALSE(page.state().unlocking);
}

TEST_F(ShareLandingControllerTest, ThePassTimesOutOnItsOwnAndAtOnceWhenAlreadyPast) {
  fk::FakePublicShare share = test::fileShare("a.jpg", "image", "download");
  share.password = "secret";
  share.unlockTtlSeconds = 60;
  ShareLandingController& page = openAtOther(addAtOther(share));
  int cleared = 0;
  QObject::connect(&page, &ShareLandingController::passwordCleared, [&] { ++cleared; });
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  unlockWith("secret");
  ASSERT_EQ(page.state().status, ShareLandingStatus::file);
  // Gives the page a folder trail, so that the check after the timeout has something to compare.
  page.reportCrumbs({QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("label"), QStringLiteral("a")}}});
  // A copy, not a reference: the page's state changes below and is compared with this snapshot.
  const ShareLandingState unlocked = page.state();
  // The fake's clock is the computer's: the pass's lifetime counts from its answer.
  ASSERT_TRUE(unlocked.meta->shareTokenExpiresAt);
  // Microseconds are brought down to the timer's milliseconds. The virtual clock has stood still
  // since SetUp while real time passed on the NAS, so a 60 s pass answered 2 s later leaves about
  // 62,000 ms. The range below allows for 10 s of such delay.
  const qint64 left = unlocked.meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
  ASSERT_GE(left, 60'000);
  ASSERT_LE(left, 70'000);
  // One millisecond before the expiry nothing may happen; the next one must end the pass. This
  // pins the timer to the exact moment.
  timers_->advance(left - 1);
  EXPECT_EQ(page.state().status, ShareLandingStatus::file);
  EXPECT_EQ(closes_, 0);
  timers_->advance(1);
  EXPECT_EQ(page.state().status, ShareLandingStatus::password);
  EXPECT_EQ(page.state().passwordErrorText(),
            QStringLiteral("Your access to this link has timed out. Enter the password again."));
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(page.password().isEmpty());
  EXPECT_EQ(page.state().meta, unlocked.meta);  // meta and crumbs stay
  EXPECT_EQ(page.state().crumbs, unlocked.crumbs);
  EXPECT_FALSE(page.passTimerArmed());
  EXPECT_EQ(timers_->pendingCount(), 0);

  // A pass whose expiry is already past when the answer comes.
  share.token.clear();
  // The pass expired an hour before it was issued. The virtual clock is not advanced here, so the
  // page must notice this while handling the answer and go straight back to the password form.
  share.unlockTtlSeconds = -3600;
  ShareLandingController& late = openAtOther(addAtOther(share));
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  unlockWith("secret");
  EXPECT_EQ(late.state().status, ShareLandingStatus::password);
  EXPECT_EQ(late.state().passwordErrorText(),
            QStringLiteral("Your access to this link has timed out. Enter the password again."));
  // The counter runs on across both pages: one close from the first timeout and one from this one.
  EXPECT_EQ(closes_, 2);
}

TEST_F(ShareLandingControllerTest, DownloadOpensTheContentWithThePassUnlessItExpired) {
  fk::FakePublicShare share = test::fileShare("a.jpg", "image", "download");
  share.password = "secret";
  share.unlockTtlSeconds = 60;
  const QString token = addAtOther(share);
  ShareLandingController& page = openAtOther(token);
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  unlockWith("secret");
  page.download();
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  // The link needs the pass in its "st" parameter, because it is opened outside the client that
  // unlocked the share.
  EXPECT_EQ(opened_[0], origin_ + QStringLiteral("/api/v1/shares/") + token + QStringLiteral("/content?st=") +
                            page.state().shareToken());
  EXPECT_EQ(page.contentUrl(), opened_[0]);
  EXPECT_EQ(page.webUrl(), origin_ + QStringLiteral("/api/v1/shares/") + token + QStringLiteral("/web?st=") +
                               page.state().shareToken());

  // The wall clock passed the expiry before the timer ran: Download finds it.
  timers_->setWallClock(page.state().meta->shareTokenExpiresAt->toDateTime());
  page.download();
  // Gives a wrongly started opening the chance to arrive; without it the unchanged count would
  // prove little.
  test::drainEvents();
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(page.state().status, ShareLandingStatus::password);
  EXPECT_EQ(closes_, 1);
}

TEST_F(ShareLandingControllerTest, WithoutAPublicAddressDownloadShowsTheBannerUntilOneExists) {
  const QString token =
      QString::fromStdString(fk::addPublicShare(home_, test::fileShare("a.jpg", "image", "download")));
  // The active NAS only over a P2P session's loopback base, without a domain or tunnel.
  activeUrl_ = QStringLiteral("http://127.0.0.1:9/p2p/s1");
  // Built by hand instead of through open(), so that apiBase can be replaced: API calls still
  // reach the fake NAS, while the public address has to come from activeUrl_ and the profile.
  ShareLandingDeps deps = shareLandingDeps(std::nullopt, *sharing_, timers_, [] {});
  const QString home = QString::fromStdString(home_.baseUrl());
  deps.apiBase = [home] { return home; };
  controller_ = std::make_unique<ShareLandingController>(token, std::nullopt, std::move(deps));
  controller_->start();
  ASSERT_TRUE(settled(ShareLandingStatus::file));
  controller_->download();
  EXPECT_TRUE(controller_->state().downloadUnavailable);
  EXPECT_EQ(controller_->state().status, ShareLandingStatus::file);
  // Opening a URL is asynchronous, so the events are drained before concluding that nothing was
  // opened.
  test::drainEvents();
  EXPECT_TRUE(opened_.empty());

  ConnectionProfile profile;
  profile.customDomain.enabled = true;
  profile.customDomain.healthy = true;
  profile.customDomain.domain = QStringLiteral("nas.example.test");
  // The controller is not rebuilt: the module's profile lambda returns the new value at the next
  // download().
  profile_ = profile;
  controller_->download();
  EXPECT_FALSE(controller_->state().downloadUnavailable);
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  // The share has no password, so the link carries no "st" parameter.
  EXPECT_EQ(opened_[0], QStringLiteral("https://nas.example.test/api/v1/shares/") + token + QStringLiteral("/content"));
}

TEST_F(ShareLandingControllerTest, TheFileCardFormsFollowTheLink) {
  struct Case {
    const char* name;
    const char* viewable;
    const char* permission;
    std::optional<int64_t> limit;
    bool preview;
    int height;
    bool notViewable;
  };
  // Each row gives viewable, permission and limit, then the expected preview, height and
  // not-viewable notice. A download limit hides the preview even of an image, images take 280 and
  // the other kinds here 420, and a missing download right alone does not hide the preview.
  const std::vector<Case> cases{
      {"image with a limit", "image", "download", 3, false, 280, false},
      {"image without a limit", "image", "download", std::nullopt, true, 280, false},
      {"video that cannot download", "video", "view", std::nullopt, true, 420, false},
      {"kind none that cannot download", "none", "view", std::nullopt, false, 420, true},
      {"preview link", "image", "preview", std::nullopt, true, 280, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fk::FakePublicShare share = test::fileShare("a.jpg", c.viewable, c.permission);
    share.downloadLimit = c.limit;
    share.downloadCount = 1;
    share.expiresAt = "2099-03-07T23:30:00Z";
    ShareLandingController& page = openAtOther(addAtOther(share));
    ASSERT_TRUE(settled(ShareLandingStatus::file));
    EXPECT_EQ(page.state().showsPreview(), c.preview);
    EXPECT_EQ(page.state().previewHeight(), c.height);
    EXPECT_EQ(page.state().showsNotViewable(), c.notViewable);
    EXPECT_EQ(page.state().hasDownloadLimit(), c.limit.has_value());
    if (c.limit) {
      // A limit of 3 with 1 download already counted leaves 2.
      EXPECT_EQ(page.state().downloadsLeft(), 2);
    }
    EXPECT_EQ(page.state().previewLink(), std::string(c.permission) == "preview");
    // Converted to local time, 23:30 UTC would fall on 8 March in zones at least half an hour
    // ahead, so the text must keep the date part as it came.
    EXPECT_EQ(page.state().expiresText(), QStringLiteral("2099-03-07"));  // the date as received
  }
}

TEST_F(ShareLandingControllerTest, AFolderKeepsItsTrailAndOffersSavingOnlyWhenSignedIn) {
  fk::FakePublicShare album;
  album.ownerId = "owner";
  album.fileId = "root";
  album.fileName = "Wedding";
  album.isDir = true;
  const QString token = addAtOther(album);
  ShareLandingController& page = openAtOther(token);
  ASSERT_TRUE(settled(ShareLandingStatus::file));
  EXPECT_TRUE(page.state().isDir());
  EXPECT_FALSE(page.state().signedIn);
  EXPECT_EQ(page.saveLink(), origin_ + QStringLiteral("/s/") + token);
  // Changing the flag does not reach the page's state by itself; the test asks for a new reading
  // with refreshSignedIn().
  signedIn_ = true;
  page.refreshSignedIn();
  EXPECT_TRUE(page.state().signedIn);

  // A share gone while its folder shows: the error status, final.
  page.showUnavailable(QStringLiteral("This link has expired"));
  EXPECT_EQ(page.state().status, ShareLandingStatus::error);
  EXPECT_EQ(closes_, 1);
  // A late pass expiry must not turn the final error back into a password prompt.
  page.expirePass();
  EXPECT_EQ(page.state().status, ShareLandingStatus::error);
  EXPECT_EQ(page.state().errorText(), QStringLiteral("This link has expired"));
}

TEST_F(ShareLandingControllerTest, APageThatWentDropsItsAnswersAndItsTimer) {
  fk::FakePublicShare share = test::fileShare("a.jpg", "image", "download");
  share.password = "secret";
  const QString token = addAtOther(share);
  fk::Fault hold;
  hold.hold = true;
  // Holds one request only, so the second page below, which asks for the same token, is answered
  // normally.
  hold.times = 1;
  other_.server().setFault("GET", "/api/v1/shares/{token}", hold);
  openAtOther(token);
  // The request must have reached the server before the page goes; otherwise there would be no
  // answer left to arrive late.
  ASSERT_TRUE(test::waitUntil([&] { return other_.server().heldCount("GET", "/api/v1/shares/{token}") == 1; }));
  controller_.reset();
  // The answer now comes for a controller that no longer exists, and draining the events gives it
  // the chance to do harm.
  other_.server().release("GET", "/api/v1/shares/{token}");
  test::drainEvents();

  ShareLandingController& page = openAtOther(token);
  ASSERT_TRUE(settled(ShareLandingStatus::password));
  unlockWith("secret");
  ASSERT_TRUE(page.passTimerArmed());
  // The pass timer is the only one pending, so the zero after the reset shows that destroying the
  // page cancelled it.
  EXPECT_EQ(timers_->pendingCount(), 1);
  controller_.reset();
  EXPECT_EQ(timers_->pendingCount(), 0);
  // An hour of virtual time passes; a timer that survived the page could still call the close
  // callback.
  timers_->advance(3'600'000);
  EXPECT_EQ(closes_, 0);
}

}  // namespace
}  // namespace lk
