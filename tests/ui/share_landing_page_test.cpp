// The share landing page of "/s/<token>" through LarkspenApp and the router's view,
// offscreen: links of a second fake NAS (their own origin) and of the active one,
// signed out and signed in, on virtual time, with screenshots of every view.

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "fakes/demo_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/landing/share_landing_controller.h"
#include "features/sharing/landing/share_landing_extra.h"
#include "features/sharing/landing/share_landing_test_links.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Opens share links in the landing page and checks the status its controller reports, the items on
// show, the requests the fake NAS recorded and the addresses given to the opener. The base fixture
// holds two NAS: other_, reached through the origin in the route extra, and home_, which answers
// once it is the active one. A derived fixture opens folder shares and reaches the album's
// controller, and a third turns the open switch off. Passes run out on virtual time, so a test
// that unlocks again afterwards must move other_'s clock too. Replies travel over real loopback
// HTTP and are therefore awaited.
class ShareLandingPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  ShareLandingPageTest() {
    fk::installPublicShareRoutes(other_);
    fk::installPublicShareRoutes(home_);
    // Tests subtract this clock from the expiry that other_ puts on a pass to learn how long it
    // lasts, so both must start at the same time.
    timers_->setWallClock(QDateTime::fromSecsSinceEpoch(other_.now(), Qt::UTC));
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Addresses meant for outside the application end up in opened_, so no browser starts and
    // tests can compare them.
    overrides.urlOpener = [this](QUrl url) { return opened(std::move(url)); };
    // Read while the fixture is built. A suite that wants another value must set the static before
    // its first test object exists, which means in SetUpTestSuite.
    overrides.openSwitches.opensInInstalledApp = opensInInstalledApp_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    origin_ = QString::fromStdString(other_.baseUrl());
  }
  ~ShareLandingPageTest() override { test::drainEvents(); }

  // The url is taken by value, so it lives in the coroutine's own frame. It is stored fully
  // encoded, the form the expected addresses are compared in, and the result true reports the
  // opening as done.
  QCoro::Task<bool> opened(QUrl url) {
    opened_.push_back(url.toString(QUrl::FullyEncoded));
    co_return true;
  }

  // Returns null with a recorded failure when the view does not load. ASSERT cannot be used in a
  // function with a result, so each test asserts on the pointer.
  QQuickItem* load() {
    auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(test::kRouterView, 1280, 800));
    EXPECT_TRUE(view) << harness_.lastError().toStdString();
    settle();
    return view;
  }
  void signIn() {
    test::markSignedIn(*graph_);
    settle();
  }
  // Registers the share on the second NAS only; a share for the active one has to be added to
  // home_ directly.
  QString add(fk::FakePublicShare share) { return QString::fromStdString(fk::addPublicShare(other_, share)); }
  // Pushes the link's route as a pasted link of the second NAS would.
  void openLink(const QString& token, const QVariant& extra) {
    graph_->router().push(QStringLiteral("/s/") + token, extra);
    settle();
  }
  void openAtOther(const QString& token) { openLink(token, ShareLandingExtra{origin_}.toVariant()); }

  // Looks the page up anew at each call and gives null while there is none. A kept pointer could
  // belong to a page that a later push or pop has replaced.
  ShareLandingController* landing() const {
    QQuickItem* page = item("share-landing-screen");
    return page ? qobject_cast<ShareLandingController*>(page->property("landing").value<QObject*>()) : nullptr;
  }
  // Empty while no landing page exists, so a wait for a status goes on instead of reading through
  // a null pointer.
  QString status() const { return landing() ? landing()->state().statusName() : QString(); }
  using PageTest::waitFor;
  // Waits for a status by its name. An overload declared here hides the base class's waitFor,
  // which is why the using line above is needed for the form that takes a predicate.
  bool waitFor(const char* wanted) {
    return waitFor([&] { return status() == QLatin1String(wanted); });
  }
  // Types through real key events, so the text is added to what the field already holds; tests
  // empty the field before a second try. Only Latin-1 characters work, since toLatin1() turns
  // others into 0.
  void type(const char* field, const QString& text) {
    QQuickItem* input = item(field);
    ASSERT_TRUE(input) << field;
    auto* editor = input->property("field").value<QQuickItem*>();
    ASSERT_TRUE(editor);
    editor->forceActiveFocus();
    for (const QChar c : text) QTest::keyClick(harness_.window(), c.toLatin1());
    settle();
  }
  // Returns when the attempt is over, whether it was right or wrong, so the caller checks status()
  // next. Checking before unlocking is false again would see the state from before the reply.
  void unlockWith(const QString& password) {
    type("share-password-field", password);
    tap("share-unlock-button");
    ASSERT_TRUE(waitFor([&] { return landing() && !landing()->state().unlocking; }));
  }
  QString fieldText() const {
    QQuickItem* input = item("share-password-field");
    return input ? input->property("text").toString() : QString();
  }
  // Whether every card's box shows its own colour: the kit's boxes fade (in real time)
  // into a colour that changed just after a theme switch ended.
  bool cardColoursSettled() const {
    for (QQuickItem* box : test::findItems(harness_.window()->contentItem(), QStringLiteral("cardBox"))) {
      // Compares the colour of the box's last child with the colour the box asks for. A box
      // without children has nothing to fade and counts as settled.
      const QList<QQuickItem*> parts = box->childItems();
      if (!parts.isEmpty() && parts.last()->property("color") != box->property("color")) return false;
    }
    return true;
  }
  // Light and dark, 1280 x 800 and 500 x 800.
  void shots(QQuickItem* root, const QString& name) {
    // Runs before the first picture and again wherever pageShots calls it, because each change of
    // theme or size can start the fades anew.
    const auto settled = [this] {
      settle();
      EXPECT_TRUE(waitFor([this] { return cardColoursSettled(); }, 2000));
    };
    settled();
    test::pageShots(harness_, root, QStringLiteral("share-landing-") + name, settled,
                    {QSize(1280, 800), QSize(500, 800)});
  }

  QTemporaryDir dir_;
  QObject messenger_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fk::FakeNas home_{test::onAddress("127.0.72.1")};
  fk::FakeNas other_{test::onAddress("127.0.72.2")};
  AppGraph* graph_ = nullptr;
  // The graph's open switch; a suite turns it off for its tests.
  static inline bool opensInInstalledApp_ = true;
  QString origin_;
  std::vector<QString> opened_;
};

