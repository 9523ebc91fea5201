// The audio screen on its route through LarkspenApp's router against the real graph:
// a file handed over by the computer plays here on the real libmpv and plays on after
// the screen is left; a NAS file goes to the installed application.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <QFileInfo>
#include <QQuickItem>

#include <chrono>
#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "core/network/connection_manager.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/audio/audio_engine_test_fixture.h"
#include "features/audio/larkspen_audio_handler.h"
#include "features/audio/mpv_audio_engine.h"
#include "features/audio/screen/audio_player_screen_model.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/viewer/viewer_scope.h"
#include "module/desktop_host_test_fixture.h"
#include "module/media_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using namespace std::chrono_literals;

// The router's view and the window's open host, as the root window holds them.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Open
Rectangle {
    id: holder
    color: Theme.colors.surface
    RouterView {
        anchors.fill: parent
        router: LarkspenApp.router
    }
    OpenCallerHost {
        context: holder
        requests: LarkspenApp.openRequests
    }
}
)";

class AudioScreenPageTest : private test::AudioSlot, public test::MediaPageTest {
protected:
  // The graph signed in (the router lets NAS routes through) on the home NAS with its
  // files, the engine from engine (none: the real libmpv to mpv's null output) and
  // the installed-app switch as given; the router's base is "/files".
  bool start(bool installedApps, bool fakeEngine) {
    AppGraph::Overrides graphOverrides = overrides();
    graphOverrides.seams.offlineCopyPath = [this](const FileEntry& entry) -> std::optional<QString> {
      if (!offlineCopies_.contains(entry.id)) return std::nullopt;
      return offlineCopies_.value(entry.id);
    };
    graphOverrides.openSwitches.opensInInstalledApp = installedApps;
    if (fakeEngine)
      graphOverrides.audioEngineFactory = []() -> std::unique_ptr<JustAudioEngine> {
        return std::make_unique<test::FakeAudioEngine>();
      };
    else
      graphOverrides.audioEngineFactory = []() -> std::unique_ptr<JustAudioEngine> {
        return std::make_unique<MpvAudioEngine>("null");
      };
    startOnHomeNas(std::move(graphOverrides), [](fk::FakeNas& nas) { fk::installFileApiRoutes(nas); });
    test::runTask(graph_->seams().initAudio());
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, 1280, 800));
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    if (!root_) return false;
    settle();
    AuthState signedIn;
    signedIn.status = AuthStatus::fullyAuthenticated;
    signedIn.phoneVerified = true;
    graph_->auth().authController().setState(signedIn);
    graph_->router().go(QStringLiteral("/files"));
    settle();
    return true;
  }
  test::FakeAudioEngine& fakeEngine() { return static_cast<test::FakeAudioEngine&>(audioHandler().engine()); }
  void putSong(const std::string& id, const std::string& name) {
    fk::FakeEntry e;
    e.id = id;
    e.name = name;
    e.parentId = fk::kDefaultRootId;
    e.mimeType = "audio/mpeg";
    e.sizeBytes = 4'200'000;
    fk::putEntry(*nas_, e, "not really a song");
  }
  FileEntry songEntry(const QString& id, const QString& name) {
    FileEntry file;
    file.id = id;
    file.name = name;
    file.parentId = QString::fromLatin1(fk::kDefaultRootId);
    file.mimeType = QStringLiteral("audio/mpeg");
    file.sizeBytes = 4'200'000;
    return file;
  }
  AudioPlayerScreenModel* screen() const {
    QQuickItem* page = visibleItem(QStringLiteral("audioPlayerScreen"));
    return page ? qobject_cast<AudioPlayerScreenModel*>(page->property("screen").value<QObject*>()) : nullptr;
  }
  QString text(const QString& name) const {
    QQuickItem* found = visibleItem(name);
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  void tap(const QString& name) {
    QQuickItem* target = visibleItem(name);
    ASSERT_TRUE(target) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  QString location() const { return graph_->router().location(); }
  // The NAS stops answering until the connection reads offline.
  bool goOffline() {
    nas_->server().setFault("*", "*", {.drop = true});
    ConnectionManager& manager = graph_->connectionManager();
    for (int i = 0; i < 6 && manager.state().transport != ConnTransport::offline; ++i) {
      timers_->advance(ConnectionManager::kCheckIntervalMs);
      test::runTaskVirtual(manager.probe(), *timers_);
    }
    return manager.state().transport == ConnTransport::offline;
  }
  QHash<QString, QString> offlineCopies_;

  void shots(const QString& name) {
    test::pageShots(harness_, root_, name, [this] {
      for (int i = 0; i < 4; ++i) settle();
    });
  }
};

// A tone of this computer opened with the application: it plays here, becomes the local
// song, and plays on once its screen is left.
TEST_F(AudioScreenPageTest, AFileOfThisComputerPlaysHereAndPlaysOnAfterThePop) {
  ASSERT_TRUE(start(true, false));
  const QString tone = test::makeTestTone(dir_, 4.0);
  if (tone.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
  const QString token = graph_->open().localOpenRegistry().registerFile(
      LocalSource{.path = tone}, QStringLiteral("audio/wav"), QDateTime::currentDateTimeUtc(),
      QStringLiteral("tone.wav"), QFileInfo(tone).size());
  graph_->open().localOpenRegistry().setBatch({token});
  graph_->router().push(QStringLiteral("/open/local/") + token);
  const QString id = QStringLiteral("local:") + token;
  ASSERT_TRUE(until([&] { return location() == AppRoutes::mediaAudioPath(id) && screen() && screen()->entry(); }));
  EXPECT_FALSE(screen()->delegating());
  EXPECT_EQ(text("audio-title"), "tone.wav");
  EXPECT_EQ(text("audio-name"), "tone.wav");
  LocalSongController& song = graph_->audio().localSong();
  ASSERT_TRUE(song.hasSong());
  EXPECT_EQ(song.fileId(), id);
  EXPECT_EQ(song.name(), "tone.wav");
  ASSERT_TRUE(song.song()->scope.localSources.contains(id));
  // Loaded, not started.
  AudioPlaybackController& playback = graph_->audio().audioPlayback();
  EXPECT_FALSE(playback.state().playing);
  ASSERT_TRUE(until([&] { return playback.state().durationSeconds > 3.5; }));
  shots(QStringLiteral("audio-screen-loaded"));

  tap(QStringLiteral("player-play"));
  ASSERT_TRUE(until([&] { return playback.state().playing && playback.state().positionSeconds > 0.2; }));
  tap(QStringLiteral("audio-back"));
  ASSERT_TRUE(until([&] { return location() == QStringLiteral("/files"); })) << location().toStdString();
  EXPECT_FALSE(screen());
  const double left = playback.state().positionSeconds;
  EXPECT_TRUE(until([&] { return playback.state().positionSeconds > left + 0.3; }));
  EXPECT_TRUE(playback.state().playing);
  EXPECT_TRUE(song.hasSong());
  test::runTask(audioHandler().stop());
}

// On the desktop a NAS song shows "Audio" and a spinner, goes to the usual application
// through a hand-off link, and the screen is left.
TEST_F(AudioScreenPageTest, ANasSongIsHandedToTheInstalledApplicationAndTheScreenPops) {
  MethodChannel desktopHost(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger_);
  QStringList hostMethods;
  desktopHost.setMethodCallHandler([&hostMethods](const QString& method, const QVariant&) {
    return test::openEverything(&hostMethods, QStringLiteral("Music Player"), method);
  });
  ASSERT_TRUE(start(true, true));
  putSong("s1", "Morning.mp3");
  // The hand-off waits until the spinner has been looked at.
  fk::Fault hold;
  hold.hold = true;
  nas_->server().setFault("POST", "/api/v1/files/s1/handoff", hold);
  graph_->open().viewerScope().set({songEntry("s1", "Morning.mp3")}, 0);
  graph_->router().push(AppRoutes::mediaAudioPath(QStringLiteral("s1")));
  ASSERT_TRUE(until([&] { return screen() != nullptr; })) << location().toStdString();
  EXPECT_TRUE(screen()->delegating());
  EXPECT_EQ(text("audio-title"), "Audio");
  EXPECT_TRUE(shown(QStringLiteral("audio-delegating")));
  EXPECT_FALSE(shown(QStringLiteral("audio-player")));
  nas_->server().clearFault("POST", "/api/v1/files/s1/handoff");
  nas_->server().release("POST", "/api/v1/files/s1/handoff");
  ASSERT_TRUE(until([&] { return hostMethods.contains(QStringLiteral("openWithDefault")); }));
  EXPECT_EQ(requests("POST", "/api/v1/files/s1/handoff"), 1);
  EXPECT_TRUE(until([&] { return location() == QStringLiteral("/files"); }));
  EXPECT_TRUE(fakeEngine().sources.empty());
  EXPECT_FALSE(graph_->audio().localSong().hasSong());
}

// With the switch off a NAS song streams here with the active NAS's bearer; while it
// loads the title reads "Audio" and the name line is empty.
TEST_F(AudioScreenPageTest, WhileASongLoadsTheTitleIsAudioThenItsName) {
  ASSERT_TRUE(start(false, true));
  putSong("s1", "Morning.mp3");
  fakeEngine().holdLoads = true;
  graph_->open().viewerScope().set({songEntry("s1", "Morning.mp3")}, 0);
  graph_->router().push(AppRoutes::mediaAudioPath(QStringLiteral("s1")));
  ASSERT_TRUE(until([&] { return fakeEngine().load != nullptr; }));
  EXPECT_EQ(text("audio-title"), "Audio");
  EXPECT_EQ(text("audio-name"), "");
  EXPECT_TRUE(shown(QStringLiteral("audio-controls")));
  ASSERT_EQ(fakeEngine().sources.size(), 1u);
  const AudioSource& source = fakeEngine().sources[0];
  EXPECT_TRUE(source.url.endsWith("/api/v1/files/s1/content")) << source.url.toStdString();
  ASSERT_TRUE(source.headers);
  const std::optional<QString> token = test::runTaskVirtual(graph_->tokenStore()->access(), *timers_);
  ASSERT_TRUE(token);
  EXPECT_EQ(source.headers->value("Authorization"), QStringLiteral("Bearer ") + *token);
  fakeEngine().load->set();
  ASSERT_TRUE(until([&] { return text("audio-title") == "Morning.mp3"; }));
  EXPECT_EQ(text("audio-name"), "Morning.mp3");
  // A NAS song never becomes the local song.
  EXPECT_FALSE(graph_->audio().localSong().hasSong());
}

// A song the NAS no longer has: the viewer error page with its retry.
TEST_F(AudioScreenPageTest, AMissingSongShowsTheViewerError) {
  ASSERT_TRUE(start(false, true));
  graph_->router().push(AppRoutes::mediaAudioPath(QStringLiteral("gone")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("audio-error")); }));
  EXPECT_EQ(text("audio-title"), "Audio");
  EXPECT_FALSE(shown(QStringLiteral("audio-player")));
  EXPECT_TRUE(shown(QStringLiteral("viewerErrorRetry")));
  shots(QStringLiteral("audio-screen-error"));
  tap(QStringLiteral("viewerErrorRetry"));
  EXPECT_TRUE(until([&] { return requests("GET", "/api/v1/files/gone") >= 2; }));
}

