#include <gtest/gtest.h>

#include <QUrl>

#include <memory>

#include "features/audio/audio_engine_test_fixture.h"
#include "features/audio/screen/audio_player_screen_model.h"
#include "features/player/screen/playback_screen_test_fixture.h"
#include "features/viewer/viewer_error.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using test::screenFile;

// The screen over a handler of its own on a fake engine; the scope, the NAS, the
// offline files and the hand-over are the shared recording fakes.
class AudioScreenTest : public ::testing::Test, protected test::PlaybackScreenFakes {
protected:
  AudioScreenTest() {
    auto made = std::make_unique<test::FakeAudioEngine>();
    engine = made.get();
    handler = std::make_unique<LarkspenAudioHandler>(std::move(made));
  }

  std::unique_ptr<AudioPlayerScreenModel> make(const QString& id, bool installedApps) {
    AudioScreenDeps deps;
    fillPlaybackDeps(deps, installedApps);
    deps.handler = [this]() -> LarkspenAudioHandler& {
      ++handlerReads;
      return *handler;
    };
    deps.localSong = &localSong;
    deps.accessEnded = &accessEnded;
    return std::make_unique<AudioPlayerScreenModel>(id, std::move(deps));
  }
  std::unique_ptr<AudioPlayerScreenModel> prepared(const QString& id, bool installedApps) {
    auto screen = make(id, installedApps);
    test::runTaskVirtual(screen->runPrepare(), timers);
    return screen;
  }
  void settle() { test::runTaskVirtual(idle(), timers); }
  static QCoro::Task<void> idle() { co_return; }

  test::FakeAudioEngine* engine = nullptr;
  std::unique_ptr<LarkspenAudioHandler> handler;
  LocalSongController localSong;
  IncomingAccessEnded accessEnded;
  int handlerReads = 0;
};

const FileEntry kSong = screenFile("a1", "Song.mp3");
const FileEntry kLocal = screenFile("local:ab12", "Tone.wav", QString());

// The installed application that would receive the song is this program: it loads
// into the handler from the NAS, with its bearer, and nothing is handed over.
TEST_F(AudioScreenTest, ASongForThisProgramPlaysHereInsteadOfBeingHandedOver) {
  scope.set({kSong}, 0);
  thisProgramPlays = true;
  auto screen = make("a1", true);
  EXPECT_TRUE(screen->delegating());
  test::runTaskVirtual(screen->runPrepare(), timers);
  EXPECT_EQ(askedHere, QStringList{"Song.mp3"});
  EXPECT_TRUE(handedOver.isEmpty());
  EXPECT_FALSE(screen->delegating());
  EXPECT_EQ(screen->body(), "player");
  EXPECT_EQ(handlerReads, 1);
  ASSERT_TRUE(screen->entry());
  EXPECT_EQ(screen->entry()->name, "Song.mp3");
  ASSERT_EQ(engine->sources.size(), 1u);
  EXPECT_EQ(engine->sources[0].url, "http://127.0.0.1:8001/api/v1/files/a1/content");
  ASSERT_TRUE(engine->sources[0].headers);
  EXPECT_EQ(*engine->sources[0].headers, (PlayerHeaders{{"Authorization", "Bearer tok-active"}}));
}

