#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "features/audio/audio_engine_test_fixture.h"
#include "features/audio/larkspen_audio_handler.h"
#include "features/audio/local_song_controller.h"
#include "features/audio/mpv_audio_engine.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/viewer/viewer_scope.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

using namespace std::chrono_literals;

// The router's view with the real shell around its branches.
constexpr char kView[] = R"(
import Larkspen
import Larkspen.Shell
RouterView {
    id: view
    shellFrame: Component {
        AppShell {
            router: view.router
            filesState: ({ currentFolderId: "" })
            animated: false
        }
    }
}
)";

// The run's audio slot is empty before and after each test (the graph, which reads
// the handler, goes first).
struct AudioSlot {
  AudioSlot() { resetLarkspenAudioForTest(); }
  ~AudioSlot() { resetLarkspenAudioForTest(); }
};

FileEntry localTone(const QString& id, const QString& name) {
  FileEntry file;
  file.id = id;
  file.name = name;
  file.mimeType = QStringLiteral("audio/wav");
  file.sizeBytes = 264'644;
  return file;
}

// The shell in the real graph around the router's view, with the run's audio handler
// on the engine the test makes.
class SongBarFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  void makeGraph(AudioEngineFactory engines, AppGraph::Overrides overrides) {
    overrides.audioEngineFactory = std::move(engines);
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::runTask(graph_->seams().initAudio());
  }
  QQuickItem* load(const char* qml) {
    view_ = qobject_cast<QQuickItem*>(harness_.loadKit(qml, 1280, 800));
    if (!view_) ADD_FAILURE() << harness_.lastError().toStdString();
    return view_;
  }
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const char* name) const {
    return test::findItem(harness_.window()->contentItem(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  QString toggleTooltip() const { return item("now-playing-toggle")->property("tooltip").toString(); }

  AudioSlot slot_;  // emptied last
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;  // the host's side answers what a test sets up
  QTemporaryDir dir_;
  test::KitHarness harness_{1};
  AppGraph* graph_ = nullptr;
  QQuickItem* view_ = nullptr;
};

// A fake engine, on a router of the test's (signed in, phone verified) at "/files".
class LocalSongBarPageTest : public SongBarFixture {
protected:
  LocalSongBarPageTest() {
    makeGraph([]() -> std::unique_ptr<JustAudioEngine> { return std::make_unique<test::FakeAudioEngine>(); },
              test::pageOverrides(timers_, &messenger_, dir_.path()));
    engine_ = &static_cast<test::FakeAudioEngine&>(audioHandler().engine());
    inputs_.auth.status = AuthStatus::fullyAuthenticated;
    inputs_.auth.phoneVerified = true;
    router_ = std::make_unique<Router>(Router::Deps{.inputs = [this] { return inputs_; }});
  }

  QQuickItem* load() {
    if (!SongBarFixture::load(kView)) return nullptr;
    view_->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    router_->go(QStringLiteral("/files"));
    settle();
    return view_;
  }

  // A file handed over by the computer, loaded into the handler and remembered as the
  // local song with its scope, as the audio screen leaves it.
  void playLocalSong(const QString& name = QStringLiteral("Evening Tone.wav")) {
    song_ = localTone(QStringLiteral("local:0a1b2c"), name);
    const QString path = dir_.filePath(name);
    LocalSource source;
    source.path = path;
    songScope_ = graph_->open().viewerScope().set({song_}, 0, std::nullopt, {{song_.id, source}});
    test::runTask(audioHandler().openEntry(song_, QUrl::fromLocalFile(path).toString(), std::nullopt));
    graph_->audio().localSong().set(LocalSong{song_, songScope_});
    settle();
  }

  test::FakeAudioEngine* engine_ = nullptr;
  RedirectInputs inputs_;
  std::unique_ptr<Router> router_;
  FileEntry song_;
  ViewerScope songScope_;
};

// No song: the bar takes no room and the shell's row fills the window; a song brings
// the bar in at its natural height under the row, with the file's name as plain text.
TEST_F(LocalSongBarPageTest, TheBarTakesNoRoomWithoutASongAndShowsTheSongsName) {
  ASSERT_TRUE(load());
  QQuickItem* bar = item("local-song-bar");
  ASSERT_TRUE(bar);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_DOUBLE_EQ(bar->height(), 0);
  EXPECT_DOUBLE_EQ(item("shell-sidebar")->height(), 800);

  playLocalSong(QStringLiteral("Evening <b>Tone</b>.wav"));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_DOUBLE_EQ(bar->height(), 56);
  EXPECT_DOUBLE_EQ(item("shell-sidebar")->height(), 800 - 56);
  EXPECT_DOUBLE_EQ(bar->mapToScene(QPointF(0, 0)).y(), 800 - 56);
  EXPECT_DOUBLE_EQ(bar->width(), 1280);
  EXPECT_EQ(item("now-playing-bar")->property("title").toString(), QStringLiteral("Evening <b>Tone</b>.wav"));
  // Loaded, not started: the button offers Play.
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Play"));
}

// The button follows the engine, and a press reaches it through togglePlay: pause
// while playing, play while paused.
TEST_F(LocalSongBarPageTest, PlayPauseFollowsTheEngineAndTogglesIt) {
  ASSERT_TRUE(load());
  playLocalSong();
  engine_->event(true, AudioProcessingState::Ready, 1s);
  settle();
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Pause"));
  EXPECT_EQ(item("now-playing-toggle")->property("icon").toString(), QStringLiteral("pause"));

  engine_->calls.clear();
  tap("now-playing-toggle");
  EXPECT_EQ(engine_->calls, QStringList{QStringLiteral("pause")});
  engine_->event(false, AudioProcessingState::Ready, 1s);
  settle();
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Play"));

  tap("now-playing-toggle");
  EXPECT_EQ(engine_->calls, (QStringList{QStringLiteral("pause"), QStringLiteral("play")}));
}

// A tap on the name sets the song's scope back over whatever scope came since and
// pushes the song's audio route, which lies over the shell (and so over the bar);
// nothing is loaded again.
TEST_F(LocalSongBarPageTest, TappingTheNameRestoresTheScopeAndOpensTheAudioRoute) {
  ASSERT_TRUE(load());
  playLocalSong();
  const size_t loads = engine_->sources.size();
  graph_->open().viewerScope().set({localTone(QStringLiteral("n1"), QStringLiteral("other.wav"))}, 0,
                                   QStringLiteral("nas-2"));

  tap("now-playing-open");
  const std::optional<ViewerScope>& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope.has_value());
  ASSERT_EQ(scope->files.size(), 1);
  EXPECT_EQ(scope->files[0].id, song_.id);
  EXPECT_EQ(scope->files[0].name, song_.name);
  EXPECT_EQ(scope->index, songScope_.index);
  EXPECT_EQ(scope->nasId, songScope_.nasId);
  EXPECT_EQ(scope->localSources, songScope_.localSources);
  EXPECT_EQ(router_->location(), AppRoutes::mediaAudioPath(song_.id));
  QQuickItem* pages = item("routerRootPages");
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->property("depth").toInt(), 1);
  EXPECT_TRUE(pages->isVisible());
  // Over the whole window, the shell's bar included.
  EXPECT_DOUBLE_EQ(pages->height(), 800);
  EXPECT_DOUBLE_EQ(pages->width(), 1280);
  EXPECT_EQ(engine_->sources.size(), loads);
  // Still the local song: back in the shell the bar is there again.
  router_->pop();
  settle();
  EXPECT_TRUE(item("local-song-bar")->isVisible());
}

