// The video screen, the audio screen and the local song bar on the real libmpv engines
// in the real graph and shell, on a computer without a working sound device (every
// engine is given an audio output that cannot open): a video handed over by the
// computer plays muted with its real position, length and state in the bar; then the
// three are opened and closed many times over the fake NAS's media (CI runs this under
// AddressSanitizer).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "fakes/demo_files.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/file_routes.h"
#include "features/audio/audio_engine_test_fixture.h"
#include "features/audio/larkspen_audio_handler.h"
#include "features/audio/local_song_controller.h"
#include "features/audio/mpv_audio_engine.h"
#include "features/player/media_kit_player.h"
#include "features/player/mpv_video_item.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/player/player_controller.h"
#include "features/viewer/viewer_scope.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// Libraries unloaded at exit (the GL driver's) take the only pointers to what they
// allocated with them, which LeakSanitizer then reports from an unknown module: under
// ASan this process keeps every library it opened until it ends.
extern "C" int dlclose(void*) { return 0; }
#endif

namespace lk {
namespace {

namespace fk = fakes;

// The video's picture needs the OpenGL scene graph, so a display (Xvfb in the test
// runs); set before main makes the application object.
const bool kOnDisplay = [] {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  qputenv("QT_QPA_PLATFORM", "xcb");
  return true;
}();

FileEntry nasEntry(const QString& id, const QString& name, const QString& mime) {
  FileEntry file;
  file.id = id;
  file.name = name;
  file.parentId = QString::fromLatin1(fk::kDefaultRootId);
  file.mimeType = mime;
  file.sizeBytes = 100'000;
  return file;
}

// Signed in on the fake NAS, active on the LAN, on the shell at "/files"; NAS media
// plays here unless installedApps_ says otherwise; files of the computer come through
// the incoming-files channel.
class PlayerScreensPageTest : private test::AudioSlot, public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    test::keepLarkspenModule();
    folder_ = new QTemporaryDir();
    clip_ = test::makeTestClipWithTone(*folder_, QStringLiteral("320x240"), 2);
    tone_ = test::makeTestTone(*folder_, 2.0);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (clip_.isEmpty() || tone_.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
    if (!kOnDisplay) GTEST_SKIP() << "no display for the OpenGL scene graph (run under xvfb-run)";
    fk::installFileApiRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.openSwitches.opensInInstalledApp = installedApps_;
    overrides.playerPlatformFactory = []() -> std::unique_ptr<PlayerPlatform> {
      return std::make_unique<MediaKitPlayer>(test::failingAudioOutput());
    };
    overrides.audioEngineFactory = []() -> std::unique_ptr<JustAudioEngine> {
      return std::make_unique<MpvAudioEngine>(test::failingAudioOutput());
    };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::runTask(graph_->seams().initAudio());
    test::signInOnLanWithNothingPending(*graph_, nas_, *timers_, host_);
    view_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::kShellRouterView, 1280, 800));
    ASSERT_TRUE(view_) << harness_.lastError().toStdString();
    graph_->router().go(QStringLiteral("/files"));
    settle();
    // A 2-second clip can start and end between two polls on a loaded machine (the
    // screen's first frame alone can take that long): every start is counted as it
    // happens.
    QObject::connect(&graph_->player().videoPlayer().platform(), &PlayerPlatform::errorOccurred,
                     &graph_->player().videoPlayer(), [this](const QString& message) { videoErrors_ << message; });
    for (auto [player, starts] :
         {std::pair<PlayerControlsNotifier*, int*>{&graph_->player().videoPlayer(), &videoStarts_},
          std::pair<PlayerControlsNotifier*, int*>{&graph_->audio().audioPlayback(), &audioStarts_}}) {
      QObject::connect(player, &PlayerControlsNotifier::stateChanged, player, [player, starts, was = false]() mutable {
        if (player->state().playing && !was) ++*starts;
        was = player->state().playing;
      });
    }
  }

  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  bool until(const std::function<bool()>& condition, int ms = 15000) {
    return test::settleUntil([this] { settle(); }, condition, ms);
  }
  // The first visible item of that name, else the first one.
  QQuickItem* item(const char* name) const {
    return test::visibleItemNamed(harness_.window(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->opacity() > 0;
  }
  QString text(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  QString tooltip(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->property("tooltip").toString() : QStringLiteral("<missing>");
  }
  bool tap(const char* name) {
    QQuickItem* target = item(name);
    if (!target) return false;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
    return true;
  }
  QString location() const { return graph_->router().location(); }
  const PlayerState& video() { return graph_->player().videoPlayer().state(); }
  // The video screen is up and its clip has started since `since` starts were counted.
  bool videoStartedOnScreen(int since) { return shown("videoPlayerScreen") && videoStarts_ > since; }
  std::string videoDump() {
    return QStringLiteral("%1 screen=%2 failed=%3 pos=%4 dur=%5 playing=%6 buffering=%7 starts=%8")
               .arg(location())
               .arg(shown("videoPlayerScreen"))
               .arg(shown("video-failed"))
               .arg(video().positionSeconds)
               .arg(video().durationSeconds)
               .arg(video().playing)
               .arg(video().buffering)
               .arg(videoStarts_)
               .toStdString() +
           " errors: " + videoErrors_.join(QStringLiteral(" | ")).toStdString();
  }
  bool back(const char* button, const char* screen) {
    return tap(button) && until([&] { return location() == QStringLiteral("/files") && !item(screen); });
  }
  // A file in the NAS's root; its content from disk (diskPath) or in memory.
  void putNasFile(const char* id, const char* name, const char* mime, fk::FakeFile file) {
    fk::FakeEntry e;
    e.id = id;
    e.name = name;
    e.parentId = fk::kDefaultRootId;
    e.mimeType = mime;
    e.sizeBytes = 100'000;
    fk::putEntry(nas_, e);
    file.contentType = mime;
    fk::putFile(nas_, id, std::move(file));
  }
  void putNasMedia() {
    for (const auto& [id, name, mime, path] :
         {std::tuple{"v1", "Lake.mp4", "video/mp4", clip_}, std::tuple{"a1", "Morning.wav", "audio/wav", tone_}}) {
      fk::FakeFile file;
      file.diskPath = path.toStdString();
      putNasFile(id, name, mime, std::move(file));
    }
  }

  // Whether NAS media goes to the installed applications (the desktop's way).
  bool installedApps_ = false;
  // Times each engine went from not playing to playing.
  int videoStarts_ = 0;
  QStringList videoErrors_;
  int audioStarts_ = 0;
  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString clip_;
  static inline QString tone_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  fk::FakeNas nas_;
  test::KitHarness harness_{1};
  AppGraph* graph_ = nullptr;
  QQuickItem* view_ = nullptr;
  MethodChannel host_{QStringLiteral("larkspen/incoming"), ChannelMessenger::host, &messenger_};
};

// A video with an audio track, handed over by the computer: it plays (muted), the bar
// follows the engine's position, length and playing flag, and play after the end
// plays it again.
TEST_F(PlayerScreensPageTest, AVideoWithSoundPlaysMutedAndTheBarFollowsTheEngine) {
  const ChannelResult handed = test::runTask(
      host_.invokeMethod(QStringLiteral("openFiles"), QVariantMap{{QStringLiteral("paths"), QStringList{clip_}}}));
  ASSERT_TRUE(handed.isSuccess());
  ASSERT_TRUE(until([&] { return videoStartedOnScreen(0); })) << videoDump();
  ASSERT_TRUE(until([&] { return text("player-position") != "0:00"; })) << text("player-position").toStdString();
  EXPECT_FALSE(shown("video-failed"));
  EXPECT_EQ(text("video-title"), "clip-with-tone.mp4");
  QQuickItem* slider = item("player-slider");
  ASSERT_TRUE(slider);
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_NEAR(slider->property("to").toDouble(), 2.0, 0.1);
  // Nothing runs the event loop between these reads: the bar and the state agree,
  // whether the clip is still playing or has already ended.
  EXPECT_EQ(tooltip("player-play"), video().playing ? "Pause" : "Play");
  if (video().playing) {
    EXPECT_FALSE(shown("video-play-overlay"));
  }
  const QString shot = harness_.saveScreenshot(QStringLiteral("player-screens-video-playing"));
  EXPECT_FALSE(shot.isEmpty());

  // At its end it rests on the last frame; play starts it again.
  ASSERT_TRUE(until([&] { return !video().playing; }));
  EXPECT_GT(video().positionSeconds, 1.5);
  EXPECT_EQ(tooltip("player-play"), "Play");
  EXPECT_EQ(text("player-position"), "0:02");
  const int starts = videoStarts_;
  ASSERT_TRUE(tap("player-play"));
  EXPECT_TRUE(until([&] { return videoStarts_ > starts; }));
  EXPECT_FALSE(shown("video-failed"));
  EXPECT_TRUE(back("video-back", "videoPlayerScreen"));
}

// The screens and the bar opened and closed over and over on the real engines, over
// the NAS's media and a song of the computer.
TEST_F(PlayerScreensPageTest, OpeningAndClosingThePlayersManyTimes) {
  putNasMedia();
  const FileEntry clip = nasEntry(QStringLiteral("v1"), QStringLiteral("Lake.mp4"), QStringLiteral("video/mp4"));
  const FileEntry song = nasEntry(QStringLiteral("a1"), QStringLiteral("Morning.wav"), QStringLiteral("audio/wav"));
  FileEntry local;
  local.id = QStringLiteral("local:5a5a");
  local.name = QStringLiteral("tone.wav");
  local.mimeType = QStringLiteral("audio/wav");
  LocalSource source;
  source.path = tone_;
  AudioPlaybackController& playback = graph_->audio().audioPlayback();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    graph_->open().viewerScope().set({clip}, 0);
    const int starts = videoStarts_;
    graph_->router().push(AppRoutes::mediaVideoPath(clip.id));
    ASSERT_TRUE(until([&] { return videoStartedOnScreen(starts); })) << videoDump();
    ASSERT_TRUE(back("video-back", "videoPlayerScreen"));

    graph_->open().viewerScope().set({song}, 0);
    graph_->router().push(AppRoutes::mediaAudioPath(song.id));
    ASSERT_TRUE(until([&] { return item("audio-name") && text("audio-name") == "Morning.wav"; }));
    int songStarts = audioStarts_;
    ASSERT_TRUE(tap("player-play"));
    ASSERT_TRUE(until([&] { return audioStarts_ > songStarts; }));
    ASSERT_TRUE(back("audio-back", "audioPlayerScreen"));

    // The local song under the shell's bar: play, pause, stop.
    const ViewerScope scope = graph_->open().viewerScope().set({local}, 0, std::nullopt, {{local.id, source}});
    test::runTask(audioHandler().openEntry(local, QUrl::fromLocalFile(tone_).toString(), std::nullopt));
    graph_->audio().localSong().set(LocalSong{local, scope});
    ASSERT_TRUE(until([&] { return shown("local-song-bar"); }));
    songStarts = audioStarts_;
    ASSERT_TRUE(tap("now-playing-toggle"));
    ASSERT_TRUE(until([&] { return audioStarts_ > songStarts; }));
    ASSERT_TRUE(tap("now-playing-toggle"));
    ASSERT_TRUE(tap("now-playing-stop"));
    ASSERT_TRUE(until([&] { return !shown("local-song-bar") && !playback.state().playing; }));
  }
}

// The desktop's way, as a user met it: files of the computer play here (a silent clip
// to its end, a clip with sound, a song stopped from the bar), over and over.
class DesktopPlayerScreensPageTest : public PlayerScreensPageTest {
protected:
  DesktopPlayerScreensPageTest() { installedApps_ = true; }
  bool handOver(const QString& path) {
    const ChannelResult handed = test::runTask(
        host_.invokeMethod(QStringLiteral("openFiles"), QVariantMap{{QStringLiteral("paths"), QStringList{path}}}));
    return handed.isSuccess();
  }
  // Handed over by the computer: a silent clip played to its end, a clip with sound,
  // and a song played, left to the shell's bar and stopped there.
  void playFilesOfTheComputer(const QString& silent) {
    int starts = videoStarts_;
    ASSERT_TRUE(handOver(silent));
    ASSERT_TRUE(until([&] { return videoStartedOnScreen(starts); })) << videoDump();
    ASSERT_TRUE(until([&] { return !video().playing; }));  // to its end
    ASSERT_TRUE(back("video-back", "videoPlayerScreen"));

    starts = videoStarts_;
    ASSERT_TRUE(handOver(clip_));
    ASSERT_TRUE(until([&] { return videoStartedOnScreen(starts); })) << videoDump();
    EXPECT_FALSE(shown("video-failed"));
    ASSERT_TRUE(back("video-back", "videoPlayerScreen"));

    ASSERT_TRUE(handOver(tone_));
    ASSERT_TRUE(until([&] { return shown("audioPlayerScreen") && graph_->audio().localSong().hasSong(); }));
    const int songStarts = audioStarts_;
    ASSERT_TRUE(tap("player-play"));
    ASSERT_TRUE(until([&] { return audioStarts_ > songStarts; }));
    ASSERT_TRUE(back("audio-back", "audioPlayerScreen"));
    ASSERT_TRUE(until([&] { return shown("local-song-bar"); }));
    ASSERT_TRUE(tap("now-playing-stop"));
    AudioPlaybackController& playback = graph_->audio().audioPlayback();
    ASSERT_TRUE(until([&] { return !shown("local-song-bar") && !playback.state().playing; }));
  }
};

TEST_F(DesktopPlayerScreensPageTest, FilesOfTheComputerPlayHereOverAndOver) {
  const QString silent = test::makeTestClip(*folder_, QStringLiteral("160x120"), 1);
  ASSERT_FALSE(silent.isEmpty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(playFilesOfTheComputer(silent));
  }
}

// The desktop's way on a computer whose usual video application is this program: a
// NAS video handed over would reach a second copy of it, so it plays here instead.
class ThisProgramPlayerScreensPageTest : public DesktopPlayerScreensPageTest {
protected:
  ThisProgramPlayerScreensPageTest() {
    nameBefore_ = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.larkspen.larkspenapp"));
    desktopHost_.setMethodCallHandler([](const QString& method, const QVariant&) { return answer(method); });
  }
  ~ThisProgramPlayerScreensPageTest() override { QGuiApplication::setDesktopFileName(nameBefore_); }
  static QCoro::Task<ChannelResult> answer(QString method) {
    if (method == QLatin1String("defaultApp")) co_return ChannelResult::success(QStringLiteral("Larkspen"));
    if (method == QLatin1String("defaultAppId"))
      co_return ChannelResult::success(QStringLiteral("io.larkspen.larkspenapp.desktop"));
    co_return ChannelResult::success(false);
  }
  MediaKitPlayer& engine() { return static_cast<MediaKitPlayer&>(graph_->player().videoPlayer().platform()); }
  int contentRequests() const { return nas_.server().requestCount("GET", "/api/v1/files/v1/content"); }

  QString nameBefore_;
  MethodChannel desktopHost_{QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger_};
};

// Pushed by the router, which hands the page its route after the page is complete.
TEST_F(ThisProgramPlayerScreensPageTest, ANasVideoPlaysHereUnderItsName) {
  putNasMedia();
  graph_->open().viewerScope().set({nasEntry(QStringLiteral("v1"), QStringLiteral("Lake.mp4"), "video/mp4")}, 0);
  graph_->router().push(AppRoutes::mediaVideoPath(QStringLiteral("v1")));
  ASSERT_TRUE(until([&] { return videoStartedOnScreen(0); })) << videoDump();
  EXPECT_EQ(text("video-title"), "Lake.mp4");
  EXPECT_FALSE(shown("video-delegating"));
  EXPECT_FALSE(shown("video-failed"));
  // Escape closes it, as the back arrow does. Shortcuts go to the active window, and a
  // window the engine or Qt shows meanwhile can take that over: activated again until
  // the key lands.
  const auto closed = [&] { return location() == QStringLiteral("/files") && !item("videoPlayerScreen"); };
  for (int attempt = 0; attempt < 5 && !closed(); ++attempt) {
    harness_.window()->requestActivate();
    if (!until([&] { return QGuiApplication::focusWindow() == harness_.window(); }, 2000)) continue;
    harness_.key(Qt::Key_Escape);
    until(closed, 3000);
  }
  EXPECT_TRUE(closed());
}

// The walk that once ended in "double free or corruption": files of the computer of
// every kind (a silent clip to its end, a clip with sound, a song stopped from the
// bar), the carousel opened and closed several times, then the NAS's uncompressed AVI
// from the media library; over and over.
TEST_F(ThisProgramPlayerScreensPageTest, TheNasAviAfterLocalMediaAndTheCarousel) {
  const QString silent = test::makeTestClip(*folder_, QStringLiteral("160x120"), 1);
  ASSERT_FALSE(silent.isEmpty());
  fk::FakeFile aviFile;
  aviFile.content = fk::demoAvi(64, 48, 20);
  putNasFile("avi1", "clip.avi", "video/x-msvideo", std::move(aviFile));
  fk::FakeFile pngFile;
  pngFile.content = fk::demoPng(320, 240, 30, 120, 200);
  putNasFile("png1", "lake.png", "image/png", std::move(pngFile));
  const FileEntry avi = nasEntry(QStringLiteral("avi1"), QStringLiteral("clip.avi"), QStringLiteral("video/x-msvideo"));
  const FileEntry picture = nasEntry(QStringLiteral("png1"), QStringLiteral("lake.png"), QStringLiteral("image/png"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(playFilesOfTheComputer(silent));
    for (int open = 0; open < 3; ++open) {
      SCOPED_TRACE(open);
      graph_->open().viewerScope().set({picture, avi}, 0);
      graph_->router().push(AppRoutes::mediaViewerPath(picture.id));
      ASSERT_TRUE(until([&] {
        QQuickItem* image = item("carouselImage");
        return image && image->property("status").toInt() == 1;  // Ready
      }));
      ASSERT_TRUE(back("viewer-back", "imageCarouselScreen"));
    }
    graph_->open().viewerScope().set({avi}, 0);
    const int starts = videoStarts_;
    graph_->router().push(AppRoutes::mediaVideoPath(avi.id));
    ASSERT_TRUE(until([&] { return videoStartedOnScreen(starts); })) << videoDump();
    EXPECT_EQ(text("video-title"), "clip.avi");
    EXPECT_FALSE(shown("video-failed"));
    ASSERT_TRUE(back("video-back", "videoPlayerScreen"));
  }
}

// A file of the computer handed over while the NAS's clip.avi plays: the local clip's
// screen opens on top with its own picture, and back on clip.avi's screen the shared
// engine plays clip.avi again, drawn by that screen's surface.
TEST_F(ThisProgramPlayerScreensPageTest, TheScreenBelowTakesTheEngineBackWhenShownAgain) {
  const QString local = test::makeTestClip(*folder_, QStringLiteral("160x120"), 2);
  ASSERT_FALSE(local.isEmpty());
  fk::FakeFile aviFile;
  aviFile.content = fk::demoAvi(64, 48, 60);
  putNasFile("avi1", "clip.avi", "video/x-msvideo", std::move(aviFile));
  const FileEntry avi = nasEntry(QStringLiteral("avi1"), QStringLiteral("clip.avi"), QStringLiteral("video/x-msvideo"));
  const auto aviRequests = [&] { return nas_.server().requestCount("GET", "/api/v1/files/avi1/content"); };
  const auto picture = [&] { return qobject_cast<MpvVideoItem*>(item("video-surface-picture")); };
  // The visible surface draws new frames from now on.
  const auto drawsFrom = [&](MpvVideoItem* surface, int frames) {
    return until([&] { return picture() == surface && surface->framesDrawn() > frames + 2; });
  };

  graph_->open().viewerScope().set({avi}, 0);
  int starts = videoStarts_;
  graph_->router().push(AppRoutes::mediaVideoPath(avi.id));
  ASSERT_TRUE(until([&] { return videoStartedOnScreen(starts); })) << videoDump();
  MpvVideoItem* below = picture();
  ASSERT_TRUE(below);
  ASSERT_TRUE(drawsFrom(below, 0));

  starts = videoStarts_;
  ASSERT_TRUE(handOver(local));
  ASSERT_TRUE(until([&] { return videoStarts_ > starts && text("video-title") == "clip.mp4"; })) << videoDump();
  MpvVideoItem* above = picture();
  ASSERT_TRUE(above);
  EXPECT_NE(above, below);
  EXPECT_TRUE(drawsFrom(above, 0)) << "the newer page's picture stays black";
  EXPECT_FALSE(shown("video-failed"));

  const int requests = aviRequests();
  const int belowFrames = below->framesDrawn();
  starts = videoStarts_;
  ASSERT_TRUE(tap("video-back"));
  ASSERT_TRUE(until([&] { return text("video-title") == "clip.avi" && picture() == below; })) << videoDump();
  EXPECT_TRUE(until([&] { return aviRequests() > requests && videoStarts_ > starts; }))
      << "clip.avi's title over the other media: " << videoDump();
  EXPECT_TRUE(drawsFrom(below, belowFrames));
  EXPECT_FALSE(shown("video-failed")) << videoDump();
  const QString shot = harness_.saveScreenshot(QStringLiteral("player-screens-shown-again"));
  EXPECT_FALSE(shot.isEmpty());
  EXPECT_TRUE(back("video-back", "videoPlayerScreen"));
}

// The page is left while its video waits for the surface's first draw (a window that
// draws nothing): the load is dropped with the surface, and the engine plays on.
TEST_F(ThisProgramPlayerScreensPageTest, LeavingWhileTheVideoWaitsForItsSurface) {
  putNasMedia();
  graph_->open().viewerScope().set({nasEntry(QStringLiteral("v1"), QStringLiteral("Lake.mp4"), "video/mp4")}, 0);
  harness_.window()->hide();
  graph_->router().push(AppRoutes::mediaVideoPath(QStringLiteral("v1")));
  ASSERT_TRUE(test::settleUntil(
      test::drainEvents, [&] { return engine().holdsLoad(); }, 15000))
      << videoDump();
  EXPECT_EQ(text("video-title"), "Lake.mp4");
  graph_->router().pop();
  ASSERT_TRUE(test::settleUntil(
      test::drainEvents, [&] { return !item("videoPlayerScreen") && !engine().holdsLoad(); }, 15000));
  EXPECT_EQ(contentRequests(), 0);

  harness_.window()->show();
  const int starts = videoStarts_;
  graph_->router().push(AppRoutes::mediaVideoPath(QStringLiteral("v1")));
  ASSERT_TRUE(until([&] { return videoStartedOnScreen(starts); })) << videoDump();
  EXPECT_TRUE(back("video-back", "videoPlayerScreen"));
}

}  // namespace
}  // namespace lk
