/*
 * Runs the video screen in the real app graph against a fake NAS, with a fake playback engine that
 * records the calls it gets and lets a test report duration, position, playing and errors. A test
 * calls make() first, since that creates the NAS and the graph, then places files on the NAS and
 * entries in the viewer's scope, and then calls load(). The installed-app switch given to make()
 * decides whether a video may be handed to another program or plays in the screen. Timers are
 * virtual, so delays pass only when a test moves them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QTest>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/theme/quick/kit_services.h"
#include "fakes/fake_nas.h"
#include "fakes/fake_player_platform.h"
#include "fakes/file_api_routes.h"
#include "fakes/file_routes.h"
#include "features/player/screen/video_player_screen_model.h"
#include "features/viewer/viewer_scope.h"
#include "module/media_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The Loader ties the screen's life to "show": load() sets it to true to open the screen, and
// setting it to false removes the screen, which is how leaving is tested. The name testRoute has
// to exist in the root context before this is loaded.
constexpr char kPage[] = R"(
import Larkspen
import Larkspen.Theme
import Larkspen.VideoPlayer
import Larkspen.Open
Item {
    id: holder
    // Pushed once the page around it shows in the light theme.
    property bool show: false
    // The window's side of an open, as the root window holds it.
    OpenCallerHost {
        context: holder
        requests: LarkspenApp.openRequests
    }
    Loader {
        anchors.fill: parent
        active: parent.show
        sourceComponent: VideoPlayerScreen {
            objectName: "screen"
            route: testRoute
            fades: false
        }
    }
}
)";

// Builds the app's own view of a file for the viewer's scope. Its id, name and size have to match
// what putVideo() places on the NAS.
FileEntry videoEntry(const QString& id, const QString& name, qint64 size) {
  FileEntry file;
  file.id = id;
  file.name = name;
  file.parentId = QString::fromLatin1(fk::kDefaultRootId);
  file.sizeBytes = size;
  file.mimeType = QStringLiteral("video/mp4");
  file.updatedAt = QDateTime::fromString(QStringLiteral("2024-03-07T10:00:00Z"), Qt::ISODate);
  return file;
}

// The video screen in the real graph on the fake NAS (active, on the LAN), with a fake
// engine; the installed-app switch as the test says. Light mode outside: the page is
// dark all the same.
class VideoScreenPageTest : public test::MediaPageTest {
protected:
  // Has to run before putVideo(), putSubtitle() and load(), which use the NAS or the graph made
  // here. The factory only stores a function, so engine_ stays null until the graph asks for a
  // player.
  void make(bool installedApps) {
    nas_ = std::make_unique<fk::FakeNas>();
    fk::installFileApiRoutes(*nas_);
    AppGraph::Overrides graphOverrides = overrides();
    graphOverrides.openSwitches.opensInInstalledApp = installedApps;
    graphOverrides.playerPlatformFactory = [this] {
      auto made = std::make_unique<test::FakePlayerPlatform>();
      // The pointer is noted before ownership passes to the caller, so that tests can go on
      // driving the engine.
      engine_ = made.get();
      return made;
    };
    provide(std::move(graphOverrides));
    test::signInOwner(*graph_, *nas_, *timers_);
    test::activateOnLan(*graph_, *nas_, *timers_);
  }
  void putVideo(const std::string& id, const std::string& name) {
    fk::FakeEntry e;
    e.id = id;
    e.name = name;
    e.parentId = fk::kDefaultRootId;
    e.mimeType = "video/mp4";
    // The listed size is 700 MiB although the content is one short line. That is enough because
    // the fake engine does not decode anything.
    e.sizeBytes = 734'003'200;
    fk::putEntry(*nas_, e, "not really a video");
  }
  void putSubtitle(const std::string& id, const std::string& name, const std::string& content) {
    fk::FakeEntry e;
    e.id = id;
    e.name = name;
    e.parentId = fk::kDefaultRootId;
    // The listing gives the true length of the content. The test for a subtitle larger than its
    // listing builds its entry by hand for that reason.
    e.sizeBytes = static_cast<int64_t>(content.size());
    fk::putEntry(*nas_, e, content);
  }

  // Opens the screen in two steps: the page around it is loaded and settled first, and only then
  // is the screen created by setting "show". The test receives the root, and root_ keeps it for
  // later changes.
  QQuickItem* load(const QString& id, int width = 1280, int height = 800) {
    QVariantMap route{{QStringLiteral("arguments"), QVariantMap{{QStringLiteral("id"), id}}}};
    // Set before the document is loaded, because the screen's route binding looks the name up when
    // it is created.
    harness_.engine().rootContext()->setContextProperty(QStringLiteral("testRoute"), route);
    auto* root = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, width, height));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    // Puts the interface kit on the same virtual clock as the graph, so one advance() moves both.
    if (KitServices* kit = KitServices::of(harness_.engine())) kit->setTimers(timers_);
    root_ = root;
    settle();
    root->setProperty("show", true);
    settle();
    return root;
  }
  // Long enough for the 120 ms fades.
  void settle() {
    // Frames and queued work alternate because each can set off more of the other; a single round
    // could stop halfway through a change.
    for (int i = 0; i < 12; ++i) {
      harness_.frame();
      test::runTaskVirtual(idle(), *timers_, 100);
    }
    // Takes the theme's colour change straight to its end, so that screenshots do not catch a
    // mixture of two themes.
    QMetaObject::invokeMethod(harness_.theme(), "finishAnimation");
    harness_.frame();
  }
  // A task that finishes at once. It gives runTaskVirtual() something to run when the test only
  // wants pending work processed.
  static QCoro::Task<void> idle() { co_return; }
  // Null while the page is absent or has no model yet, so tests assert on it before using it.
  VideoPlayerScreenModel* screen() const {
    QQuickItem* page = item(QStringLiteral("screen"));
    return page ? qobject_cast<VideoPlayerScreenModel*>(page->property("screen").value<QObject*>()) : nullptr;
  }
  // The controls fade: a hidden copy may sit beside the one shown.
  QQuickItem* item(const QString& name) const { return visibleItem(name); }
  // The opacity is checked as well, because an item that has faded out can still count as visible.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->opacity() > 0;
  }
  int themeMode() { return harness_.theme()->property("mode").toInt(); }
  QString text(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QString();
  }
  void shot(const QString& name) {
    const QString path = harness_.saveScreenshot(name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    const QString dir = qEnvironmentVariable("LK_VIDEO_SHOTS");
    if (!dir.isEmpty() && !path.isEmpty()) {
      QDir().mkpath(dir);
      // An existing file has to go first, since QFile::copy() refuses to replace one.
      QFile::remove(dir + "/" + name + ".png");
      QFile::copy(path, dir + "/" + name + ".png");
    }
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }

  // Not owned, and null until a player is made. The hand-off test uses exactly that to show that
  // no player was needed.
  test::FakePlayerPlatform* engine_ = nullptr;
};

// The host's "open with" plug-in: a usual application for everything, which opens it.
QCoro::Task<ChannelResult> openEverything(QStringList* methods, QString method) {
  // Each question is noted before it is answered, so a test can tell afterwards which calls
  // reached the host.
  methods->append(method);
  if (method == QLatin1String("defaultApp")) co_return ChannelResult::success(QStringLiteral("Film Player"));
  if (method == QLatin1String("defaultAppId")) co_return ChannelResult::success(QStringLiteral("usual.desktop"));
  // The answer false means that the application accepts web links, so a hand-off link can be given
  // to it.
  if (method == QLatin1String("defaultAppRefusesWebLinks")) co_return ChannelResult::success(false);
  // Other methods, openWithDefault among them, simply report success.
  co_return ChannelResult::success(true);
}

TEST_F(VideoScreenPageTest, ADesktopNasVideoShowsVideoAndASpinnerWhileItIsHandedOver) {
  // The host's handler is installed before make(), so a question asked while the graph is being
  // built already finds an answer.
  MethodChannel desktopHost(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger_);
  QStringList hostMethods;
  desktopHost.setMethodCallHandler(
      [&hostMethods](const QString& method, const QVariant&) { return openEverything(&hostMethods, method); });
  make(true);
  putVideo("v1", "Holiday.mp4");
  graph_->open().viewerScope().set({videoEntry("v1", "Holiday.mp4", 734'003'200)}, 0);
  load("v1");
  ASSERT_TRUE(screen());
  EXPECT_TRUE(screen()->delegating());
  // During the hand-over the title is the general word and not the file's name.
  EXPECT_EQ(text("video-title"), "Video");
  EXPECT_EQ(engine_, nullptr);  // the player was never made
  shot("video-screen-delegating");
  // Then the hand-off link goes to the computer's usual app.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return hostMethods.contains(QStringLiteral("openWithDefault"));
  }));
  // One link is requested for the one opening, however many rounds the wait above took.
  EXPECT_EQ(requests("POST", "/api/v1/files/v1/handoff"), 1);
}

// The host's plug-in on a desktop where this program is the only video application:
// the usual application for videos is its own entry.
QCoro::Task<ChannelResult> onlyThisProgram(QStringList* methods, QString method) {
  methods->append(method);
  // This is the desktop name the test sets with ".desktop" added, which is how the program can
  // recognise itself in the host's answers.
  const QString self = QStringLiteral("io.larkspen.larkspenapp.desktop");
  if (method == QLatin1String("defaultApp")) co_return ChannelResult::success(QStringLiteral("Larkspen"));
  if (method == QLatin1String("defaultAppId")) co_return ChannelResult::success(self);
  if (method == QLatin1String("defaultAppRefusesWebLinks")) co_return ChannelResult::success(false);
  if (method == QLatin1String("listApps")) {
    // The list holds this program and nothing else, so there is no other application to choose
    // instead.
    const QVariantMap app{{"id", self}, {"name", "Larkspen"}, {"isDefault", true}};
    co_return ChannelResult::success(QVariantList{app});
  }
  co_return ChannelResult::success(true);
}

// A second copy of this program would drop the hand-off link: the video plays here.
TEST_F(VideoScreenPageTest, ADesktopNasVideoForThisProgramPlaysInTheApp) {
  MethodChannel desktopHost(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger_);
  QStringList hostMethods;
  desktopHost.setMethodCallHandler(
      [&hostMethods](const QString& method, const QVariant&) { return onlyThisProgram(&hostMethods, method); });
  // The desktop file name belongs to the whole process, so it is remembered here and put back at
  // the end of the test.
  const QString nameBefore = QGuiApplication::desktopFileName();
  QGuiApplication::setDesktopFileName(QStringLiteral("io.larkspen.larkspenapp"));
  make(true);
  putVideo("v1", "Holiday.mp4");
  graph_->open().viewerScope().set({videoEntry("v1", "Holiday.mp4", 734'003'200)}, 0);
  load("v1");
  ASSERT_TRUE(screen());
  // Opening takes a few rounds because the host is asked first. Both the engine and its first call
  // are waited for, since the next checks read that call.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return engine_ && !engine_->calls.isEmpty();
  }));
  EXPECT_FALSE(screen()->delegating());
  EXPECT_TRUE(engine_->calls.first().endsWith("/api/v1/files/v1/content")) << engine_->calls.first().toStdString();
  EXPECT_EQ(text("video-title"), "Holiday.mp4");
  EXPECT_FALSE(shown("video-delegating"));
  // Neither the host's open call nor a hand-off link may appear, because the video stays in this
  // window.
  EXPECT_FALSE(hostMethods.contains(QStringLiteral("openWithDefault"))) << hostMethods.join(", ").toStdString();
  EXPECT_EQ(requests("POST", "/api/v1/files/v1/handoff"), 0);
  // The engine reports in microseconds: 754'000'000 is 12 min 34 s, and the position below is 12
  // s.
  engine_->reportDuration(754'000'000);
  engine_->reportPosition(12'000'000);
  settle();
  shot("video-screen-this-program");
  QGuiApplication::setDesktopFileName(nameBefore);
}

TEST_F(VideoScreenPageTest, PlaysANasVideoWithItsCaptionLockedFailedAndLeaving) {
  make(false);
  putVideo("v1", "Holiday.mp4");
  // The subtitle shares the video's base name and folder and is on the NAS before the screen
  // loads. Its one caption runs from 0 to 60 s, so the position of 12 s reported below falls
  // inside it.
  putSubtitle("s1", "Holiday.en.srt", "1\n00:00:00,000 --> 00:01:00,000\nWe made it to the lake!\n");
  graph_->open().viewerScope().set({videoEntry("v1", "Holiday.mp4", 734'003'200)}, 0);
  load("v1");
  ASSERT_TRUE(screen());
  ASSERT_TRUE(engine_);
  ASSERT_FALSE(engine_->calls.isEmpty());
  EXPECT_TRUE(engine_->calls.first().startsWith("open http://")) << engine_->calls.first().toStdString();
  EXPECT_TRUE(engine_->calls.first().endsWith("/api/v1/files/v1/content"));
  // The engine fetches the stream itself, so it has to be given the authorization header along
  // with the address.
  ASSERT_TRUE(engine_->lastHeaders);
  // "Bearer " is seven characters long, so a longer value means that something follows the scheme.
  EXPECT_TRUE(engine_->lastHeaders->value("Authorization").startsWith("Bearer ey") ||
              engine_->lastHeaders->value("Authorization").size() > 7);
  EXPECT_EQ(text("video-title"), "Holiday.mp4");
  EXPECT_EQ(screen()->subtitleNames(), QStringList{"Holiday.en.srt"});
  engine_->reportDuration(754'000'000);
  engine_->reportPosition(12'000'000);
  engine_->reportPlaying(true);
  settle();
  EXPECT_EQ(text("video-caption"), "We made it to the lake!");
  EXPECT_TRUE(shown("video-controls-bar"));
  EXPECT_FALSE(shown("video-play-overlay"));
  // The harness starts in light mode, 1, and the open screen switches the theme to dark, 2.
  EXPECT_EQ(themeMode(), 2);
  shot("video-screen-playing");

  // The bar goes 3 s after playback starts.
  timers_->advance(3000);
  settle();
  EXPECT_FALSE(screen()->controlsVisible());

  // Locking replaces the control bar with the unlock button. It is undone before the failure below
  // so that the lock does not affect that check.
  screen()->setLocked(true);
  settle();
  EXPECT_TRUE(shown("video-unlock"));
  EXPECT_FALSE(shown("video-controls-bar"));
  shot("video-screen-locked");
  screen()->setLocked(false);

  // The error is emitted from the fake engine directly, taking the path a real decoder failure
  // would take.
  emit engine_->errorOccurred("decoder gone");
  settle();
  EXPECT_TRUE(shown("video-failed"));
  EXPECT_TRUE(shown("video-open-elsewhere"));
  EXPECT_TRUE(shown("video-try-again"));
  shot("video-screen-failed");

  // Leaving pauses the shared engine; the rest of the application keeps its theme.
  EXPECT_EQ(themeMode(), 2);
  root_->setProperty("show", false);
  settle();
  // The last call has to be "pause": the engine outlives the screen, and would otherwise go on
  // playing with nothing to show it.
  EXPECT_EQ(engine_->calls.last(), "pause");
  EXPECT_EQ(themeMode(), 1);
}

// A NAS that lists a small subtitle but sends more than the screen reads: the graph's
// download stops at the limit, and the screen says so in the caption area.
TEST_F(VideoScreenPageTest, ASubtitleLargerThanItsListingSaysCouldNotLoad) {
  make(false);
  putVideo("v1", "Holiday.mp4");
  fk::FakeEntry listed;
  listed.id = "s1";
  listed.name = "Holiday.en.srt";
  listed.parentId = fk::kDefaultRootId;
  // The listing claims 120 bytes, so the size known beforehand gives no reason to refuse the file.
  // Only the download itself can discover the excess.
  listed.sizeBytes = 120;
  fk::putEntry(*nas_, listed);
  fk::FakeFile sent;
  // One byte over the limit is the smallest size that has to fail.
  sent.generatedSize = kMaxSubtitleBytes + 1;
  // The content starts as a proper caption, so the failure comes from the length and not from the
  // format.
  sent.generatedPrefix = "1\n00:00:00,000 --> 00:01:00,000\nToo long\n\n";
  fk::putFile(*nas_, "s1", sent);
  graph_->open().viewerScope().set({videoEntry("v1", "Holiday.mp4", 734'003'200)}, 0);
  load("v1");
  ASSERT_TRUE(screen());
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return text("video-caption") == "Could not load Holiday.en.srt";
  })) << text("video-caption").toStdString();
  // The value -1 means that no subtitle is selected, so the failed one does not stay chosen.
  EXPECT_EQ(screen()->subtitleSelected(), -1);
}

// A single tap waits out the double-click interval (virtual time); a double tap at the
// middle skips forward and leaves the controls as they were.
TEST_F(VideoScreenPageTest, TapsAndDoubleTapsOnTheVideo) {
  make(false);
  putVideo("v1", "Holiday.mp4");
  graph_->open().viewerScope().set({videoEntry("v1", "Holiday.mp4", 734'003'200)}, 0);
  load("v1");
  ASSERT_TRUE(screen());
  // The position matters for the last check: a skip of 10 s from 12 s has to end at 22 s.
  engine_->reportDuration(754'000'000);
  engine_->reportPosition(12'000'000);
  engine_->reportPlaying(true);
  settle();
  QQuickItem* area = item(QStringLiteral("video-tap-area"));
  ASSERT_TRUE(area);
  // The point is worked out once and used for both kinds of tap. The middle is inside the area
  // where a double tap skips forward.
  const QPointF middle = harness_.at(area, area->width() / 2, area->height() / 2);

  harness_.click(middle);
  settle();
  EXPECT_TRUE(screen()->controlsVisible());  // held back
  // One virtual second is meant to outlast the double-click interval, after which the first click
  // counts as a single tap.
  timers_->advance(1000);
  settle();
  EXPECT_FALSE(screen()->controlsVisible());  // playing and shown: hidden at once

  // Qt's double click: a click, then the second press reported as a double click.
  QTest::mouseClick(harness_.window(), Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  QTest::mouseDClick(harness_.window(), Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  settle();
  // Time is moved past the interval again, so that a single tap wrongly left pending would toggle
  // the controls before the checks.
  timers_->advance(1000);
  settle();
  // The engine reports positions in microseconds but is told to seek in milliseconds: 12'000'000
  // plus 10 s becomes 22000.
  EXPECT_EQ(engine_->calls.last(), "seek 22000");
  EXPECT_FALSE(screen()->controlsVisible());  // the double tap did not toggle them
}

TEST_F(VideoScreenPageTest, AnUnknownFileIsAnErrorPageWithTryAgain) {
  // No entry is placed on the NAS or in the viewer's scope, so the id cannot be found in either.
  make(false);
  load("missing");
  ASSERT_TRUE(screen());
  EXPECT_EQ(screen()->body(), "error");
  EXPECT_TRUE(shown("video-error"));
  EXPECT_TRUE(shown("viewerErrorRetry"));
  shot("video-screen-error");
  QQuickItem* small = root_;
  // The window and the root item are both resized, so that the second picture shows the error page
  // laid out for 900 by 700.
  harness_.window()->resize(900, 700);
  small->setSize(QSizeF(900, 700));
  settle();
  shot("video-screen-error-900");
}

}  // namespace
}  // namespace lk