TEST_F(ShareLandingPageTest, APasswordLinkOpensSignedOutThenTimesOut) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  fk::FakePublicShare share = test::fileShare("Holiday.jpg", "image", "download");
  share.password = "secret";
  share.unlockTtlSeconds = 60;
  share.downloadLimit = 5;
  const QString token = add(share);

  // Loading, held at the NAS until the screenshot is taken.
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  // The fault has to be set before the link opens, since the page asks at once. With times at 1
  // only this request is held, and release() below lets its answer go.
  other_.server().setFault("GET", "/api/v1/shares/{token}", hold);
  openAtOther(token);
  ASSERT_TRUE(waitFor("loading"));
  EXPECT_TRUE(shown("share-loading"));
  shots(root, QStringLiteral("loading"));
  other_.server().release("GET", "/api/v1/shares/{token}");
  ASSERT_TRUE(waitFor("password"));
  EXPECT_NE(graph_->auth().authController().state().status, AuthStatus::fullyAuthenticated);
  shots(root, QStringLiteral("password"));

  unlockWith(QStringLiteral("wrong"));
  EXPECT_EQ(status(), QStringLiteral("password"));
  EXPECT_EQ(item("share-password-field")->property("errorText").toString(),
            QStringLiteral("That password is not right"));
  EXPECT_FALSE(shown("share-locked-out"));
  shots(root, QStringLiteral("password-wrong"));
  // Without this "secret" would be typed onto whatever the field still holds and could reach the
  // NAS as "wrongsecret".
  item("share-password-field")->setProperty("text", QString());

  unlockWith(QStringLiteral("secret"));
  ASSERT_EQ(status(), QStringLiteral("file"));
  EXPECT_TRUE(shown("share-file-card"));
  EXPECT_TRUE(shown("share-download-button"));
  EXPECT_FALSE(shown("share-preview-image"));  // an image with a download limit
  EXPECT_EQ(item("share-downloads-left")->property("text").toString(), QStringLiteral("5 downloads remaining"));
  EXPECT_EQ(item("share-expires")->property("text").toString(), QStringLiteral("Expires 2099-03-07"));
  EXPECT_EQ(item("share-file-size")->property("text").toString(), QStringLiteral("2.3 MB"));
  shots(root, QStringLiteral("file-limited"));

  tap("share-download-button");
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  // The pass travels in the query as "st", because an address given to the opener carries nothing
  // else of the page's state.
  EXPECT_EQ(opened_[0], origin_ + QStringLiteral("/api/v1/shares/") + token + QStringLiteral("/content?st=") +
                            landing()->state().shareToken());
  EXPECT_FALSE(shown("share-download-unavailable"));

  // What was opened above the page goes when the pass times out (virtual time).
  const qint64 left = landing()->state().meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
  // The depth before the push is the mark to come back to: the time-out must remove the page above
  // but leave the landing page itself.
  const qsizetype depth = graph_->router().rootStack().size();
  graph_->router().push(QStringLiteral("/s/above"));
  settle();
  ASSERT_EQ(graph_->router().rootStack().size(), depth + 1);
  timers_->advance(left);
  settle();
  EXPECT_EQ(graph_->router().rootStack().size(), depth);
  ASSERT_EQ(status(), QStringLiteral("password"));
  EXPECT_EQ(item("share-password-field")->property("errorText").toString(),
            QStringLiteral("Your access to this link has timed out. Enter the password again."));
  // The password typed for the first pass must not stay in the field, or it could be sent again
  // without being entered.
  EXPECT_TRUE(fieldText().isEmpty());
  shots(root, QStringLiteral("password-timed-out"));
}

TEST_F(ShareLandingPageTest, SignedInTheLockOutShowsItsBannerAndAnExpiredPassFailsDownload) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  signIn();
  fk::FakePublicShare share = test::fileShare("Report.mp4", "video", "download");
  share.password = "secret";
  const QString token = add(share);
  openAtOther(token);
  ASSERT_TRUE(waitFor("password"));
  // Five wrong answers in a row lead to the lock-out. The field is emptied each round because
  // unlockWith() adds to its text.
  for (int i = 0; i < 5; ++i) {
    item("share-password-field")->setProperty("text", QString());
    unlockWith(QStringLiteral("wrong"));
  }
  EXPECT_TRUE(shown("share-locked-out"));
  // The banner speaks for the lock-out, so the field shows no error of its own beside it.
  EXPECT_TRUE(item("share-password-field")->property("errorText").toString().isEmpty());
  shots(root, QStringLiteral("locked-out"));

  // A link whose pass the wall clock passed before its timer ran: Download opens nothing.
  fk::FakePublicShare other = test::fileShare("Notes.jpg", "image", "download");
  other.password = "secret";
  other.unlockTtlSeconds = 120;
  openAtOther(add(other));
  ASSERT_TRUE(waitFor("password"));
  unlockWith(QStringLiteral("secret"));
  ASSERT_EQ(status(), QStringLiteral("file"));
  // Moves the clock to the very moment of expiry without advancing the timers, so the pass has run
  // out while its time-out has not fired. The tap on Download has to notice it by comparing times.
  timers_->setWallClock(landing()->state().meta->shareTokenExpiresAt->toDateTime());
  tap("share-download-button");
  // The tap alone brings the password card back, with no timer advanced in between.
  EXPECT_EQ(status(), QStringLiteral("password"));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ShareLandingPageTest, LoadFailuresShowTheirMessage) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  const QString token = add(test::fileShare("a.jpg", "image", "download"));
  openAtOther(QStringLiteral("unknown"));
  ASSERT_TRUE(waitFor("error"));
  // The NAS answers for an unknown token itself, and the page shows that message.
  EXPECT_EQ(item("share-error")->property("message").toString(), QStringLiteral("This link does not exist"));
  shots(root, QStringLiteral("error"));

  // A successful status with a list where an object is expected: the reply cannot be read as a
  // share, so the page falls back to its general message.
  fk::Fault list;
  list.status = 200;
  list.body = "[]";
  other_.server().setFault("GET", "/api/v1/shares/{token}", list);
  openAtOther(token);
  ASSERT_TRUE(waitFor("error"));
  EXPECT_EQ(item("share-error")->property("message").toString(), QStringLiteral("This share link is not available."));

  // openAtOther() reads origin_ at each call, so changing it here sends the next link to a port
  // where nothing listens.
  origin_ = QStringLiteral("http://127.0.72.2:%1").arg(fk::closedLoopbackPort("127.0.72.2"));
  openAtOther(token);
  ASSERT_TRUE(waitFor("error"));
  // The wording of a refused connection is left open. The test asks only that there is some text
  // and that it is not the general message.
  const QString refused = item("share-error")->property("message").toString();
  EXPECT_FALSE(refused.isEmpty());
  EXPECT_NE(refused, QStringLiteral("This share link is not available."));
}

