// The window's side of an open (fallback sheet, chooser, download dialog) and the
// local-file screen, driven through LarkspenApp against the real graph.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "features/audio/audio_engine_test_fixture.h"
#include "features/open/dispatch/open_requests.h"
#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_scope.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

// The router's view and the window's open host, as the root window holds them.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Open
import Larkspen.Viewer
Rectangle {
    id: holder
    // The modal tests hide the pages behind (the splash while signed out).
    property bool pagesShown: true
    property bool errorShown: false
    property bool withRetry: false
    property int retries: 0
    color: Theme.tokens.canvas
    ViewerError {
        objectName: "viewerErrorPage"
        anchors.fill: parent
        z: 1
        visible: holder.errorShown
        error: ({ "icon": "link_off", "title": "File not found", "hint": "It may have been moved or deleted from the NAS." })
        retry: holder.withRetry ? function () { holder.retries++; } : null
    }
    RouterView {
        anchors.fill: parent
        visible: holder.pagesShown
        router: LarkspenApp.router
    }
    OpenCallerHost {
        context: holder
        requests: LarkspenApp.openRequests
    }
}
)";

// The two entries differ in every field, so the comparison at the end of the chooser test can tell
// which of them came back.
const DesktopApp kUsual{"usual.desktop", "Film Player", true};
const DesktopApp kOther{"other.desktop", "Media Studio", false};

// The audio slot is a base: it empties after the graph (the audio screen reads the
// run's handler, made here on a fake engine).
class OpenPagesTest : private test::AudioSlot, public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The order matters: the overrides borrow the timers, messenger and temp directory, the graph is
  // built from them, audio start-up is run to its end, and only then is the page loaded, because
  // its bindings read LarkspenApp.router and LarkspenApp.openRequests as they are created.
  OpenPagesTest() {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.audioEngineFactory = []() -> std::unique_ptr<JustAudioEngine> {
      return std::make_unique<test::FakeAudioEngine>();
    };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::runTask(graph_->seams().initAudio());
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, 1280, 800));
    // A non-fatal check, since GoogleTest's fatal ASSERT macros return from the function and so
    // cannot be used in a constructor. The QML error text is added to the failure.
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
  }
  // The body of a destructor runs before the members are destroyed, so events still queued are
  // delivered while the harness, messenger and running tasks exist.
  ~OpenPagesTest() override { test::drainEvents(); }

  // One round is not enough: drained events can change the page, and that change shows only in a
  // later frame, which may post events of its own. Four rounds let such short chains run out.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      harness_.frame();
      test::drainEvents();
    }
  }
  QObject* object(const char* name) const { return harness_.findObject(QString::fromLatin1(name)); }
  // Null both when the name is not found and when the object found is not a QQuickItem; use
  // object() for things such as popups, which are not items themselves.
  QQuickItem* item(const char* name) const { return qobject_cast<QQuickItem*>(object(name)); }
  // Clicks the centre, so a 200 by 40 button is hit at (100, 20). The ASSERT leaves only this
  // helper: a missing target marks the test as failed, but the caller's next lines still run.
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Light and dark, at the two window sizes, once the modal named opened is in place.
  void shots(const QString& name, const char* opened = nullptr) {
    root_->setProperty("pagesShown", false);
    if (opened) {
      // A popup's opened property turns true only after its enter transition, so waiting for it
      // keeps half-faded modals out of the pictures. The object is looked up again on each poll
      // because it may not exist at first.
      EXPECT_TRUE(test::waitUntil(
          [&] {
            QObject* modal = object(opened);
            return modal && modal->property("opened").toBool();
          },
          5000))
          << opened;
    }
    test::pageShots(harness_, root_, QStringLiteral("open-") + name, [this] { settle(); });
    // The pages have to be back before the caller goes on, since hidden items take no mouse input
    // and a test may tap inside a page next.
    root_->setProperty("pagesShown", true);
    settle();
  }
  // Starts a request without waiting for its answer, because the test itself has to play the user
  // who gives it. The capturing task is kept in runners_, the outcome is shared with it, and the
  // settle gives the modal time to appear before the caller looks for it.
  template <typename T>
  std::shared_ptr<test::detail::Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<test::detail::Outcome<T>>();
    runners_.push_back(test::detail::capture(std::move(task), out));
    settle();
    return out;
  }
  // A modal answers once its closing transition has run.
  template <typename T>
  bool closed(const test::detail::Outcome<T>& out) {
    // False after five seconds without an answer. Assert on this before reading out.value, which
    // holds nothing until the task is done.
    return test::waitUntil([&] { return out.done; }, 5000);
  }
  QString registerFile(const char* path, const char* mime, qint64 size) {
    // The display name is the last part of the path, so "/home/u/one.jpg" is registered as
    // "one.jpg". The returned token is what the local routes and "local:" ids are built from.
    return graph_->open().localOpenRegistry().registerFile(LocalSource{.path = QString::fromLatin1(path)},
                                                           QString::fromLatin1(mime), QDateTime::currentDateTimeUtc(),
                                                           QString::fromLatin1(path).section(u'/', -1), size);
  }
  QStringList rootPages() const {
    // Bottom of the stack first, so the last name is the page on top.
    QStringList pages;
    for (const RouteEntry& entry : graph_->router().rootStack()) pages << entry.page();
    return pages;
  }

  test::KitHarness harness_{1};
  test::TempDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
  // Declared last and therefore destroyed first, before the objects its tasks may still refer to.
  std::vector<QCoro::Task<void>> runners_;
};