// Stop forgets the song at once (the bar goes before the engine has stopped), then
// the handler stops the engine and publishes not playing, idle.
TEST_F(LocalSongBarPageTest, StopRemovesTheBarAtOnceAndStopsTheEngine) {
  ASSERT_TRUE(load());
  playLocalSong();
  engine_->event(true, AudioProcessingState::Ready, 3s);
  settle();
  engine_->calls.clear();
  QQuickItem* bar = item("local-song-bar");
  QQuickItem* stop = item("now-playing-stop");
  ASSERT_TRUE(stop);
  bool goneBeforeStop = false;
  QObject::connect(&graph_->audio().localSong(), &LocalSongController::songChanged,
                   [&] { goneBeforeStop = !graph_->audio().localSong().hasSong() && engine_->calls.isEmpty(); });
  harness_.click(harness_.at(stop, stop->width() / 2, stop->height() / 2));
  EXPECT_TRUE(goneBeforeStop);
  EXPECT_FALSE(graph_->audio().localSong().hasSong());
  settle();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_DOUBLE_EQ(bar->height(), 0);
  EXPECT_DOUBLE_EQ(item("shell-sidebar")->height(), 800);
  EXPECT_EQ(engine_->calls, QStringList{QStringLiteral("stop")});
  const std::optional<AudioPlaybackState>& state = audioHandler().playbackState().latest();
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->playing);
  EXPECT_EQ(state->processingState, AudioProcessingState::Idle);

  // The next song's bar starts from the engine's state, not from the stopped song's.
  playLocalSong(QStringLiteral("Second.wav"));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Play"));
}

// The shell with the bar, playing and paused, in both themes at both sizes.
TEST_F(LocalSongBarPageTest, Screenshots) {
  ASSERT_TRUE(load());
  playLocalSong();
  engine_->event(true, AudioProcessingState::Ready, 42s);
  test::pageShots(harness_, view_, QStringLiteral("local-song-bar-playing"), [this] { settle(); });
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Pause"));
  engine_->event(false, AudioProcessingState::Ready, 42s);
  test::pageShots(harness_, view_, QStringLiteral("local-song-bar-paused"), [this] { settle(); });
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Play"));
}

