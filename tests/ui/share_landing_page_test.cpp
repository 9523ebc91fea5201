// The share landing page of "/s/<token>" through LarkspenApp and the router's view,
// offscreen: links of a second fake NAS (their own origin) and of the active one,
// signed out and signed in, on virtual time, with screenshots of every view.

#include <gtest/gtest.h>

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

constexpr char kRouterView[] = R"(
import Larkspen
RouterView {
    anchors.fill: parent
    router: LarkspenApp.router
}
)";

class ShareLandingPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  ShareLandingPageTest() {
    fk::installPublicShareRoutes(other_);
    fk::installPublicShareRoutes(home_);
    timers_->setWallClock(QDateTime::fromSecsSinceEpoch(other_.now(), Qt::UTC));
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.urlOpener = [this](QUrl url) { return opened(std::move(url)); };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    origin_ = QString::fromStdString(other_.baseUrl());
  }
  ~ShareLandingPageTest() override { test::drainEvents(); }

  QCoro::Task<bool> opened(QUrl url) {
    opened_.push_back(url.toString(QUrl::FullyEncoded));
    co_return true;
  }

  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* load() {
    auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(kRouterView, 1280, 800));
    EXPECT_TRUE(view) << harness_.lastError().toStdString();
    settle();
    return view;
  }
  void signIn() {
    test::markSignedIn(*graph_);
    settle();
  }
  QString add(fk::FakePublicShare share) { return QString::fromStdString(fk::addPublicShare(other_, share)); }
  // Pushes the link's route as a pasted link of the second NAS would.
  void openLink(const QString& token, const QVariant& extra) {
    graph_->router().push(QStringLiteral("/s/") + token, extra);
    settle();
  }
  void openAtOther(const QString& token) { openLink(token, ShareLandingExtra{origin_}.toVariant()); }

  QQuickItem* item(const char* name) const {
    return test::visibleItemNamed(harness_.window(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  ShareLandingController* landing() const {
    QQuickItem* page = item("share-landing-screen");
    return page ? qobject_cast<ShareLandingController*>(page->property("landing").value<QObject*>()) : nullptr;
  }
  QString status() const { return landing() ? landing()->state().statusName() : QString(); }
  bool waitFor(const char* wanted) {
    return test::settleUntil([this] { settle(); }, [&] { return status() == QLatin1String(wanted); });
  }
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  void type(const char* field, const QString& text) {
    QQuickItem* input = item(field);
    ASSERT_TRUE(input) << field;
    auto* editor = input->property("field").value<QQuickItem*>();
    ASSERT_TRUE(editor);
    editor->forceActiveFocus();
    for (const QChar c : text) QTest::keyClick(harness_.window(), c.toLatin1());
    settle();
  }
  void unlockWith(const QString& password) {
    type("share-password-field", password);
    tap("share-unlock-button");
    ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return landing() && !landing()->state().unlocking; }));
  }
  QString fieldText() const {
    QQuickItem* input = item("share-password-field");
    return input ? input->property("text").toString() : QString();
  }
  // Whether every card's box shows its own colour: the kit's boxes fade (in real time)
  // into a colour that changed just after a theme switch ended.
  bool cardColoursSettled() const {
    for (QQuickItem* box : test::findItems(harness_.window()->contentItem(), QStringLiteral("cardBox"))) {
      const QList<QQuickItem*> parts = box->childItems();
      if (!parts.isEmpty() && parts.last()->property("color") != box->property("color")) return false;
    }
    return true;
  }
  // Light and dark, 1280 x 800 and 500 x 800.
  void shots(QQuickItem* root, const QString& name) {
    const auto settled = [this] {
      settle();
      EXPECT_TRUE(test::settleUntil([this] { settle(); }, [this] { return cardColoursSettled(); }, 2000));
    };
    settled();
    test::pageShots(harness_, root, QStringLiteral("share-landing-") + name, settled,
                    {QSize(1280, 800), QSize(500, 800)});
  }

  test::KitHarness harness_;
  QTemporaryDir dir_;
  QObject messenger_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fk::FakeNas home_{test::onAddress("127.0.72.1")};
  fk::FakeNas other_{test::onAddress("127.0.72.2")};
  AppGraph* graph_ = nullptr;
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
  EXPECT_EQ(opened_[0], origin_ + QStringLiteral("/api/v1/shares/") + token + QStringLiteral("/content?st=") +
                            landing()->state().shareToken());
  EXPECT_FALSE(shown("share-download-unavailable"));

  // What was opened above the page goes when the pass times out (virtual time).
  const qint64 left = landing()->state().meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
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
  for (int i = 0; i < 5; ++i) {
    item("share-password-field")->setProperty("text", QString());
    unlockWith(QStringLiteral("wrong"));
  }
  EXPECT_TRUE(shown("share-locked-out"));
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
  timers_->setWallClock(landing()->state().meta->shareTokenExpiresAt->toDateTime());
  tap("share-download-button");
  EXPECT_EQ(status(), QStringLiteral("password"));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ShareLandingPageTest, LoadFailuresShowTheirMessage) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  const QString token = add(test::fileShare("a.jpg", "image", "download"));
  openAtOther(QStringLiteral("unknown"));
  ASSERT_TRUE(waitFor("error"));
  EXPECT_EQ(item("share-error")->property("message").toString(), QStringLiteral("This link does not exist"));
  shots(root, QStringLiteral("error"));

  fk::Fault list;
  list.status = 200;
  list.body = "[]";
  other_.server().setFault("GET", "/api/v1/shares/{token}", list);
  openAtOther(token);
  ASSERT_TRUE(waitFor("error"));
  EXPECT_EQ(item("share-error")->property("message").toString(), QStringLiteral("This share link is not available."));

  origin_ = QStringLiteral("http://127.0.72.2:%1").arg(fk::closedLoopbackPort("127.0.72.2"));
  openAtOther(token);
  ASSERT_TRUE(waitFor("error"));
  const QString refused = item("share-error")->property("message").toString();
  EXPECT_FALSE(refused.isEmpty());
  EXPECT_NE(refused, QStringLiteral("This share link is not available."));
}