TEST_F(OpenPagesTest, TheFallbackSheetIsABottomSheetAndItsRowsAnswer) {
  OpenRequests& requests = graph_->open().openRequests();
  ASSERT_TRUE(requests.mounted());
  const QString message = QString::fromLatin1(open_texts::kNoAppOpened);
  auto withBrowser = start(requests.showFallbackSheet(true, message));
  QObject* sheet = object("openFallbackSheet");
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->property("dialogForm").toBool()) << "a bottom sheet at every width";
  EXPECT_EQ(object("modalTitle")->property("text").toString(), "Could not open here");
  EXPECT_EQ(object("openFallbackMessage")->property("text").toString(), message);
  ASSERT_TRUE(item("open-fallback-browser"));
  ASSERT_TRUE(item("open-fallback-save"));
  shots(QStringLiteral("fallback-sheet-browser"), "openFallbackSheet");
  tap("open-fallback-browser");
  ASSERT_TRUE(closed(*withBrowser));
  // Two layers: the outer value is set once the task has finished, the inner optional is the
  // user's answer, empty when the sheet was dismissed.
  EXPECT_EQ(*withBrowser->value, std::optional<OpenAction>(OpenAction::openInBrowser));

  auto saveOnly = start(requests.showFallbackSheet(false, QString::fromLatin1(open_texts::kSaveInstead)));
  // With false as the first argument the browser row is not created at all, rather than merely
  // hidden.
  EXPECT_FALSE(item("open-fallback-browser"));
  shots(QStringLiteral("fallback-sheet-save-only"), "openFallbackSheet");
  tap("open-fallback-save");
  ASSERT_TRUE(closed(*saveOnly));
  EXPECT_EQ(*saveOnly->value, std::optional<OpenAction>(OpenAction::saveToDevice));

  // Escape dismisses it: none.
  auto dismissed = start(requests.showFallbackSheet(false, QString::fromLatin1(open_texts::kSaveInstead)));
  harness_.key(Qt::Key_Escape);
  ASSERT_TRUE(closed(*dismissed));
  EXPECT_EQ(*dismissed->value, std::nullopt);
}

TEST_F(OpenPagesTest, TheChooserListsTheAppsAndAnswersThePick) {
  // Rows are named by position in this list, so "open-with-1" stands for kOther.
  auto picked = start(graph_->open().openRequests().chooseApp({kUsual, kOther}));
  EXPECT_EQ(object("modalTitle")->property("text").toString(), "Open with");
  ASSERT_TRUE(item("open-with-0"));
  ASSERT_TRUE(item("open-with-1"));
  shots(QStringLiteral("chooser"), "appModal");
  tap("open-with-1");
  ASSERT_TRUE(closed(*picked));
  EXPECT_EQ(*picked->value, std::optional<DesktopApp>(kOther));
}