TEST_F(ShareLandingPageTest, TheFileCardTakesEachForm) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // One row for each form of the card. The height is read only when a preview is expected, so the
  // row without one leaves it at 0.
  struct Case {
    const char* name;
    const char* file;
    const char* viewable;
    const char* permission;
    bool preview;
    int height;
    bool notViewable;
    bool download;
  };
  const std::vector<Case> cases{
      {"image", "Sunset.jpg", "image", "download", true, 280, false, true},
      {"video-view", "Clip.mp4", "video", "view", true, 420, false, false},
      {"none-view", "Archive.zip", "none", "view", false, 0, true, false},
      {"preview-link", "Proof.jpg", "image", "preview", true, 280, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openAtOther(add(test::fileShare(c.file, c.viewable, c.permission)));
    ASSERT_TRUE(waitFor("file"));
    EXPECT_EQ(shown("share-preview-image"), c.preview);
    if (c.preview) {
      // The preview's height depends on the kind: 280 for a picture, 420 for a video.
      EXPECT_EQ(item("share-preview-image")->height(), c.height);
    }
    EXPECT_EQ(shown("share-not-viewable"), c.notViewable);
    EXPECT_EQ(shown("share-download-button"), c.download);
    // The rows "image" and "preview-link" are both viewable as pictures, so the permission alone
    // accounts for the notice, the watermark and the missing download button.
    const bool previewLink = std::string(c.permission) == "preview";
    EXPECT_EQ(shown("share-preview-notice"), previewLink);
    EXPECT_EQ(shown("share-watermark"), previewLink);
    if (previewLink) {
      // Nobody is signed in here, so the watermark names the viewer as anonymous. Only the start
      // of the label is compared, not what follows the bullet.
      EXPECT_TRUE(
          item("share-watermark")->property("label").toString().startsWith(QStringLiteral("anonymous \u2022 ")));
      EXPECT_TRUE(item("watermark-tile"));
    }
    shots(root, QStringLiteral("file-%1").arg(QString::fromLatin1(c.name)));
  }
}

TEST_F(ShareLandingPageTest, TheInlineViewerLoadsWithTheCurrentPass) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // A previewable image: the card (and its viewer) exists before the unlock.
  fk::FakePublicShare share = test::fileShare("Sunset.jpg", "image", "download");
  share.password = "secret";
  share.unlockTtlSeconds = 60;
  const QString token = add(share);
  openAtOther(token);
  ASSERT_TRUE(waitFor("password"));
  const QString api = origin_ + QStringLiteral("/api/v1/shares/") + token;
  // The first round shows that a viewer built before the unlock gets the pass. The second shows
  // that its addresses move on to the new pass rather than keep the one that ran out.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    item("share-password-field")->setProperty("text", QString());
    unlockWith(QStringLiteral("secret"));
    ASSERT_EQ(status(), QStringLiteral("file"));
    const QString pass = landing()->state().shareToken();
    ASSERT_FALSE(pass.isEmpty());
    QQuickItem* viewer = item("share-file-viewer");
    ASSERT_TRUE(viewer);
    // Both addresses are checked, for the file itself and for its web copy, since each carries the
    // pass separately.
    EXPECT_EQ(viewer->property("contentUrl").toString().toStdString(),
              (api + QStringLiteral("/content?st=") + pass).toStdString());
    EXPECT_EQ(viewer->property("webUrl").toString().toStdString(),
              (api + QStringLiteral("/web?st=") + pass).toStdString());
    // The pass times out; the next unlock brings a new one.
    const qint64 left = landing()->state().meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
    timers_->advance(left);
    // The fake counts whole seconds, so the division drops a part and the added second makes up
    // for it: 59400 ms gives 59 + 1 = 60 s, and 60000 ms gives 61 s. The fake thus never lags
    // behind the virtual clock.
    other_.advanceClock(left / 1000 + 1);
    settle();
    ASSERT_EQ(status(), QStringLiteral("password"));
  }
}