// The real libmpv (to mpv's null output), counting the loads.
class CountingMpvEngine : public MpvAudioEngine {
public:
  explicit CountingMpvEngine(int* loads) : MpvAudioEngine("null"), loads_(loads) {}
  QCoro::Task<void> setAudioSource(AudioSource source) override {
    ++*loads_;
    return MpvAudioEngine::setAudioSource(std::move(source));
  }

private:
  int* loads_;
};

// The application as a user meets it: signed in on the shell at "/files", on the real
// engine; files come from the computer through the incoming-files channel.
class LocalSongEndToEndTest : public SongBarFixture {
protected:
  LocalSongEndToEndTest() {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    makeGraph([this]() -> std::unique_ptr<JustAudioEngine> { return std::make_unique<CountingMpvEngine>(&loads_); },
              std::move(overrides));
    // Signed in on an active NAS, so that nothing checks the session again meanwhile.
    test::signInOnLanWithNothingPending(*graph_, nas_, *timers_, host_);
  }
  bool until(const std::function<bool()>& condition, int ms = 10000) {
    return test::settleUntil([this] { settle(); }, condition, ms);
  }
  QString location() const { return graph_->router().location(); }

  int loads_ = 0;
  fakes::FakeNas nas_;
  MethodChannel host_{QStringLiteral("larkspen/incoming"), ChannelMessenger::host, &messenger_};
};

// A tone opened with the application plays in its screen; left, it plays on under the
// shell's bar; the bar reopens it without a second load and stops it.
TEST_F(LocalSongEndToEndTest, AToneHandedOverPlaysOnUnderTheBarReopensWithoutALoadAndStops) {
  const QString tone = test::makeTestTone(dir_, 6.0);
  if (tone.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
  ASSERT_TRUE(load(test::kShellRouterView));
  graph_->router().go(QStringLiteral("/files"));
  settle();
  EXPECT_FALSE(shown("local-song-bar"));

  const ChannelResult handed = test::runTask(
      host_.invokeMethod(QStringLiteral("openFiles"), QVariantMap{{QStringLiteral("paths"), QStringList{tone}}}));
  ASSERT_TRUE(handed.isSuccess());
  LocalSongController& song = graph_->audio().localSong();
  ASSERT_TRUE(until([&] { return song.hasSong() && shown("audioPlayerScreen"); }));
  const QString id = song.fileId();
  EXPECT_TRUE(id.startsWith(QLatin1String("local:")));
  EXPECT_EQ(location(), AppRoutes::mediaAudioPath(id));
  EXPECT_EQ(song.name(), QStringLiteral("tone.wav"));
  EXPECT_EQ(loads_, 1);

  AudioPlaybackController& playback = graph_->audio().audioPlayback();
  tap("player-play");
  ASSERT_TRUE(until([&] { return playback.state().playing && playback.state().positionSeconds > 0.2; }));
  tap("audio-back");
  ASSERT_TRUE(until([&] { return location() == QStringLiteral("/files") && !item("audioPlayerScreen"); }))
      << location().toStdString();
  ASSERT_TRUE(shown("local-song-bar"));
  EXPECT_EQ(item("now-playing-bar")->property("title").toString(), QStringLiteral("tone.wav"));
  EXPECT_EQ(toggleTooltip(), QStringLiteral("Pause"));
  const double left = playback.state().positionSeconds;
  EXPECT_TRUE(until([&] { return playback.state().positionSeconds > left + 0.3; }));

  // Reopened from the bar: the same song, still playing, not loaded again.
  tap("now-playing-open");
  ASSERT_TRUE(until([&] { return shown("audioPlayerScreen"); }));
  EXPECT_EQ(location(), AppRoutes::mediaAudioPath(id));
  ASSERT_TRUE(until([&] { return item("audio-name") && item("audio-name")->property("text") == "tone.wav"; }));
  EXPECT_EQ(loads_, 1);
  EXPECT_TRUE(playback.state().playing);
  tap("audio-back");
  ASSERT_TRUE(until([&] { return shown("local-song-bar"); }));

  QQuickItem* stop = item("now-playing-stop");
  ASSERT_TRUE(stop);
  harness_.click(harness_.at(stop, stop->width() / 2, stop->height() / 2));
  EXPECT_FALSE(song.hasSong());
  settle();
  EXPECT_FALSE(shown("local-song-bar"));
  ASSERT_TRUE(until([&] { return !playback.state().playing; }));
  EXPECT_EQ(audioHandler().engine().processingState(), AudioProcessingState::Idle);
  const double stopped = playback.state().positionSeconds;
  EXPECT_FALSE(until([&] { return playback.state().positionSeconds > stopped; }, 500));
  EXPECT_EQ(loads_, 1);
}

}  // namespace
}  // namespace lk