TEST_F(OpenPagesTest, TheDownloadDialogShowsASpinnerThenABarAndCancelReachesTheToken) {
  int cancels = 0;
  // Unlike the sheet and the chooser, this returns a handle at once instead of a task, and the
  // test drives the dialog through it.
  std::shared_ptr<OpenProgress> dialog = graph_->open().openRequests().showProgress(
      QStringLiteral("Quarterly report.pdf"), QString::fromLatin1(open_texts::kDownloading), [&] { ++cancels; });
  settle();
  // Its surface holds the whole content.
  QObject* shown = object("appProgressDialog");
  ASSERT_TRUE(shown);
  auto* content = qvariant_cast<QQuickItem*>(shown->property("contentItem"));
  ASSERT_TRUE(content);
  EXPECT_GE(shown->property("height").toDouble(), content->implicitHeight());
  QQuickItem* spinner = item("progressSpinner");
  QQuickItem* bar = item("progressBar");
  ASSERT_TRUE(spinner && bar);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(bar->isVisible());
  shots(QStringLiteral("progress-spinner"), "appProgressDialog");
  // Until a fraction is set the length is unknown and the spinner shows; the first fraction swaps
  // it for the bar.
  dialog->setFraction(0.4);
  settle();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(spinner->isVisible());
  shots(QStringLiteral("progress-bar"), "appProgressDialog");
  // A tap outside does not close it; Cancel reaches the token.
  harness_.click(QPointF(10, 10));
  settle();
  EXPECT_TRUE(item("progressCancel"));
  tap("progressCancel");
  // Exactly one also proves that the earlier tap at (10, 10) did not count as a cancel.
  EXPECT_EQ(cancels, 1);
  dialog->close();
  settle();
  EXPECT_FALSE(item("appProgressDialog"));
}

TEST_F(OpenPagesTest, ABatchOpensItsImagesInOneViewerAndEveryOtherFileAbove) {
  const QString first = registerFile("/home/u/one.jpg", "image/jpeg", 10);
  const QString second = registerFile("/home/u/two.png", "image/png", 20);
  const QString video = registerFile("/home/u/clip.mp4", "video/mp4", 30);
  const QString song = registerFile("/home/u/song.mp3", "audio/mpeg", 40);
  graph_->open().localOpenRegistry().setBatch({first, second, video, song});
  // Before sign-in: the local-file route needs none.
  graph_->router().go(QStringLiteral("/open/local/") + second);
  for (int i = 0; i < 4; ++i) settle();
  // Four files give three pages: both images share the viewer at the bottom, then the video, then
  // the song on top, which is also the current location.
  EXPECT_EQ(rootPages(), (QStringList{"ImageCarouselScreen", "VideoPlayerScreen", "AudioPlayerScreen"}));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/media/audio/local:") + song);
  const std::optional<ViewerScope>& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope);
  ASSERT_EQ(scope->files.size(), 2);
  EXPECT_EQ(scope->files[0].id, QStringLiteral("local:") + first);
  // The route named the second image, yet the viewer starts at the first one of the batch.
  EXPECT_EQ(scope->index, 0);
  // The scope's files are the two images only, while its local sources cover the whole batch.
  EXPECT_EQ(scope->localSources.size(), 4);
  EXPECT_EQ(graph_->router().rootStack().first().location, QStringLiteral("/media/viewer/local:") + first);

  // A new batch takes off every one that can go.
  EXPECT_EQ(graph_->router().closeLocalScreens(), 2);
  EXPECT_EQ(rootPages(), QStringList{"ImageCarouselScreen"});
}

TEST_F(OpenPagesTest, AnUnknownTokenShowsThePlaceholderWithAWayHome) {
  graph_->router().go(QStringLiteral("/open/local/0123456789abcdef0123456789abcdef"));
  settle();
  QQuickItem* placeholder = item("localOpenPlaceholder");
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->isVisible());
  // The spinner item still exists here and is only hidden, so visibility is checked, not absence.
  EXPECT_FALSE(item("localOpenSpinner")->isVisible());
  EXPECT_EQ(placeholder->property("title").toString(), "This file is no longer open");
  shots(QStringLiteral("local-placeholder"));
  tap("localOpenHome");
  EXPECT_FALSE(graph_->router().location().startsWith(QLatin1String("/open/local/")));
}

// The viewers' error page: the row's texts, and "Try again" only with a retry.
TEST_F(OpenPagesTest, TheViewerErrorPageOffersTryAgainOnlyWithARetry) {
  root_->setProperty("errorShown", true);
  settle();
  QQuickItem* page = item("viewerErrorPage");
  ASSERT_TRUE(page);
  EXPECT_EQ(object("emptyTitle")->property("text").toString(), "File not found");
  EXPECT_FALSE(item("viewerErrorRetry"));
  // The page's retry binding reads this flag, so flipping it swaps null for a function and the
  // button appears without a reload.
  root_->setProperty("withRetry", true);
  settle();
  tap("viewerErrorRetry");
  EXPECT_EQ(root_->property("retries").toInt(), 1);
}

}  // namespace
}  // namespace lk