TEST_F(ShareLandingPageTest, WithoutAShareLandingExtraTheActiveNasAnswers) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // The same token on both NAS: a map that looks like the extra is not one.
  fk::FakePublicShare theirs = test::fileShare("Theirs.jpg", "image", "download");
  const QString token = add(theirs);
  fk::FakePublicShare mine = test::fileShare("Mine.jpg", "image", "download");
  // With one token on both servers the lookup succeeds wherever it goes, and the file's name tells
  // which NAS answered.
  mine.token = token.toStdString();
  fk::addPublicShare(home_, mine);
  // The active NAS has to be in place before the link opens, because a link without a usable
  // origin is asked there.
  test::activateOnLan(*graph_, home_, *timers_);
  openLink(token, QVariantMap{{QStringLiteral("origin"), origin_}});
  ASSERT_TRUE(waitFor("file"));
  EXPECT_EQ(item("share-file-name")->property("text").toString(), QStringLiteral("Mine.jpg"));
  EXPECT_EQ(home_.server().requestCount("GET", "/api/v1/shares/{token}"), 1);
  tap("share-download-button");
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  // The download follows the NAS that answered for the link, not the origin named in the ignored
  // map.
  EXPECT_TRUE(opened_[0].startsWith(QString::fromStdString(home_.baseUrl())));
}

TEST_F(ShareLandingPageTest, AFolderOffersSavingOnlySignedInAndReopensItsSubfolder) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  fk::FakePublicShare album;
  album.ownerId = "owner";
  album.fileId = "root";
  album.fileName = "Wedding";
  album.isDir = true;
  album.password = "secret";
  album.unlockTtlSeconds = 60;
  album.permission = "download";
  // The only item of the album. It has no children, so opening it later leads to the empty state.
  fakes::FakeSharedFile ceremony;
  ceremony.id = "sub1";
  ceremony.name = "Ceremony";
  ceremony.mimeType = "inode/directory";
  ceremony.isDir = true;
  album.items.push_back(ceremony);
  const QString token = add(album);
  openAtOther(token);
  ASSERT_TRUE(waitFor("password"));
  unlockWith(QStringLiteral("secret"));
  ASSERT_EQ(status(), QStringLiteral("file"));
  QQuickItem* view = item("share-album-view");
  ASSERT_TRUE(view);
  EXPECT_FALSE(shown("share-album-save"));  // signed out
  EXPECT_FALSE(shown("share-landing-scaffold"));
  ASSERT_TRUE(waitFor([&] { return shown("share-album-tile-sub1"); }));
  // The album's requests carry the link's token and the pass, to the link's origin.
  const auto pages = other_.server().requests("GET", "/api/v1/shares/{token}/items");
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back().path, "/api/v1/shares/" + token.toStdString() + "/items");
  EXPECT_EQ(pages.back().queryValue("st"), std::optional<std::string>(landing()->state().shareToken().toStdString()));

  tap("share-album-tile-sub1");
  // Two crumbs are the shared folder and "Ceremony". This is the place that the unlock after the
  // time-out has to bring back.
  ASSERT_TRUE(waitFor([&] { return landing()->state().crumbList().size() == 2; }));
  const qint64 left = landing()->state().meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
  timers_->advance(left);
  settle();
  ASSERT_EQ(status(), QStringLiteral("password"));
  // The fake's clock keeps up with the virtual one, or its next pass is already past.
  other_.advanceClock(left / 1000 + 1);
  // Signing in happens while the password card is up, so the Save button checked at the end comes
  // from the new sign-in and not from how the page was first opened.
  signIn();
  unlockWith(QStringLiteral("secret"));
  ASSERT_EQ(status(), QStringLiteral("file"))
      << landing()->state().passwordErrorText().toStdString() << " typed: " << fieldText().toStdString();
  // Looked up again, since the pointer from before the time-out may belong to a view that is gone.
  view = item("share-album-view");
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitFor([&] { return shown("share-album-empty"); }));
  EXPECT_EQ(item("share-album-crumbs")->property("crumbs").toList().size(), 2);
  EXPECT_TRUE(shown("crumb-sub1"));
  // The last request asks for the children of "sub1", so the subfolder itself was loaded again and
  // the crumbs are not just a leftover.
  EXPECT_EQ(other_.server().requests("GET", "/api/v1/shares/{token}/items").back().queryValue("parent"),
            std::optional<std::string>("sub1"));
  EXPECT_TRUE(shown("share-album-save"));
  shots(root, QStringLiteral("folder-signed-in"));
}

// A picture of a shared folder with a real thumbnail and web copy.
fk::FakeSharedFile albumPicture(int n, const std::string& parent = "") {
  fk::FakeSharedFile f;
  f.id = "p" + std::to_string(1000 + n);
  f.name = "IMG_" + std::to_string(1000 + n) + ".jpg";
  f.mimeType = "image/jpeg";
  f.parentId = parent;
  f.thumb = true;
  f.web = true;
  f.viewable = "image";
  // Gives neighbours clearly different colours and stays within a byte: the remainder is 0 to 179,
  // so the shade is 40 to 219. For n = 5, 185 % 180 = 5 gives shade 45, green 125 and blue 220 -
  // 22 = 198.
  const auto shade = static_cast<uint8_t>(40 + (n * 37) % 180);
  f.thumbnailBytes =
      fk::demoPng(200, 200, shade, static_cast<uint8_t>(120 + n % 60), static_cast<uint8_t>(220 - shade / 2));
  f.webBytes = fk::demoPng(640, 480, shade, 90, 160);
  f.content = f.webBytes;
  return f;
}

// A shared folder without a password, so it opens straight into the "file" status. The items are
// moved in from the by-value argument.
fk::FakePublicShare folderShare(std::vector<fk::FakeSharedFile> items, const char* permission = "download") {
  fk::FakePublicShare share;
  share.ownerId = "owner";
  share.fileId = "root";
  share.fileName = "Wedding";
  share.isDir = true;
  share.permission = permission;
  share.items = std::move(items);
  return share;
}