TEST_F(ShareLandingPageTest, TheFileCardTakesEachForm) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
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
      EXPECT_EQ(item("share-preview-image")->height(), c.height);
    }
    EXPECT_EQ(shown("share-not-viewable"), c.notViewable);
    EXPECT_EQ(shown("share-download-button"), c.download);
    const bool previewLink = std::string(c.permission) == "preview";
    EXPECT_EQ(shown("share-preview-notice"), previewLink);
    EXPECT_EQ(shown("share-watermark"), previewLink);
    if (previewLink) {
      EXPECT_TRUE(item("share-watermark-text")->property("text").toString().startsWith(QStringLiteral("anonymous")));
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
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    item("share-password-field")->setProperty("text", QString());
    unlockWith(QStringLiteral("secret"));
    ASSERT_EQ(status(), QStringLiteral("file"));
    const QString pass = landing()->state().shareToken();
    ASSERT_FALSE(pass.isEmpty());
    QQuickItem* viewer = item("share-file-viewer");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->property("contentUrl").toString().toStdString(),
              (api + QStringLiteral("/content?st=") + pass).toStdString());
    EXPECT_EQ(viewer->property("webUrl").toString().toStdString(),
              (api + QStringLiteral("/web?st=") + pass).toStdString());
    // The pass times out; the next unlock brings a new one.
    const qint64 left = landing()->state().meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
    timers_->advance(left);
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
  mine.token = token.toStdString();
  fk::addPublicShare(home_, mine);
  test::activateOnLan(*graph_, home_, *timers_);
  openLink(token, QVariantMap{{QStringLiteral("origin"), origin_}});
  ASSERT_TRUE(waitFor("file"));
  EXPECT_EQ(item("share-file-name")->property("text").toString(), QStringLiteral("Mine.jpg"));
  EXPECT_EQ(home_.server().requestCount("GET", "/api/v1/shares/{token}"), 1);
  tap("share-download-button");
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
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
  const QString token = add(album);
  openAtOther(token);
  ASSERT_TRUE(waitFor("password"));
  unlockWith(QStringLiteral("secret"));
  ASSERT_EQ(status(), QStringLiteral("file"));
  QQuickItem* view = item("share-album-view");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->property("token").toString(), token);
  EXPECT_EQ(view->property("origin").toString(), origin_);
  EXPECT_FALSE(view->property("shareToken").toString().isEmpty());
  EXPECT_FALSE(shown("share-album-save"));  // signed out
  EXPECT_FALSE(shown("share-landing-scaffold"));

  QMetaObject::invokeMethod(view, "openFolder", Q_ARG(QVariant, QStringLiteral("sub1")),
                            Q_ARG(QVariant, QStringLiteral("Ceremony")));
  settle();
  const qint64 left = landing()->state().meta->shareTokenExpiresAt->micros / 1000 - timers_->nowMsSinceEpoch();
  timers_->advance(left);
  settle();
  ASSERT_EQ(status(), QStringLiteral("password"));
  // The fake's clock keeps up with the virtual one, or its next pass is already past.
  other_.advanceClock(left / 1000 + 1);
  signIn();
  unlockWith(QStringLiteral("secret"));
  ASSERT_EQ(status(), QStringLiteral("file"))
      << landing()->state().passwordErrorText().toStdString() << " typed: " << fieldText().toStdString();
  view = item("share-album-view");
  ASSERT_TRUE(view);
  EXPECT_EQ(item("share-album-trail")->property("text").toString(), QStringLiteral("Wedding / Ceremony"));
  EXPECT_TRUE(shown("share-album-save"));
  shots(root, QStringLiteral("folder-signed-in"));
}

}  // namespace
}  // namespace lk