// Each row of the source table: what the engine is given, with which header, and
// whether the file becomes the local song.
TEST_F(AudioScreenTest, TheSourceTable) {
  struct Case {
    const char* name;
    FileEntry file;
    std::optional<LocalSource> source;
    std::optional<QString> nasId;
    bool installedApps;
    bool offline;
    std::optional<QString> offlineCopy;
    QString url;  // loaded
    std::optional<QString> authorization;
    bool localSong;
    bool held;
  };
  const QUrl uri(QStringLiteral("content://media/external/audio/7"));
  const QList<Case> cases = {
      {"uri", kLocal, LocalSource{.uri = uri}, {}, false, false, {}, uri.toString(), {}, false, true},
      {"local path on the desktop",
       kLocal,
       LocalSource{.path = QStringLiteral("/home/u/Tone.wav")},
       {},
       true,
       false,
       {},
       "file:///home/u/Tone.wav",
       {},
       true,
       false},
      {"local path elsewhere",
       kLocal,
       LocalSource{.path = QStringLiteral("/home/u/Tone.wav")},
       {},
       false,
       false,
       {},
       "file:///home/u/Tone.wav",
       {},
       false,
       false},
      {"offline copy",
       kSong,
       {},
       {},
       false,
       true,
       QStringLiteral("/cache/Song.mp3"),
       "file:///cache/Song.mp3",
       {},
       false,
       false},
      {"active NAS",
       kSong,
       {},
       {},
       false,
       false,
       {},
       "http://127.0.0.1:8001/api/v1/files/a1/content",
       QStringLiteral("Bearer tok-active"),
       false,
       false},
      {"secondary NAS",
       kSong,
       {},
       QStringLiteral("nas-2"),
       false,
       false,
       {},
       "http://127.0.0.1:8002/api/v1/files/a1/content",
       QStringLiteral("Bearer tok-2"),
       false,
       false},
      {"NAS without a token",
       kSong,
       {},
       QStringLiteral("nas-3"),
       false,
       false,
       {},
       "http://127.0.0.1:8002/api/v1/files/a1/content",
       QStringLiteral("Bearer "),
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine->sources.clear();
    localSong.clear();
    QHash<QString, LocalSource> sources;
    if (c.source) sources.insert(c.file.id, *c.source);
    scope.set({c.file}, 0, c.nasId, sources);
    offline = c.offline;
    offlineCopy = c.offlineCopy;
    auto screen = prepared(c.file.id, c.installedApps);
    EXPECT_FALSE(screen->delegating());
    EXPECT_EQ(screen->heldAddress().has_value(), c.held);
    ASSERT_EQ(engine->sources.size(), 1u);
    EXPECT_EQ(engine->sources[0].url, c.url);
    if (c.authorization) {
      ASSERT_TRUE(engine->sources[0].headers);
      EXPECT_EQ(*engine->sources[0].headers, (PlayerHeaders{{"Authorization", *c.authorization}}));
    } else {
      EXPECT_FALSE(engine->sources[0].headers);
    }
    EXPECT_EQ(localSong.hasSong(), c.localSong);
    if (c.localSong) {
      EXPECT_EQ(localSong.song()->entry.id, c.file.id);
      EXPECT_EQ(localSong.song()->scope.localSources, sources);
    }
    EXPECT_EQ(screen->title(), c.file.name);
    EXPECT_EQ(screen->name(), c.file.name);
    EXPECT_EQ(screen->body(), "player");
    // Loading never starts playback.
    EXPECT_FALSE(engine->calls.contains("play"));
  }
}

// On the desktop a NAS file goes to the installed application; the handler is never
// read and nothing is loaded.
TEST_F(AudioScreenTest, ADesktopNasFileIsHandedOver) {
  scope.set({kSong}, 0);
  auto screen = make("a1", true);
  EXPECT_TRUE(screen->delegating());
  EXPECT_EQ(screen->body(), "loading");
  EXPECT_EQ(screen->title(), "Audio");
  test::runTaskVirtual(screen->runPrepare(), timers);
  EXPECT_EQ(handedOver, QStringList{"Song.mp3"});
  EXPECT_EQ(handlerReads, 0);
  EXPECT_TRUE(engine->sources.empty());
  EXPECT_EQ(screen->title(), "Audio");
}

// Offline without a copy: the viewer error page; retry prepares again.
TEST_F(AudioScreenTest, OfflineWithoutACopyShowsTheErrorAndRetries) {
  scope.set({kSong}, 0);
  offline = true;
  auto screen = prepared("a1", false);
  EXPECT_EQ(screen->body(), "error");
  EXPECT_EQ(screen->errorText().value("title").toString(), "Not available offline");
  EXPECT_EQ(screen->title(), "Audio");
  EXPECT_TRUE(engine->sources.empty());
  offlineCopy = QStringLiteral("/cache/Song.mp3");
  screen->retry();
  settle();
  EXPECT_EQ(screen->body(), "player");
  ASSERT_EQ(engine->sources.size(), 1u);
  EXPECT_EQ(engine->sources[0].url, "file:///cache/Song.mp3");
}

// A failing load is the screen's error too (the item stays published).
TEST_F(AudioScreenTest, AFailedLoadIsTheScreensError) {
  scope.set({kSong}, 0);
  engine->failLoads = QStringLiteral("unsupported codec");
  auto screen = prepared("a1", false);
  EXPECT_EQ(screen->body(), "error");
  EXPECT_EQ(screen->title(), "Audio");
}

// Reopening the local song does not load it again, and the song keeps the new scope.
TEST_F(AudioScreenTest, TheLocalSongIsNotLoadedAgain) {
  scope.set({kLocal}, 0, std::nullopt, {{kLocal.id, LocalSource{.path = QStringLiteral("/home/u/Tone.wav")}}});
  auto first = prepared(kLocal.id, true);
  ASSERT_EQ(engine->sources.size(), 1u);
  first.reset();
  auto again = prepared(kLocal.id, true);
  EXPECT_EQ(engine->sources.size(), 1u);
  EXPECT_EQ(again->name(), "Tone.wav");
  EXPECT_EQ(localSong.fileId(), kLocal.id);
  // Another local file replaces it and is loaded.
  const FileEntry other = screenFile("local:cd34", "Other.wav", QString());
  scope.set({other}, 0, std::nullopt, {{other.id, LocalSource{.path = QStringLiteral("/home/u/Other.wav")}}});
  auto third = prepared(other.id, true);
  EXPECT_EQ(engine->sources.size(), 2u);
  EXPECT_EQ(localSong.fileId(), other.id);
}

// While the file loads the title reads "Audio" and the name line is empty.
TEST_F(AudioScreenTest, WhileLoadingTheTitleIsAudio) {
  scope.set({kSong}, 0);
  engine->holdLoads = true;
  auto screen = make("a1", false);
  screen->prepare();
  settle();
  ASSERT_TRUE(engine->load);
  EXPECT_EQ(screen->title(), "Audio");
  EXPECT_EQ(screen->name(), "");
  EXPECT_EQ(screen->body(), "player");
  engine->load->set();
  test::drainEvents();
  settle();
  EXPECT_EQ(screen->title(), "Song.mp3");
  EXPECT_EQ(screen->name(), "Song.mp3");
}

// Leaving: a held file is stopped and then released; any other file plays on.
TEST_F(AudioScreenTest, LeavingStopsAndReleasesOnlyAHeldFile) {
  const QUrl uri(QStringLiteral("content://media/external/audio/7"));
  scope.set({kLocal}, 0, std::nullopt, {{kLocal.id, LocalSource{.uri = uri}}});
  auto held = prepared(kLocal.id, false);
  engine->calls.clear();
  held->close();
  settle();
  EXPECT_EQ(engine->calls, QStringList{"stop"});
  EXPECT_EQ(released, QStringList{uri.toString()});

  engine->calls.clear();
  released.clear();
  scope.set({kLocal}, 0, std::nullopt, {{kLocal.id, LocalSource{.path = QStringLiteral("/home/u/Tone.wav")}}});
  auto local = prepared(kLocal.id, true);
  engine->calls.clear();
  local.reset();
  settle();
  EXPECT_TRUE(engine->calls.isEmpty());
  EXPECT_TRUE(released.isEmpty());
}

// With a held file, any access-ended signal stops the handler; without one, none does.
TEST_F(AudioScreenTest, AccessEndedStopsOnlyWhileAFileIsHeld) {
  scope.set({kSong}, 0);
  auto nas = prepared("a1", false);
  engine->calls.clear();
  accessEnded.signal();
  settle();
  EXPECT_TRUE(engine->calls.isEmpty());

  const QUrl uri(QStringLiteral("content://media/external/audio/7"));
  scope.set({kLocal}, 0, std::nullopt, {{kLocal.id, LocalSource{.uri = uri}}});
  auto held = prepared(kLocal.id, false);
  engine->calls.clear();
  accessEnded.signal();
  settle();
  EXPECT_EQ(engine->calls, QStringList{"stop"});
}

}  // namespace
}  // namespace lk