class ShareAlbumPageTest : public ShareLandingPageTest {
protected:
  // Keeps the token for itemPath(), so after a second call the paths refer to the newer album. The
  // result may be null after a recorded failure; tests that go on to use the album assert on it.
  QQuickItem* openAlbum(fk::FakePublicShare share) {
    token_ = add(std::move(share));
    openAtOther(token_);
    EXPECT_TRUE(waitFor("file"));
    EXPECT_TRUE(shown("share-album-view"));
    return item("share-album-view");
  }
  // Null while no album view exists. The view hands out its controller as a QObject, so a wrong
  // type would come back as null too.
  ShareAlbumController* album() const {
    QQuickItem* view = item("share-album-view");
    return view ? qobject_cast<ShareAlbumController*>(view->property("album").value<QObject*>()) : nullptr;
  }
  // True whenever nothing is loading, which also holds before a further page has been asked for.
  // Tests that expect another page therefore wait for its request first and call this afterwards.
  bool loaded() {
    return waitFor([&] { return album() && !album()->loadingFirst() && !album()->loadingMore(); });
  }
  // Counts by route pattern, so the requests of all links opened in a test add up. Tests compare
  // with an earlier count where something was loaded before.
  int pageRequests() const { return other_.server().requestCount("GET", "/api/v1/shares/{token}/items"); }
  // A concrete path instead of the pattern, which lets a test put a fault on one picture and leave
  // the others alone.
  std::string itemPath(const std::string& id, const char* leaf) const {
    return "/api/v1/shares/" + token_.toStdString() + "/items/" + id + "/" + leaf;
  }
  void albumShots(QQuickItem* root, const QString& name) { shots(root, QStringLiteral("album-") + name); }

  QString token_;
};

TEST_F(ShareAlbumPageTest, TheGridLoadsPageByPageAsItScrollsWithBranding) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  std::vector<fk::FakeSharedFile> items;
  // 130 pictures and the folder make 131 items. In pages of 40 that is 40 + 40 + 40 + 11, so the
  // fourth page is the last.
  for (int i = 0; i < 130; ++i) items.push_back(albumPicture(i));
  fk::FakeSharedFile sub;
  sub.id = "sub";
  sub.name = "Ceremony";
  sub.mimeType = "inode/directory";
  sub.isDir = true;
  items.push_back(sub);
  fk::FakePublicShare share = folderShare(items);
  share.showBranding = true;
  {
    fk::SharingState& st = fk::sharingState(other_);
    // The fake's routes read this state as well, so it is changed under the mutex, and the inner
    // block releases it before the album opens.
    std::lock_guard lock(st.mutex);
    st.studioName = "Lumen Studio";
    st.logoPng = fk::demoPng(80, 80, 200, 60, 90);
  }
  // 40 tiles make seven rows of six, more than 400 px past the window's end.
  fk::setAlbumPageSize(other_, 40);
  ASSERT_TRUE(openAlbum(share));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(album()->itemsModel()->count(), 40);
  EXPECT_EQ(pageRequests(), 1);
  // The first request for the root carries no sort; later ones the NAS's.
  EXPECT_FALSE(other_.server().requests("GET", "/api/v1/shares/{token}/items")[0].queryValue("sort").has_value());
  EXPECT_TRUE(shown("share-album-sort"));
  EXPECT_TRUE(shown("share-album-branding"));
  EXPECT_EQ(item("share-album-studio-name")->property("text").toString(), QStringLiteral("Lumen Studio"));
  EXPECT_TRUE(shown("share-album-download-all"));
  EXPECT_FALSE(shown("share-album-save"));  // signed out
  QQuickItem* grid = item("share-album-grid");
  ASSERT_TRUE(grid);
  // 1232 px wide: six columns.
  EXPECT_NEAR(grid->property("cellWidth").toDouble(), grid->width() / 6, 0.5);
  // A status of 1 is Image.Ready. Waiting for it keeps the picture below from showing a tile whose
  // thumbnail is still on its way.
  ASSERT_TRUE(waitFor([&] {
    QQuickItem* tile = item("share-album-tile-p1000");
    return tile && !test::findItems(tile, QStringLiteral("share-album-thumbnail")).isEmpty() &&
           test::findItems(tile, QStringLiteral("share-album-thumbnail")).first()->property("status").toInt() == 1;
  }));
  albumShots(root, QStringLiteral("grid"));

  // Scrolling near the end loads the next page, one at a time.
  for (int page = 2; page <= 4; ++page) {
    SCOPED_TRACE(page);
    grid = item("share-album-grid");
    // The content's height less the visible height is the furthest scroll position. It is worked
    // out anew each round because a loaded page makes the content longer.
    const double end = grid->property("contentHeight").toDouble() - grid->height();
    grid->setProperty("contentY", end);
    // The request has to be seen before loaded() is asked, which would otherwise be true at once
    // with the next page not yet begun.
    ASSERT_TRUE(waitFor([&] { return pageRequests() >= page; }));
    ASSERT_TRUE(loaded());
  }
  EXPECT_EQ(album()->itemsModel()->count(), 131);
  EXPECT_FALSE(album()->hasMore());
  EXPECT_EQ(pageRequests(), 4);
  EXPECT_EQ(other_.server().requests("GET", "/api/v1/shares/{token}/items")[1].queryValue("sort"),
            std::optional<std::string>("name"));
}

TEST_F(ShareAlbumPageTest, ATallWindowLoadsUntilTheGridIsFull) {
  std::vector<fk::FakeSharedFile> items;
  // 80 pictures in rows of six make 14 rows, enough that the grid fills up before the album runs
  // out.
  for (int i = 0; i < 80; ++i) items.push_back(albumPicture(i));
  fk::setAlbumPageSize(other_, 6);
  auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(test::kRouterView, 1280, 2000));
  ASSERT_TRUE(view);
  settle();
  ASSERT_TRUE(openAlbum(folderShare(items)));
  // Six tiles make one row: pages follow until the grid reaches 400 px past its end.
  const auto full = [&] {
    QQuickItem* grid = item("share-album-grid");
    return loaded() && grid &&
           (grid->property("contentHeight").toDouble() - grid->height() >= 400 || !album()->hasMore());
  };
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, full));
  // Three pages of six are the 18 items expected next. These are lower bounds, because the exact
  // number depends on the height of the tiles.
  EXPECT_GE(pageRequests(), 3);
  EXPECT_GE(album()->itemsModel()->count(), 18);
  EXPECT_TRUE(album()->hasMore());  // it stopped once full, not at the end
}

