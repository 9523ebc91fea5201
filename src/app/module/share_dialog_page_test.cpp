/*
 * Drives the share dialog in a real QML window against a fake NAS and checks both sides: what the
 * dialog shows and what body it posts to /api/v1/shares. A test signs in first, because that step
 * also configures the connection and loads the scene; then it opens the dialog through the same
 * request object the application uses, taps controls by object name and waits for the model to
 * settle. Application timers are virtual, while switch animations and network replies take real
 * time, so the waits poll and pump frames instead of counting on a fixed number of steps. The
 * suite runs once in light and once in dark.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "core/channels/method_channel.h"
#include "core/files/file_entry.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "fakes/studio_profile_routes.h"
#include "features/settings/studio_profile.h"
#include "features/sharing/share_dialog_model.h"
#include "features/sharing/share_dialog_requests.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_module.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/memory_clipboard.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The smallest scene that can show the dialog. The host is bound to the application's request
// object, so a show() from C++ opens the modal here without a file browser page.
constexpr char kHost[] = R"(
import QtQuick
import Larkspen
import Larkspen.Sharing
Item {
    anchors.fill: parent
    ShareDialogHost {
        anchors.fill: parent
        requests: LarkspenApp.shareDialogRequests
    }
}
)";

// The answer is taken by value and so lives in the coroutine frame; the caller's flag may change
// afterwards without affecting a call already made.
QCoro::Task<bool> opened(bool answer) { co_return answer; }

// The blanks around the name are deliberate input: the subtitle check further down expects "Lumen
// Studio", which holds only if the model trims it.
QCoro::Task<StudioProfile> namedStudio() {
  StudioProfile profile;
  profile.studioName = QStringLiteral("  Lumen Studio ");
  co_return profile;
}

// The "Share" modal through LarkspenApp over a graph signed in on a fake NAS whose
// profile has a public base (a tunnel address on loopback that nothing answers).
class ShareDialogPageTest : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { test::prepareStyledPageSuite(); }

  // The parameter picks the theme of the harness. The routes go in before the graph exists, so its
  // first request already finds them.
  ShareDialogPageTest() : harness_(GetParam()) {
    fk::installSharingRoutes(nas_);
    fk::installDataPlaneRoutes(nas_);
    // An empty studio profile: branding offered, the watermark not yet.
    fk::installStudioProfileRoutes(nas_);
    // Virtual timers and a temporary directory keep a test apart from the real clock and from the
    // state of other runs.
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.clipboard = clipboard_;
    // The lambda shares ownership of the flag instead of capturing the fixture, and reads it at
    // call time. A test can therefore set it to false halfway through and make the next attempt to
    // open the share sheet fail.
    std::shared_ptr<bool> sheetOpens = sheetOpens_;
    overrides.urlOpener = [sheetOpens](QUrl) { return opened(*sheetOpens); };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // The destructor body runs before the members are destroyed, so events still queued are handled
  // while the window, the graph and the fake NAS exist.
  ~ShareDialogPageTest() override { test::drainEvents(); }

  // Signs in a user of that role and makes the NAS active, with a public base or not.
  std::string signIn(const std::string& role, bool publicBase = true) {
    // The returned id lets a test seed links that belong to the signed-in user.
    const std::string userId = test::signInAs(*graph_, nas_, *timers_, role + "@example.test", "User", role);
    ConnectionProfile profile;
    profile.deviceId = QString::fromStdString(nas_.deviceId());
    // The LAN address is the fake server's own, so the graph's requests land there.
    profile.lan.ips = {QString::fromStdString(nas_.server().host())};
    profile.lan.port = nas_.port();
    if (publicBase) {
      // Links are built on this address, though nothing listens on it. Without it the dialog has
      // no base for a link and create stops before posting.
      profile.cloudflare.enabled = true;
      profile.cloudflare.url = QStringLiteral("https://127.0.0.1:%1").arg(tunnelPort_);
    }
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    // The scene is loaded last, over a graph that is signed in and configured. ADD_FAILURE is used
    // because this function returns a value, and ASSERT macros work only in functions returning
    // void.
    if (!harness_.loadKit(kHost, 1280, 800)) ADD_FAILURE() << harness_.lastError().toStdString();
    return userId;
  }

  // Opens the dialog as the file browser does and waits for its face.
  void open(const QString& id, const QString& name, bool isFolder, const QString& face = QStringLiteral("form")) {
    // The face is "form" for users who may share and "guest" for guests; waiting for the wrong one
    // runs into the timeout. A failed ASSERT ends this helper alone, and the test body goes on
    // after it.
    graph_->sharing().shareDialogRequests().show(id, name, isFolder);
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      ShareDialogModel* m = model();
      return m && m->face() == face;
    }));
    // The model is ready before the modal has finished fading in. Waiting for full opacity keeps
    // later taps and screenshots from hitting a half-shown dialog.
    QObject* modal = harness_.findObject(QStringLiteral("appModal"));
    ASSERT_TRUE(modal);
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return modal->property("opacity").toReal() >= 1.0;
    }));
  }
  // Looked up afresh on each call and null while no dialog is open. A pointer taken from here must
  // not be used after the dialog closes.
  ShareDialogModel* model() const {
    QObject* dialog = harness_.findObject(QStringLiteral("share-dialog"));
    return dialog ? qvariant_cast<ShareDialogModel*>(dialog->property("model")) : nullptr;
  }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  // isVisible() also takes hidden ancestors into account, and an item that does not exist counts
  // as not shown.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    ASSERT_TRUE(target->isVisible()) << name.toStdString();
    // The click goes to the centre of the item in window coordinates, so it passes through normal
    // hit testing. A disabled button can be tapped too; the tap then has no effect.
    harness_.click(target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    harness_.frame();
  }
  void type(const QString& field, const QString& text) {
    QQuickItem* target = item(field);
    ASSERT_TRUE(target) << field.toStdString();
    // Sets the property directly and sends no key events, so this covers the binding to the text
    // and not keyboard handling.
    target->setProperty("text", text);
    harness_.frame();
  }
  // Taps Create Link and waits for the dialog to settle.
  void create() {
    tap(QStringLiteral("share-create"));
    // Being idle again means either outcome, the result face or the form with an error, so callers
    // check which one they got.
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return model() && !model()->busy();
    }));
  }
  // Counts requests that reached the fake NAS. A refusal made by the dialog itself leaves the
  // count unchanged.
  int posts() const { return nas_.server().requestCount("POST", "/api/v1/shares"); }
  // Gives a null JSON value when nothing was posted yet, otherwise the body of the latest post.
  nlohmann::json lastPost() const {
    const auto seen = nas_.server().requests("POST", "/api/v1/shares");
    return seen.empty() ? nlohmann::json() : nlohmann::json::parse(seen.back().body);
  }
  // The style's switch thumbs (its slide runs on real time).
  QList<QQuickItem*> thumbs() const {
    return test::findItems(harness_.window()->contentItem(), QStringLiteral("switchThumb"));
  }
  // Waits until every thumb stands at the end its switch's state says.
  void settleSwitches() {
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      for (QQuickItem* thumb : thumbs()) {
        QQuickItem* track = thumb->parentItem();
        QQuickItem* control = track ? track->parentItem() : nullptr;
        if (!control) continue;
        // The thumb rests 4 from either end of its track. With a track 52 wide and a thumb 20
        // wide, on means x = 52 - 20 - 4 = 28 and off means x = 4; half a pixel of difference is
        // accepted. A form without switches passes at once.
        const qreal end = control->property("checked").toBool() ? track->width() - thumb->width() - 4 : 4;
        if (qAbs(thumb->x() - end) > 0.5) return false;
      }
      return true;
    }));
  }
  // What a switch row's switch shows.
  bool switchOn(const QString& row) const {
    // The tappable part is named with "-switch", the control holding the state with
    // "-switch-control". A missing control reads as off.
    QQuickItem* control = item(row + QStringLiteral("-switch-control"));
    return control && control->property("checked").toBool();
  }
  void shot(const QString& name) {
    // One picture for a narrow and one for a wide window, with the theme and width in the name,
    // such as share-dialog-result-dark-600.
    for (const int width : {600, 1280}) {
      harness_.window()->resize(width, 800);
      harness_.frame();
      harness_.frame();
      settleSwitches();
      const QString mode = GetParam() == 2 ? QStringLiteral("dark") : QStringLiteral("light");
      EXPECT_FALSE(
          harness_.saveScreenshot(QStringLiteral("share-dialog-%1-%2-%3").arg(name, mode).arg(width)).isEmpty());
    }
    // Back to the size the scene was loaded with, so the taps that follow meet the same layout as
    // before the pictures.
    harness_.window()->resize(1280, 800);
    harness_.frame();
  }

  // Members are destroyed in reverse order, so the timers, the messenger and the temporary
  // directory declared here outlive the harness and the engine the graph was provided for.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_;
  fk::FakeNas nas_;
  const uint16_t tunnelPort_ = fk::closedLoopbackPort();
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  std::shared_ptr<bool> sheetOpens_ = std::make_shared<bool>(true);
  AppGraph* graph_ = nullptr;
};

TEST_P(ShareDialogPageTest, FileLinkIsMadeShownAndCopied) {
  signIn("owner");
  // A link to the same file owned by somebody else is already on the NAS, so the dialog has to
  // cope with a file that was shared before.
  fk::addPublicShare(nas_, {.ownerId = "nobody", .fileId = "f1"});
  open(QStringLiteral("f1"), QStringLiteral("report.pdf"), false);
  EXPECT_EQ(harness_.findObject(QStringLiteral("appModal"))->property("title").toString(),
            QStringLiteral("Share \"report.pdf\""));
  shot(QStringLiteral("file-form"));
  create();
  ASSERT_EQ(model()->face(), QStringLiteral("result"));
  const nlohmann::json body = lastPost();
  // These are the untouched defaults of the form: no password travels as an empty string, no
  // expiry and no limit as null, and the photo size is left out because a PDF is not a picture.
  EXPECT_EQ(body["permission"], "download");
  EXPECT_EQ(body["password"], "");
  EXPECT_TRUE(body["expires_at"].is_null());
  EXPECT_TRUE(body["download_limit"].is_null());
  EXPECT_FALSE(body.contains("photo_size"));
  const QString address = model()->createdAddress();
  // The link must start with the public base and not with the LAN address over which the post
  // itself went.
  EXPECT_TRUE(address.startsWith(QStringLiteral("https://127.0.0.1:%1/s/").arg(tunnelPort_))) << address.toStdString();
  shot(QStringLiteral("result"));
  tap(QStringLiteral("share-copy-url"));
  EXPECT_EQ(clipboard_->text(), address);
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Link copied"));
  *sheetOpens_ = false;
  // Clearing the copy notice first makes sure the message awaited below comes from the failed
  // send.
  graph_->notices().clearAll();
  tap(QStringLiteral("share-send"));
  ASSERT_TRUE(
      test::waitUntil([&] { return graph_->notices().message() == QStringLiteral("Could not open the share menu."); }));
  tap(QStringLiteral("share-done"));
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return harness_.findObject(QStringLiteral("appModal")) == nullptr;
  }));
}

TEST_P(ShareDialogPageTest, TheResultIsTheNewLinkNotAnOlderOneOfTheSameFile) {
  signIn("owner");
  open(QStringLiteral("f1"), QStringLiteral("notes.txt"), false);
  create();
  // Copied as a string, since the model goes away with the dialog in the next step.
  const QString first = model()->createdAddress();
  tap(QStringLiteral("share-done"));
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return harness_.findObject(QStringLiteral("appModal")) == nullptr;
  }));
  // The first link stays in the list behind the new one.
  open(QStringLiteral("f1"), QStringLiteral("notes.txt"), false);
  tap(QStringLiteral("share-password-toggle-switch"));
  type(QStringLiteral("share-password-field"), QStringLiteral("secret"));
  create();
  ASSERT_EQ(model()->face(), QStringLiteral("result"));
  EXPECT_NE(model()->createdAddress(), first);
  const auto& links = graph_->sharing().sharingController().state().publicShares;
  // The newest link stands first in the list, so links[0] has to be the one just made and the
  // first link follows behind it.
  ASSERT_GE(links.size(), 2);
  EXPECT_TRUE(model()->createdAddress().endsWith(links[0].token));
  EXPECT_EQ(lastPost()["password"], "secret");
  // The unlock time goes along with the password and is one hour, 3600 seconds.
  EXPECT_EQ(lastPost()["unlock_ttl_seconds"], 3600);
}

TEST_P(ShareDialogPageTest, AnOlderLinkAReloadListsMeanwhileIsNotTheResult) {
  const std::string me = signIn("owner");
  fk::addPublicShare(nas_, {.ownerId = me, .fileId = "f1", .token = "oldertoken"});
  open(QStringLiteral("f1"), QStringLiteral("notes.txt"), false);
  // Holds back a single post, which leaves a window in which the list can change while the dialog
  // is still waiting for its answer.
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas_.server().setFault("POST", "/api/v1/shares", hold);
  tap(QStringLiteral("share-create"));
  // The post must have arrived and be held before the reload starts; otherwise the order of the
  // two would be left to chance.
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return nas_.server().heldCount("POST", "/api/v1/shares") == 1;
  }));
  // A reload meanwhile (the sharing screen's pull) lists the older link alone.
  SharingController& controller = graph_->sharing().sharingController();
  controller.requestReload();
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    const QList<PublicShareLink>& links = controller.state().publicShares;
    // At this point the older link is the sole entry for the file. A dialog that picked its result
    // by looking for a link newly listed for f1 would settle on this one.
    return links.size() == 1 && links[0].token == QStringLiteral("oldertoken");
  }));
  // Only now does the NAS answer the create, and the address shown has to come from that answer.
  nas_.server().release("POST", "/api/v1/shares");
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return model() && !model()->busy();
  }));
  ASSERT_EQ(model()->face(), QStringLiteral("result"));
  EXPECT_FALSE(model()->createdAddress().endsWith(QStringLiteral("oldertoken")))
      << model()->createdAddress().toStdString();
}

TEST_P(ShareDialogPageTest, FolderOffersTwoKindsAndBrandingButNoLimit) {
  signIn("owner");
  open(QStringLiteral("d1"), QStringLiteral("Wedding"), true);
  EXPECT_TRUE(shown(QStringLiteral("segment-view")));
  EXPECT_TRUE(shown(QStringLiteral("segment-download")));
  EXPECT_FALSE(shown(QStringLiteral("segment-preview")));
  EXPECT_FALSE(shown(QStringLiteral("share-limit-toggle")));
  EXPECT_FALSE(shown(QStringLiteral("share-photo-size")));
  EXPECT_FALSE(shown(QStringLiteral("share-preview-note")));
  EXPECT_TRUE(shown(QStringLiteral("share-branding-toggle")));
  // The NAS's studio profile is empty: the watermark cannot be turned on yet.
  EXPECT_EQ(model()->watermarkSubtitle(), QStringLiteral("Add a studio name or logo in Settings first."));
  EXPECT_FALSE(model()->watermarkChangeable());
  // The limit toggle is hidden for folders, so it is switched on behind the interface. The body
  // further down must still carry a null limit.
  model()->setLimitOn(true);
  EXPECT_FALSE(thumbs().isEmpty());  // the application's style, not the stock one
  // The switch shows the state after each tap.
  tap(QStringLiteral("share-branding-toggle-switch"));
  EXPECT_TRUE(model()->brandingOn());
  EXPECT_TRUE(switchOn(QStringLiteral("share-branding-toggle")));
  tap(QStringLiteral("share-branding-toggle-switch"));
  EXPECT_FALSE(model()->brandingOn());
  EXPECT_FALSE(switchOn(QStringLiteral("share-branding-toggle")));
  // The third tap leaves branding on for the post below: off, on, off, on.
  tap(QStringLiteral("share-branding-toggle-switch"));
  EXPECT_TRUE(switchOn(QStringLiteral("share-branding-toggle")));
  EXPECT_FALSE(switchOn(QStringLiteral("share-watermark-toggle")));
  EXPECT_FALSE(item(QStringLiteral("share-watermark-toggle-switch-control"))->isEnabled());
  shot(QStringLiteral("folder-form"));
  create();
  const nlohmann::json body = lastPost();
  EXPECT_TRUE(body["download_limit"].is_null());
  EXPECT_EQ(body["show_branding"], true);
  // A watermark that cannot be turned on is left out of the body altogether, not sent as false.
  EXPECT_FALSE(body.contains("watermark"));
  EXPECT_FALSE(body.contains("photo_size"));
}

TEST_P(ShareDialogPageTest, PhotoSizeAndWarningFollowTheFileAndTheKind) {
  signIn("owner");
  // asks tells whether the size choice is shown, warns whether the warning about a file the
  // browser cannot show appears. An empty sent means the field must be absent from the body.
  struct Case {
    QString name;
    QString kind;
    bool asks;
    bool warns;
    std::optional<std::string> sent;
  };
  // Holiday.HEIC as a download asks for the size and sends "web" when nothing is chosen; as a view
  // it sends "original" without asking. The upper-case ending must be recognised too. scan.bmp
  // counts as a picture but gets no choice. The warning depends on file and kind together:
  // report.docx warns for view and preview but not for download.
  const Case cases[] = {
      {QStringLiteral("Holiday.HEIC"), QStringLiteral("download"), true, false, "web"},
      {QStringLiteral("Holiday.HEIC"), QStringLiteral("view"), false, false, "original"},
      {QStringLiteral("scan.bmp"), QStringLiteral("download"), false, false, "original"},
      {QStringLiteral("notes.txt"), QStringLiteral("download"), false, false, std::nullopt},
      {QStringLiteral("report.docx"), QStringLiteral("view"), false, true, std::nullopt},
      {QStringLiteral("report.docx"), QStringLiteral("download"), false, false, std::nullopt},
      {QStringLiteral("report.docx"), QStringLiteral("preview"), false, true, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = c.name.toStdString() + "/" + c.kind.toStdString();
    // A new file id per case, f1 to f7, keeps links made by earlier cases from belonging to the
    // file under test.
    open(QStringLiteral("f%1").arg(++n), c.name, false);
    // Download is preselected, so that kind needs no tap.
    if (c.kind != QStringLiteral("download")) tap(QStringLiteral("segment-") + c.kind);
    EXPECT_EQ(shown(QStringLiteral("share-photo-size")), c.asks) << label;
    EXPECT_EQ(shown(QStringLiteral("share-not-viewable-warning")), c.warns) << label;
    if (c.kind != QStringLiteral("preview")) {
      const int before = posts();
      create();
      // Exactly one more post than before, so the body read next is this case's and not a
      // leftover.
      ASSERT_EQ(posts(), before + 1) << label;
      const nlohmann::json body = lastPost();
      if (c.sent)
        EXPECT_EQ(body.value("photo_size", std::string("<none>")), *c.sent) << label;
      else
        EXPECT_FALSE(body.contains("photo_size")) << label;
    }
    QObject* modal = harness_.findObject(QStringLiteral("appModal"));
    // Closes the modal through its own function, which works from the form as well as from the
    // result. The next case needs it gone, or open() could find the previous dialog.
    if (modal) QMetaObject::invokeMethod(modal, "done", Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return harness_.findObject(QStringLiteral("appModal")) == nullptr;
    }));
  }
}

TEST_P(ShareDialogPageTest, PasswordRulesAndTheLimitButtons) {
  signIn("owner");
  open(QStringLiteral("f1"), QStringLiteral("a.pdf"), false);
  tap(QStringLiteral("share-password-toggle-switch"));
  struct Case {
    QString password;
    QString error;  // empty: accepted
  };
  // The limit is counted in UTF-8 bytes: 37 times é is 37 x 2 = 74 and is refused, while 72 times
  // "a" is exactly 72 and passes. Three blanks are a valid password and are sent untrimmed; an
  // empty one is refused.
  const Case cases[] = {
      {QString(), QStringLiteral("Enter a password, or turn off password protection.")},
      {QString(37, QChar(0x00e9)), QStringLiteral("That password is too long. Use a shorter one (up to 72 letters).")},
      {QString(72, QLatin1Char('a')), QString()},
      {QStringLiteral("   "), QString()},
  };
  for (const Case& c : cases) {
    const int before = posts();
    // The same model takes the cases one after another, so an accepted password must also clear
    // the error left by the refused one before it.
    ShareDialogModel* m = model();
    m->create(c.password);
    ASSERT_TRUE(test::waitUntil([&] { return !m->busy(); }));
    EXPECT_EQ(m->error(), c.error) << c.password.size();
    // A refused password must not cause a request: the count grows by 1 for an accepted case and
    // by 0 otherwise.
    EXPECT_EQ(posts(), before + (c.error.isEmpty() ? 1 : 0)) << c.password.size();
    if (!c.error.isEmpty()) {
      harness_.frame();
      EXPECT_TRUE(shown(QStringLiteral("share-create-error")));
      if (c.password.isEmpty()) shot(QStringLiteral("error-password"));
    } else {
      EXPECT_EQ(lastPost()["password"], c.password.toStdString());
    }
  }
}

TEST_P(ShareDialogPageTest, LimitStaysAtOneOrMoreWithoutUpperBound) {
  signIn("owner");
  open(QStringLiteral("f1"), QStringLiteral("a.pdf"), false);
  tap(QStringLiteral("share-limit-toggle-switch"));
  // More taps than are needed to reach 1; the surplus ones land on a disabled button and change
  // nothing.
  for (int i = 0; i < 9; ++i) tap(QStringLiteral("share-limit-dec"));
  EXPECT_EQ(model()->downloadLimit(), 1);
  EXPECT_FALSE(item(QStringLiteral("share-limit-dec"))->isEnabled());
  // Calls the model directly, because the disabled button would hide a missing lower bound in the
  // model itself.
  model()->decreaseLimit();
  EXPECT_EQ(model()->downloadLimit(), 1);
  // Ten steps up from 1 give 11, the value the post must carry.
  for (int i = 0; i < 10; ++i) tap(QStringLiteral("share-limit-inc"));
  EXPECT_EQ(model()->downloadLimit(), 11);
  create();
  EXPECT_EQ(lastPost()["download_limit"], 11);
}

TEST_P(ShareDialogPageTest, ThePickedDayIsSentAsItsEnd) {
  signIn("owner");
  open(QStringLiteral("f1"), QStringLiteral("a.pdf"), false);
  ShareDialogModel* m = model();
  // Taken from the virtual clock, which the model's dates also follow; the system clock could
  // disagree with it.
  const QDateTime now = timers_->now().toLocalTime();
  // Seven days ahead until something is picked.
  EXPECT_EQ(m->expiry().toSecsSinceEpoch(), now.addSecs(604'800).toSecsSinceEpoch());
  const QDate today = now.date();
  EXPECT_TRUE(m->canPick(today.year(), today.month(), today.day()));
  // The range is inclusive at both ends: today and the 365th day after it can be picked, yesterday
  // and the 366th cannot.
  const QDate last = today.addDays(365);
  EXPECT_TRUE(m->canPick(last.year(), last.month(), last.day()));
  const QDate past = today.addDays(366);
  EXPECT_FALSE(m->canPick(past.year(), past.month(), past.day()));
  const QDate yesterday = today.addDays(-1);
  EXPECT_FALSE(m->canPick(yesterday.year(), yesterday.month(), yesterday.day()));

  tap(QStringLiteral("share-expiry-toggle-switch"));
  tap(QStringLiteral("share-pick-expiry"));
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    QObject* picker = harness_.findObject(QStringLiteral("share-expiry-picker"));
    return picker && picker->property("opened").toBool();
  }));
  shot(QStringLiteral("date-picker"));
  // The month arrows stop at today's month and at the month of the last day.
  QObject* picker = harness_.findObject(QStringLiteral("share-expiry-picker"));
  // Turns year and month into one number that grows by 1 per month, also across a new year:
  // December of year 1 is 12 + 12 = 24, January of year 2 is 24 + 1 = 25.
  const auto shownMonth = [&] { return picker->property("year").toInt() * 12 + picker->property("month").toInt(); };
  // The loop ends when the arrow is disabled; the count is a guard against an arrow that stays
  // enabled. The picker starts at most one month ahead, as the default is seven days away.
  for (int i = 0; i < 3 && item(QStringLiteral("share-expiry-prev"))->isEnabled(); ++i)
    tap(QStringLiteral("share-expiry-prev"));
  EXPECT_EQ(shownMonth(), today.year() * 12 + today.month());
  // The last day is at most twelve months away, so 15 steps are enough to run into the stop.
  for (int i = 0; i < 15 && item(QStringLiteral("share-expiry-next"))->isEnabled(); ++i)
    tap(QStringLiteral("share-expiry-next"));
  EXPECT_EQ(shownMonth(), last.year() * 12 + last.month());
  // Cancelling keeps the expiry.
  const QDateTime before = m->expiry();
  tap(QStringLiteral("share-expiry-cancel"));
  EXPECT_EQ(m->expiry(), before);

  // Today is still a valid choice although part of it has passed, since the link runs to the end
  // of the day.
  m->pickExpiry(today.year(), today.month(), today.day());
  EXPECT_EQ(m->expiryText(), today.toString(QStringLiteral("yyyy-MM-dd")));
  create();
  const QDateTime end(today, QTime(23, 59, 59, 999), Qt::LocalTime);
  // The time is sent as local time without a zone suffix and ends in T23:59:59.999.
  EXPECT_EQ(lastPost()["expires_at"], end.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString());
}

TEST_P(ShareDialogPageTest, GuestsSeeReadOnlyAccess) {
  signIn("guest");
  // Guests get another face in place of the form, so open() has to be told to wait for that one.
  open(QStringLiteral("f1"), QStringLiteral("a.pdf"), false, QStringLiteral("guest"));
  EXPECT_TRUE(shown(QStringLiteral("share-guest")));
  EXPECT_FALSE(shown(QStringLiteral("share-form")));
}

TEST_P(ShareDialogPageTest, BrandingAndWatermarkAreCoupled) {
  signIn("owner");
  open(QStringLiteral("d1"), QStringLiteral("Wedding"), true);
  ShareDialogModel* m = model();
  // The stand-in's empty profile keeps the watermark off; a profile with a name lets it on.
  m->setWatermarkOn(true);
  // The refused switch must leave no trace: the watermark stays off and does not pull branding on
  // with it.
  EXPECT_FALSE(m->watermarkOn());
  EXPECT_FALSE(m->brandingOn());
}

TEST_P(ShareDialogPageTest, WithAStudioProfileWatermarkAndBrandingFollowEachOther) {
  signIn("owner");
  // A model is built by hand from the graph's dependencies with just the profile source replaced.
  // No dialog or window takes part in this test.
  ShareDialogDeps deps = graph_->sharing().shareDialogDeps();
  deps.studioProfile = namedStudio;
  ShareDialogModel m(std::move(deps), QStringLiteral("d1"), QStringLiteral("Wedding"), true);
  // The profile arrives asynchronously, and until then the watermark cannot be changed; switching
  // it on earlier would be ignored.
  ASSERT_TRUE(test::waitUntil([&] { return m.watermarkChangeable(); }));
  EXPECT_EQ(m.studioSubtitle(), QStringLiteral("Lumen Studio"));
  EXPECT_EQ(m.watermarkSubtitle(),
            QStringLiteral("Shows your logo over the pictures. It discourages copying but cannot prevent it."));
  // The coupling works in both directions: turning the watermark on brings branding with it, and
  // turning branding off takes the watermark away.
  m.setWatermarkOn(true);
  EXPECT_TRUE(m.watermarkOn());
  EXPECT_TRUE(m.brandingOn());
  m.setBrandingOn(false);
  EXPECT_FALSE(m.brandingOn());
  EXPECT_FALSE(m.watermarkOn());
}

TEST_P(ShareDialogPageTest, NoPublicBaseAndRefusalsShowTheirBanner) {
  signIn("owner", false);
  open(QStringLiteral("f1"), QStringLiteral("a.pdf"), false);
  create();
  EXPECT_EQ(model()->error(), QString::fromUtf8(ShareDialogModel::kNoWebAddress));
  // The missing address is noticed before anything is sent, so no link is left on the NAS that
  // nobody could be given.
  EXPECT_EQ(posts(), 0);
  shot(QStringLiteral("error-no-address"));
}

TEST_P(ShareDialogPageTest, ARefusedCreateShowsTheNasMessage) {
  signIn("owner");
  open(QStringLiteral("f1"), QStringLiteral("a.pdf"), false);
  fk::Fault fault;
  fault.status = 403;
  fault.body = R"({"error_code":"PERMISSION_DENIED","message":"You cannot share this file"})";
  // One refusal, after which the route answers normally; this lets the second create below
  // succeed.
  fault.times = 1;
  nas_.server().setFault("POST", "/api/v1/shares", fault);
  create();
  EXPECT_EQ(model()->face(), QStringLiteral("form"));
  // The text comes from the message field of the reply, not from the error code or the status.
  EXPECT_EQ(model()->error(), QStringLiteral("You cannot share this file"));
  EXPECT_TRUE(shown(QStringLiteral("share-create-error")));
  shot(QStringLiteral("error-refused"));
  create();  // a new attempt clears the banner
  EXPECT_EQ(model()->face(), QStringLiteral("result"));
}

TEST_P(ShareDialogPageTest, TheFileBrowserSeamsReachTheSharingController) {
  signIn("owner");
  {
    // The lock guards the fake's state, and the block ends it before the calls below make the
    // fake's routes need that state themselves.
    fk::SharingState& fake = fk::sharingState(nas_);
    std::lock_guard lock(fake.mutex);
    // The trash entry and the file have different ids, t1 and f1, which the restore check relies
    // on.
    fake.trash.push_back({{"id", "t1"}, {"file_id", "f1"}, {"name", "gone.txt"}});
  }
  AppSeams& seams = graph_->seams();
  FileEntry entry;
  entry.id = QStringLiteral("f2");
  entry.name = QStringLiteral("other.txt");
  entry.sizeBytes = 5;
  seams.moveToTrash(entry, QStringLiteral("/docs/other.txt"));
  SharingController& controller = graph_->sharing().sharingController();
  // Checked without waiting: the moved file must be listed, and listed first, as soon as the call
  // returns.
  ASSERT_FALSE(controller.state().trashItems.isEmpty());
  EXPECT_EQ(controller.state().trashItems[0].fileId, QStringLiteral("f2"));
  seams.discardLocalTrash({QStringLiteral("f2")});
  for (const TrashItem& row : controller.state().trashItems) EXPECT_NE(row.fileId, QStringLiteral("f2"));

  // The files screen's Undo: the file comes out of the NAS trash.
  const bool undone = test::runTaskVirtual(seams.restoreDeleted({QStringLiteral("f1")}), *timers_);
  EXPECT_TRUE(undone);
  {
    fk::SharingState& fake = fk::sharingState(nas_);
    std::lock_guard lock(fake.mutex);
    ASSERT_EQ(fake.restores.size(), 1u);
    // The caller passed the file id f1, but the NAS was asked to restore t1, so the id was
    // translated to that of the trash entry on the way.
    EXPECT_EQ(fake.restores[0].first, "t1");
  }
  seams.showShareDialog(QStringLiteral("f3"), QStringLiteral("c.pdf"), false);
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    // Waiting for this file id proves that the arguments of the seam reached the dialog, not just
    // that some dialog opened.
    return model() && model()->fileId() == QStringLiteral("f3");
  }));
}

// 1 is light and 2 is dark, as in shot(). The generator puts the theme into the test name in place
// of a bare index.
INSTANTIATE_TEST_SUITE_P(Themes, ShareDialogPageTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
}  // namespace lk