// Offline (the switch off) a song without an offline copy says so; once a copy is kept,
// Try again plays the copy.
TEST_F(AudioScreenPageTest, OfflineASongWithoutACopyIsNotAvailable) {
  ASSERT_TRUE(start(false, true));
  putSong("s1", "Morning.mp3");
  ASSERT_TRUE(goOffline());
  graph_->open().viewerScope().set({songEntry("s1", "Morning.mp3")}, 0);
  graph_->router().push(AppRoutes::mediaAudioPath(QStringLiteral("s1")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("audio-error")); }));
  EXPECT_EQ(text("emptyTitle"), "Not available offline");
  EXPECT_TRUE(fakeEngine().sources.empty());
  offlineCopies_.insert(QStringLiteral("s1"), QStringLiteral("/music/kept/Morning.mp3"));
  tap(QStringLiteral("viewerErrorRetry"));
  ASSERT_TRUE(until([&] { return text("audio-name") == "Morning.mp3"; }));
  ASSERT_EQ(fakeEngine().sources.size(), 1u);
  EXPECT_EQ(fakeEngine().sources[0].url, "file:///music/kept/Morning.mp3");
  EXPECT_FALSE(fakeEngine().sources[0].headers);
  EXPECT_EQ(requests("GET", "/api/v1/files/s1/content"), 0);
}

}  // namespace
}  // namespace lk