TEST_F(ShareAlbumPageTest, TheSortNoteTheEmptyAndTheFailedStates) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  std::vector<fk::FakeSharedFile> items;
  for (int i = 0; i < 5; ++i) items.push_back(albumPicture(i));
  fk::setAlbumSortRules(other_, "name", 2);  // too large to sort by date
  ASSERT_TRUE(openAlbum(folderShare(items)));
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(shown("share-album-sort-note"));
  tap("segment-captured");
  ASSERT_TRUE(loaded());
  // The view does ask for the order by capture time. The NAS answers in its own order, so
  // effectiveSort() stays "name" and the note explains the difference.
  EXPECT_EQ(other_.server().requests("GET", "/api/v1/shares/{token}/items").back().queryValue("sort"),
            std::optional<std::string>("captured"));
  EXPECT_TRUE(shown("share-album-sort-note"));
  EXPECT_EQ(album()->effectiveSort(), QStringLiteral("name"));
  albumShots(root, QStringLiteral("sort-note"));

  // A failing first page, then Retry into an empty folder.
  fk::Fault broken;
  broken.status = 500;
  // One failure only, so the retry gets the real answer of the empty album.
  broken.times = 1;
  other_.server().setFault("GET", "/api/v1/shares/{token}/items", broken);
  // The share itself loads and the album view opens; just its first page of items fails. The
  // failure is therefore shown inside the view and the landing status is not "error".
  openAlbum(folderShare({}));
  ASSERT_TRUE(waitFor([&] { return shown("share-album-failed"); }));
  albumShots(root, QStringLiteral("failed"));
  tap("share-album-retry");
  ASSERT_TRUE(waitFor([&] { return shown("share-album-empty"); }));
  // With nothing to put in order the sort control is hidden.
  EXPECT_FALSE(shown("share-album-sort"));
  albumShots(root, QStringLiteral("empty"));
}

TEST_F(ShareAlbumPageTest, FailingThumbnailsProbeOnceAndAnExpiredPassShowsThePasswordCard) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  std::vector<fk::FakeSharedFile> items;
  for (int i = 0; i < 5; ++i) items.push_back(albumPicture(i));
  fk::FakePublicShare share = folderShare(items);
  share.password = "secret";
  share.unlockTtlSeconds = 600;
  token_ = add(share);
  openAtOther(token_);
  ASSERT_TRUE(waitFor("password"));
  fk::Fault broken;
  broken.status = 500;
  broken.times = 5;
  // Set between the password card and the unlock, because the grid asks for its thumbnails as soon
  // as it appears. Five failures cover one request for each of the five pictures.
  other_.server().setFault("GET", "/api/v1/shares/{token}/items/{id}/thumbnail", broken);
  unlockWith(QStringLiteral("secret"));
  ASSERT_TRUE(waitFor("file"));
  ASSERT_TRUE(loaded());
  // The requests alone are not enough, since the fake counts them as they arrive. probePending()
  // shows that the failures have reached the album.
  ASSERT_TRUE(waitFor([&] {
    return other_.server().requestCount("GET", "/api/v1/shares/{token}/items/{id}/thumbnail") >= 5 &&
           album()->probePending();
  }));
  const int before = pageRequests();
  // One millisecond short of the 500 ms after which the probe runs, so no request may have gone
  // out yet.
  timers_->advance(499);
  settle();
  EXPECT_EQ(pageRequests(), before);
  // The pass is gone at the NAS meanwhile: the probe finds it out.
  fk::Fault expired;
  expired.status = 401;
  expired.body = R"({"error_code":"AUTH_SHARE_TOKEN_INVALID","message":"Timed out"})";
  expired.times = 1;
  other_.server().setFault("GET", "/api/v1/shares/{token}/items", expired);
  timers_->advance(1);
  ASSERT_TRUE(waitFor("password"));
  // Five broken thumbnails lead to a single extra request for the items, not to one each.
  EXPECT_EQ(pageRequests(), before + 1);
  EXPECT_EQ(item("share-password-field")->property("errorText").toString(),
            QString::fromUtf8(ShareLandingController::kTimedOut));
}

TEST_F(ShareAlbumPageTest, AGoneShareShowsTheErrorStatus) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(openAlbum(folderShare({albumPicture(0), albumPicture(1)})));
  ASSERT_TRUE(loaded());
  fk::Fault gone;
  gone.status = 404;
  gone.body = R"({"error_code":"NOT_FOUND_SHARE","message":"This link does not exist"})";
  // Set after the first page has loaded, so the probe is the first request to meet it.
  other_.server().setFault("GET", "/api/v1/shares/{token}/items", gone);
  // Reports a broken picture straight to the controller, which starts the same delayed probe that
  // failing thumbnails do. The fake then need not break any image.
  album()->onImageError();
  timers_->advance(500);
  ASSERT_TRUE(waitFor("error"));
  EXPECT_EQ(item("share-error")->property("message").toString(), QStringLiteral("This link does not exist"));
}

TEST_F(ShareAlbumPageTest, DownloadAllOffersTwoChoicesAndOpensTheArchive) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(openAlbum(folderShare({albumPicture(0), albumPicture(1), albumPicture(2)})));
  ASSERT_TRUE(loaded());
  tap("share-album-download-all");
  ASSERT_TRUE(waitFor([&] { return harness_.findObject(QStringLiteral("share-album-download-all-web")); }));
  // Three pictures are in the album, so a limit of two makes the web choice fail. The notice is
  // shown and no address is opened.
  fk::setAlbumWebArchiveLimit(other_, 2);
  auto* web = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("share-album-download-all-web")));
  ASSERT_TRUE(web);
  harness_.click(harness_.at(web, web->width() / 2, web->height() / 2));
  ASSERT_TRUE(waitFor(
      [&] { return graph_->notices().message() == QString::fromUtf8(ShareAlbumController::kTooManyPictures); }));
  EXPECT_TRUE(opened_.empty());
  // The other choice is not held to that limit. The address is the bare archive path with no "st"
  // in the query, because this link has no password and so no pass.
  album()->downloadAll(false);
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0].toStdString(), origin_.toStdString() + "/api/v1/shares/" + token_.toStdString() + "/archive");
}

TEST_F(ShareAlbumPageTest, TheViewerRetriesFallsBackMarksAndPlays) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  std::vector<fk::FakeSharedFile> items;
  // 36 pictures and the clip make 37 files: 30 on the first page and 7 on the second.
  for (int i = 0; i < 36; ++i) items.push_back(albumPicture(i));
  fk::FakeSharedFile clip;
  clip.id = "zclip";
  // Sorts after the "IMG_" names, which puts the clip at index 36, the last page of the pager.
  clip.name = "zz-clip.mp4";
  clip.mimeType = "video/mp4";
  clip.viewable = "video";
  items.push_back(clip);
  fk::FakePublicShare share = folderShare(items);
  share.showBranding = true;
  share.watermark = true;
  {
    fk::SharingState& st = fk::sharingState(other_);
    std::lock_guard lock(st.mutex);
    st.studioName = "Lumen Studio";
    st.logoPng = "not a picture";  // the logo fails: the name stands in
  }
  // Five rows of six fill the window: the grid asks for no second page by itself.
  fk::setAlbumPageSize(other_, 30);
  ASSERT_TRUE(openAlbum(share));
  ASSERT_TRUE(loaded());
  // The logo failed to decode: the header shows the name alone.
  ASSERT_TRUE(waitFor([&] { return !shown("share-album-logo"); }));

  // The web copy of the first picture answers 429 twice: one retry 5 s later, then the thumbnail.
  fk::Fault busy;
  busy.status = 429;
  // One for the first request and one for the retry, so the viewer has to fall back to the
  // thumbnail.
  busy.times = 2;
  other_.server().setFault("GET", itemPath("p1000", "web"), busy);
  tap("share-album-tile-p1000");
  ASSERT_TRUE(shown("share-album-viewer"));
  // The fake counts a request as it arrives: wait for the picture to have its answer.
  const auto retryPending = [&] {
    QQuickItem* page = item("viewer-image-p1000");
    auto* steps = page ? qobject_cast<ShareViewerPicture*>(page->property("steps").value<QObject*>()) : nullptr;
    return steps && steps->retryPending();
  };
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, retryPending));
  EXPECT_EQ(other_.server().requestCount("GET", itemPath("p1000", "web")), 1);
  EXPECT_FALSE(shown("share-album-larger-view-note"));
  // 4999 ms must leave the retry waiting, and the one millisecond after it completes the 5 s.
  timers_->advance(4999);
  settle();
  EXPECT_TRUE(retryPending());
  timers_->advance(1);
  ASSERT_TRUE(waitFor([&] {
    return other_.server().requestCount("GET", itemPath("p1000", "web")) == 2 && shown("share-album-larger-view-note");
  }));
  // The grid may have asked for this thumbnail already, hence at least one. The studio's name
  // stands on the picture because the logo could not be decoded.
  ASSERT_TRUE(waitFor([&] {
    return other_.server().requestCount("GET", itemPath("p1000", "thumbnail")) >= 1 && shown("studio-mark-name");
  }));
  EXPECT_EQ(item("share-album-viewer-title")->property("text").toString(), QStringLiteral("IMG_1000.jpg"));
  albumShots(root, QStringLiteral("viewer-caption"));

  // Paging near the end asks for more; the page on screen stays.
  QQuickItem* pager = item("share-album-pager");
  ASSERT_TRUE(pager);
  auto* list = pager->property("view").value<QQuickItem*>();
  ASSERT_TRUE(list);
  const int requests = pageRequests();
  ASSERT_EQ(album()->fileCount(), 30);
  list->setProperty("currentIndex", 24);
  settle();
  EXPECT_EQ(pageRequests(), requests);  // six from the end
  // Counting the page itself, index 24 of 30 has six pages left and index 25 has five. The request
  // for more starts at five.
  list->setProperty("currentIndex", 25);
  ASSERT_TRUE(waitFor([&] { return pageRequests() > requests; }));
  ASSERT_TRUE(loaded());
  // Waits for the files of the second page, 30 + 7, so that the next checks see the list after it
  // has grown.
  ASSERT_TRUE(waitFor([&] { return album()->fileCount() == 37; }));
  settle();
  EXPECT_EQ(list->property("currentIndex").toInt(), 25);
  EXPECT_EQ(item("share-album-viewer-title")->property("text").toString(), QStringLiteral("IMG_1025.jpg"));

  // The video's page: Play opens its address outside the application.
  list->setProperty("currentIndex", 36);
  // Mode 0 is ListView.Beginning. The view jumps straight to the clip, so the wait does not depend
  // on moving past the pages in between.
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 36), Q_ARG(int, 0));
  ASSERT_TRUE(waitFor([&] { return shown("share-album-play"); }));
  QQuickItem* play = nullptr;
  // Sets play to the button whose centre lies within the window's width, or back to null. Starting
  // from null each time keeps a pointer from an earlier run from being used after its page is
  // gone.
  const auto onScreen = [&] {
    play = nullptr;
    for (QQuickItem* found : test::findItems(harness_.window()->contentItem(), QStringLiteral("share-album-play"))) {
      const QPointF at = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
      if (found->isVisible() && at.x() >= 0 && at.x() < harness_.window()->width()) play = found;
    }
    return play != nullptr;
  };
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, onScreen));
  albumShots(root, QStringLiteral("viewer-play"));
  // The pager keeps its neighbours' pages built: tap the copy on screen.
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, onScreen));
  harness_.click(harness_.at(play, play->width() / 2, play->height() / 2));
  settle();
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  // The clip opens by its content address, again without a pass, since the link has no password.
  EXPECT_EQ(opened_[0].toStdString(),
            origin_.toStdString() + "/api/v1/shares/" + token_.toStdString() + "/items/zclip/content");
  tap("share-album-viewer-close");
  EXPECT_FALSE(shown("share-album-viewer"));
}

TEST_F(ShareAlbumPageTest, ANotViewableFileOnALinkThatCannotDownloadOpensTheModal) {
  ASSERT_TRUE(load());
  fk::FakeSharedFile doc;
  doc.id = "doc";
  doc.name = "notes.bin";
  doc.viewable = "none";
  // Both conditions matter: "none" means the viewer has nothing to show, and "view" means that a
  // download cannot be offered instead.
  ASSERT_TRUE(openAlbum(folderShare({doc}, "view")));
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(shown("share-album-download-all"));
  tap("share-album-tile-doc");
  ASSERT_TRUE(waitFor([&] { return harness_.findObject(QStringLiteral("share-not-viewable")); }));
  EXPECT_FALSE(shown("share-album-viewer"));
}

TEST_F(ShareAlbumPageTest, TheStudioMarkShowsAWorkingLogo) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  fk::FakePublicShare share = folderShare({albumPicture(0), albumPicture(1)});
  share.showBranding = true;
  share.watermark = true;
  {
    fk::SharingState& st = fk::sharingState(other_);
    std::lock_guard lock(st.mutex);
    st.studioName = "Lumen Studio";
    st.logoPng = fk::demoPng(120, 60, 240, 240, 240);
  }
  ASSERT_TRUE(openAlbum(share));
  ASSERT_TRUE(loaded());
  tap("share-album-tile-p1000");
  ASSERT_TRUE(shown("share-album-viewer"));
  // Looks for the mark inside the page of the open picture only. The logo must be visible and have
  // status 1, Image.Ready, because an item that is still loading exists as well.
  const auto logoReady = [&] {
    QQuickItem* page = item("viewer-image-p1000");
    if (!page) return false;
    const QList<QQuickItem*> logos = test::findItems(page, QStringLiteral("studio-mark-logo"));
    return !logos.isEmpty() && logos.first()->isVisible() && logos.first()->property("status").toInt() == 1;
  };
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, logoReady));
  // Logo and name exclude each other here: a logo that loads leaves no need for the name.
  EXPECT_FALSE(shown("studio-mark-name"));
  albumShots(root, QStringLiteral("viewer-studio-logo"));
}

TEST_F(ShareAlbumPageTest, TheWatermarkTilesAPicture) {
  const QString png = dir_.filePath(QStringLiteral("picture.png"));
  {
    // The file is closed at the end of this block, which writes out its buffer before QML reads
    // the picture.
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::string bytes = fk::demoPng(640, 480, 90, 140, 200);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  // Loads the overlay by itself, without a share. The %1 is filled with the picture's file
  // address, and the two overlays differ in size and in having a picture beneath.
  const QByteArray qml = QStringLiteral(R"(
import QtQuick
import Larkspen.ShareAlbum
Item {
    anchors.fill: parent
    WatermarkOverlay {
        objectName: "small"
        visible: false
        width: 320
        height: 144
        header: "bob|1772874300"
    }
    WatermarkOverlay {
        objectName: "over-picture"
        anchors.fill: parent
        header: "bob|1772874300"
        Image {
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            source: "%1"
        }
    }
}
)")
                             .arg(QUrl::fromLocalFile(png).toString())
                             .toUtf8();
  auto* root = qobject_cast<QQuickItem*>(harness_.loadKit(qml, 1280, 800));
  ASSERT_TRUE(root) << harness_.lastError().toStdString();
  settle();
  // 320 x 144: (2 + 2) x (2 + 2) tiles.
  auto* small = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("small")));
  ASSERT_TRUE(small);
  // The small overlay is invisible, so it stays out of the screenshots, yet its tiles are built
  // and can be counted.
  const QList<QQuickItem*> grids = test::findItems(small, QStringLiteral("watermark-tiles"));
  ASSERT_EQ(grids.size(), 1);
  int tiles = 0;
  // Compares by prefix, so that tiles with a longer name count too. The exact name is on just one
  // of them, as the check after this shows.
  for (QQuickItem* tile : grids.first()->childItems())
    if (tile->objectName().startsWith(QStringLiteral("watermark-tile"))) ++tiles;
  EXPECT_EQ(tiles, 16);
  EXPECT_EQ(test::findItems(small, QStringLiteral("watermark-tile")).size(), 1);
  QQuickItem* over = item("over-picture");
  ASSERT_TRUE(over);
  // The label begins with the part of the header before the bar, followed by the bullet.
  EXPECT_TRUE(over->property("label").toString().startsWith(QStringLiteral("bob \u2022 ")));
  shots(root, QStringLiteral("album-watermark-picture"));
}

// Where media open inside the application, the album view is told so by the graph.
class ShareAlbumInAppMediaTest : public ShareAlbumPageTest {
protected:
  // Hides the base's function of the same name, so it has to call it to keep the module setup. The
  // switch must change here, since the fixture's constructor copies it into the graph's overrides.
  static void SetUpTestSuite() {
    ShareAlbumPageTest::SetUpTestSuite();
    opensInInstalledApp_ = false;
  }
  // The switch is a static shared with the other suites of this file, so it is put back for
  // whichever runs next.
  static void TearDownTestSuite() { opensInInstalledApp_ = true; }
};

TEST_F(ShareAlbumInAppMediaTest, TheAlbumViewFollowsTheGraphsOpenSwitch) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(openAlbum(folderShare({albumPicture(0)})));
  ASSERT_TRUE(album());
  // The value has come the whole way: from the static through the overrides into the graph, and
  // from there to the controller that the album view created.
  EXPECT_FALSE(album()->opensInInstalledApp());
}

}  // namespace
}  // namespace lk
