/*
 * Drives VideoPlayerScreenModel through its public calls, with a real PlayerController over a fake
 * engine and every outside service replaced by a recording function. A test first fills the scope
 * with the files and start index, then builds a screen with make or prepared, then pushes engine
 * reports or taps and reads back the screen's state and the recorded calls. The controller,
 * engine, timers and record lists belong to the fixture, so two screens made in one test share
 * them. Time moves only through the virtual timers, which lets the three-second hiding of the
 * controls be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>

#include "core/api/api_exception.h"
#include "fakes/fake_player_platform.h"
#include "features/player/screen/playback_screen_test_fixture.h"
#include "features/player/screen/video_player_screen_model.h"
#include "features/viewer/viewer_error.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// The default size of 100 bytes keeps an entry far below the subtitle limit; a test of that limit
// passes its own size.
FileEntry file(const QString& id, const QString& name, const QString& parent = "folder-1", qint64 size = 100) {
  return test::screenFile(id, name, parent, size);
}

// The screen over the shared controller on a fake engine; the NAS, the offline files
// and the dispatcher are functions that record what they are asked.
class VideoScreenTest : public ::testing::Test, protected test::PlaybackScreenFakes {
protected:
  // The controller takes a factory and owns the engine it returns; the fixture keeps only a
  // borrowed pointer, for reading calls and sending reports.
  VideoScreenTest()
      : player([this] {
          auto made = std::make_unique<test::FakePlayerPlatform>();
          engine = made.get();
          return made;
        }) {}

  // Builds the screen without preparing it, so a test can look at the state before runPrepare. The
  // functions capture the fixture, which therefore has to outlive the screen.
  std::unique_ptr<VideoPlayerScreenModel> make(const QString& id, bool installedApps = false) {
    VideoScreenDeps deps;
    fillPlaybackDeps(deps, installedApps);
    // Counting the reads lets a test show that a video handed to another application never reached
    // for the player.
    deps.player = [this]() -> PlayerController& {
      ++playerReads;
      return player;
    };
    deps.openWith = [this](OpenCaller&, FileEntry entry, std::optional<QString>) {
      return record(&chosenFor, entry.name);
    };
    deps.listFolder = [this](QString folder, int page, std::optional<QString>) {
      return pageOf(std::move(folder), page);
    };
    deps.download = [this](QString id, std::optional<QString>, qint64) { return contentOf(std::move(id)); };
    deps.timers = &timers;
    return std::make_unique<VideoPlayerScreenModel>(id, std::move(deps));
  }
  // The request is recorded before the failure is thrown, so a failing page still counts in
  // listed. A page without an entry in pages comes back empty.
  QCoro::Task<FileListPage> pageOf(QString folder, int page) {
    listed << QStringLiteral("%1/%2").arg(folder).arg(page);
    if (page == failPage) throw ApiException("NAS_UNREACHABLE", "gone");
    FileListPage result;
    result.files = pages.value(page);
    // Pages count from 0: with pageCount 3, pages 0 and 1 announce more and page 2 does not.
    result.hasMore = page + 1 < pageCount;
    co_return result;
  }
  // The id is noted before the wait, so a held download is already visible in downloads. An id
  // without contents yields empty bytes.
  QCoro::Task<QByteArray> contentOf(QString id) {
    downloads << id;
    if (downloadGate) co_await *downloadGate;
    co_return contents.value(id);
  }
  std::unique_ptr<VideoPlayerScreenModel> prepared(const QString& id, bool installedApps = false) {
    auto screen = make(id, installedApps);
    test::runTaskVirtual(screen->runPrepare(), timers);
    return screen;
  }

  // Declared before player, because members are initialised in this order: a factory run during
  // the controller's construction sets a pointer that no later initialiser resets to null.
  test::FakePlayerPlatform* engine = nullptr;
  PlayerController player;
  int playerReads = 0;
  QStringList chosenFor, listed, downloads;
  QHash<int, QList<FileEntry>> pages;
  int pageCount = 1;
  // No page has the number -1, so by default no listing fails.
  int failPage = -1;
  QHash<QString, QByteArray> contents;
  // Null lets downloads through at once; otherwise each one waits until the test sets it.
  std::shared_ptr<Pending<>> downloadGate;
};

TEST_F(VideoScreenTest, ADesktopNasVideoIsHandedOverWithoutThePlayer) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  auto screen = make("v1", true);
  EXPECT_TRUE(screen->delegating());
  EXPECT_EQ(screen->body(), "loading");
  EXPECT_EQ(screen->title(), "Video");
  test::runTaskVirtual(screen->runPrepare(), timers);
  EXPECT_EQ(handedOver, QStringList{"Clip.mp4"});
  // Neither construction, preparation nor the title and body getters asked for the controller.
  EXPECT_EQ(playerReads, 0);
  screen->close();
  EXPECT_TRUE(released.isEmpty());
}

// The installed application that would receive the file is this program: the video
// plays here, from the NAS with its bearer, and nothing is handed over.
TEST_F(VideoScreenTest, AVideoForThisProgramPlaysHereInsteadOfBeingHandedOver) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  thisProgramPlays = true;
  auto screen = make("v1", true);
  EXPECT_TRUE(screen->delegating());
  EXPECT_EQ(playerReads, 0);
  // delegating() turns false during preparation, after a view may have read it, so the change has
  // to be signalled.
  int changes = 0;
  QObject::connect(screen.get(), &VideoPlayerScreenModel::changed, [&] { ++changes; });
  test::runTaskVirtual(screen->runPrepare(), timers);
  EXPECT_EQ(askedHere, QStringList{"Clip.mp4"});
  EXPECT_TRUE(handedOver.isEmpty());
  EXPECT_FALSE(screen->delegating());
  EXPECT_GT(changes, 0);
  EXPECT_EQ(screen->player(), &player);
  EXPECT_EQ(screen->body(), "player");
  ASSERT_FALSE(engine->calls.isEmpty());
  EXPECT_EQ(engine->calls.last(), "open http://127.0.0.1:8001/api/v1/files/v1/content");
  ASSERT_TRUE(engine->lastHeaders);
  EXPECT_EQ(*engine->lastHeaders, (PlayerHeaders{{"Authorization", "Bearer tok-active"}}));
}

TEST_F(VideoScreenTest, TheSourceAndItsBearer) {
  const struct {
    const char* what;
    std::optional<QString> nasId;
    bool offline;
    std::optional<QString> copy;
    bool noToken;
    QString open;                   // the engine's call
    std::optional<QString> bearer;  // none: no headers
  } cases[] = {
      {"the active NAS", std::nullopt, false, std::nullopt, false, "open http://127.0.0.1:8001/api/v1/files/v1/content",
       "Bearer tok-active"},
      {"another NAS, its own token", "nas-2", false, std::nullopt, false,
       "open http://127.0.0.1:8002/api/v1/files/v1/content", "Bearer tok-2"},
      {"no token", std::nullopt, false, std::nullopt, true, "open http://127.0.0.1:8001/api/v1/files/v1/content",
       "Bearer "},
      {"offline, its copy", std::nullopt, true, "/home/ana/kept/Clip.mp4", false, "open file:///home/ana/kept/Clip.mp4",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scope.set({file("v1", "Clip.mp4")}, 0, c.nasId);
    offline = c.offline;
    offlineCopy = c.copy;
    // Without a token the header is still sent, with nothing after "Bearer ".
    if (c.noToken) tokens.remove("active");
    auto screen = prepared("v1");
    EXPECT_FALSE(screen->delegating());
    EXPECT_EQ(screen->body(), "player");
    EXPECT_EQ(screen->title(), "Clip.mp4");
    ASSERT_FALSE(engine->calls.isEmpty());
    EXPECT_EQ(engine->calls.last(), c.open);
    if (c.bearer) {
      ASSERT_TRUE(engine->lastHeaders);
      EXPECT_EQ(*engine->lastHeaders, (PlayerHeaders{{"Authorization", *c.bearer}}));
    } else {
      // A copy on disk is opened without headers, so the NAS token does not go along with it.
      EXPECT_FALSE(engine->lastHeaders);
    }
    // The rows share the token table; putting the entry back keeps the removal from reaching the
    // next row.
    tokens.insert("active", "tok-active");
  }
}

TEST_F(VideoScreenTest, OfflineWithoutACopyIsAnErrorThatRetryPreparesAgain) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  offline = true;
  auto screen = prepared("v1");
  EXPECT_EQ(screen->body(), "error");
  EXPECT_EQ(screen->errorTitle(), "Not available offline");
  // The same screen object goes from error to player, so the offline state is asked again and not
  // kept from the first attempt.
  offline = false;
  screen->retry();
  test::runTaskVirtual(screen->runPrepare(), timers);
  EXPECT_EQ(screen->body(), "player");
}

TEST_F(VideoScreenTest, AFileFromTheOperatingSystemPlaysItsPathAndReleasesItsUri) {
  const QString id = "local:abc";
  FileEntry local = file(id, "clip.mp4", QString());
  // Leaves the optional parent without a value, which is not the same as holding an empty string.
  local.parentId.reset();
  const QHash<QString, LocalSource> sources{{id, LocalSource{"/tmp/clip.mp4", std::nullopt, std::nullopt}}};
  scope.set({local}, 0, std::nullopt, sources);
  auto screen = prepared(id, true);  // the desktop plays it anyway
  EXPECT_FALSE(screen->delegating());
  EXPECT_EQ(engine->calls.last(), "open file:///tmp/clip.mp4");
  EXPECT_TRUE(listed.isEmpty());  // no parent: no subtitle search
  EXPECT_FALSE(screen->canOpenElsewhere());
  screen->close();
  EXPECT_EQ(engine->calls.last(), "pause");
  EXPECT_TRUE(released.isEmpty());  // a path is not held

  // The same file id now comes with a URI and no path; this is the kind of source that must be
  // released on leaving.
  const QHash<QString, LocalSource> held{{id, LocalSource{std::nullopt, QUrl("content://media/7"), std::nullopt}}};
  scope.set({local}, 0, std::nullopt, held);
  auto other = prepared(id, true);
  EXPECT_EQ(engine->calls.last(), "open content://media/7");
  other.reset();  // leaving closes
  EXPECT_EQ(released, QStringList{"content://media/7"});
}

TEST_F(VideoScreenTest, SubtitlesBesideTheVideoAcrossPages) {
  const FileEntry video = file("v1", "Film.mkv");
  // The exact stem is put on the last page and the longer one on the first, so the expected order
  // comes from the matching and not from the listing. The lower-case "film" also checks that case
  // is ignored.
  pages = {{0, {video, file("s1", "film.en.srt")}}, {1, {file("x", "notes.txt")}}, {2, {file("s2", "Film.vtt")}}};
  pageCount = 3;
  contents = {{"s2", "WEBVTT\n\n00:00.000 --> 00:05.000\n<b>Hello</b>\n"}};
  scope.set({video}, 0);
  auto screen = prepared("v1");
  EXPECT_EQ(listed, (QStringList{"folder-1/0", "folder-1/1", "folder-1/2"}));
  EXPECT_EQ(screen->subtitleNames(), (QStringList{"Film.vtt", "film.en.srt"}));
  EXPECT_EQ(screen->subtitleSelected(), 0);
  // Positions are in microseconds: 1'000'000 is second 1, inside the cue from 0 to 5 s. The
  // caption comes back without its bold tags.
  engine->reportPosition(1'000'000);
  EXPECT_EQ(screen->caption(), "Hello");

  listed.clear();
  // More pages than the search will read: it stops after 20 requests although page 19 still
  // announces another.
  pageCount = 25;
  auto longer = prepared("v1");
  EXPECT_EQ(listed.size(), 20);
}

TEST_F(VideoScreenTest, AListingFailureGivesNoSubtitlesSilently) {
  scope.set({file("v1", "Film.mkv")}, 0);
  // Page 0 already holds a matching subtitle, but the failure on page 1 discards it too: a partial
  // listing offers nothing.
  pages = {{0, {file("v1", "Film.mkv"), file("s1", "Film.srt")}}};
  pageCount = 2;
  failPage = 1;
  auto screen = prepared("v1");
  EXPECT_EQ(listed.size(), 2);
  EXPECT_TRUE(screen->subtitleNames().isEmpty());
  EXPECT_TRUE(downloads.isEmpty());
  EXPECT_EQ(screen->caption(), "");
}

TEST_F(VideoScreenTest, SubtitleChoicesThatMustNotShowCaptions) {
  const FileEntry video = file("v1", "Film.mkv");
  scope.set({video}, 0);
  // A valid file with a cue at second 1, so the empty caption in the first row can only come from
  // choosing Off.
  const QByteArray srt = "1\n00:00:00,000 --> 00:00:05,000\nHello\n";
  const struct {
    const char* what;
    FileEntry subtitle;
    QByteArray content;
    bool offDuringDownload;
    QString caption;
    int selected;
  } cases[] = {
      {"Off while the download is held", file("s1", "Film.srt"), srt, true, "", -1},
      {"listed above 16 MiB", file("s1", "Film.srt", "folder-1", 17 * 1024 * 1024), srt, false,
       "Could not load Film.srt", -1},
      {"read above 16 MiB", file("s1", "Film.srt"), QByteArray(kMaxSubtitleBytes + 1, 'a'), false,
       "Could not load Film.srt", -1},
      {"not a subtitle file", file("s1", "Film.srt"), "", false, "Could not load Film.srt", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pages = {{0, {video, c.subtitle}}};
    contents = {{"s1", c.content}};
    downloads.clear();
    // The gate has to exist before the screen is prepared, or the download would finish before Off
    // is chosen.
    if (c.offDuringDownload) downloadGate = Pending<>::create();
    auto screen = prepared("v1");
    if (c.offDuringDownload) {
      screen->selectSubtitle(-1);
      downloadGate->set();
      downloadGate.reset();
      // Lets the released download run to its end, so the checks see whether its late result
      // overrides Off.
      test::drainEvents();
    }
    engine->reportPosition(1'000'000);
    EXPECT_EQ(screen->caption(), c.caption);
    EXPECT_EQ(screen->subtitleSelected(), c.selected);
    // Only the row listed at 17 MiB is refused from its listed size, without a download. The
    // oversized content is listed at 100 bytes, so it is fetched first and refused by its real
    // length.
    EXPECT_EQ(downloads.isEmpty(), c.subtitle.sizeBytes > kMaxSubtitleBytes);
    // The rows share one engine; going back to 0 makes the next report of second 1 a change again.
    engine->reportPosition(0);
  }
}

TEST_F(VideoScreenTest, ControlsHideThreeSecondsAfterPlaybackStarts) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  auto screen = prepared("v1");
  EXPECT_TRUE(screen->controlsVisible());
  engine->reportPlaying(true);
  // One millisecond short of the limit the controls still show; the next one completes 3000 and
  // hides them.
  timers.advance(2999);
  EXPECT_TRUE(screen->controlsVisible());
  timers.advance(1);
  EXPECT_FALSE(screen->controlsVisible());
  screen->surfaceTap();  // shows them, for 3 s more
  EXPECT_TRUE(screen->controlsVisible());
  screen->surfaceTap();  // playing and shown: hides at once
  EXPECT_FALSE(screen->controlsVisible());
  screen->surfaceTap();
  engine->reportPlaying(false);  // paused: they stay
  timers.advance(10'000);
  EXPECT_TRUE(screen->controlsVisible());
}

TEST_F(VideoScreenTest, LockedTapsAndDoubleTaps) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  auto screen = prepared("v1");
  // With 60 s of video and the position at 20 s, a jump of 10 s either way stays inside the video.
  engine->reportDuration(60'000'000);
  engine->reportPosition(20'000'000);
  engine->reportPlaying(true);
  screen->surfaceDoubleTap(400, 800);  // exactly the middle: forward
  EXPECT_EQ(engine->calls.last(), "seek 30000");
  // Seeks are in milliseconds. The fake has reported no new position since 20 s, so this goes back
  // to 10 s and not from 30 s to 20 s.
  screen->surfaceDoubleTap(399, 800);
  EXPECT_EQ(engine->calls.last(), "seek 10000");

  screen->setLocked(true);
  timers.advance(3000);
  EXPECT_FALSE(screen->controlsVisible());
  // The count is compared because a further seek could equal the last entry and go unnoticed.
  const qsizetype calls = engine->calls.size();
  screen->surfaceDoubleTap(700, 800);
  EXPECT_EQ(engine->calls.size(), calls);  // double taps do nothing while locked
  screen->surfaceTap();                    // the unlock button, for 3 s
  EXPECT_TRUE(screen->controlsVisible());
  EXPECT_TRUE(screen->locked());
  timers.advance(3000);
  EXPECT_FALSE(screen->controlsVisible());
  screen->setLocked(false);
  EXPECT_TRUE(screen->controlsVisible());
}

TEST_F(VideoScreenTest, AnEngineErrorFailsTheScreenAndOpenElsewhereOnlyForNasFiles) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  auto screen = prepared("v1");
  emit engine->errorOccurred("decoder gone");
  EXPECT_EQ(screen->body(), "failed");
  EXPECT_TRUE(screen->canOpenElsewhere());
  screen->openElsewhere();
  test::drainEvents();
  EXPECT_EQ(chosenFor, QStringList{"Clip.mp4"});

  // This time the engine refuses the open itself, so the screen fails during preparation; the
  // title is still the file's name.
  engine->refuseOpen = true;
  auto refused = prepared("v1");
  EXPECT_EQ(refused->body(), "failed");
  EXPECT_EQ(refused->title(), "Clip.mp4");
  EXPECT_TRUE(listed.size() == 1);  // only the first screen searched
}

// Two screens stacked on the one engine: the upper one's media and errors are its own,
// and the lower one, on top again, opens its video anew, once.
TEST_F(VideoScreenTest, TheScreenBelowOpensItsVideoAgainWhenShownAgain) {
  scope.set({file("v1", "Below.mp4")}, 0);
  auto below = prepared("v1");
  // Replaces the scope while the first screen is alive; that screen must keep its own entry to
  // open Below.mp4 later.
  scope.set({file("v2", "Above.mp4")}, 0);
  auto above = prepared("v2");
  above->shownAgain();  // it holds the engine: nothing to do
  emit engine->errorOccurred("decoder gone");
  EXPECT_EQ(above->body(), "failed");
  EXPECT_EQ(below->body(), "player");

  // Cleared so that the list compared below holds just what the return of the lower screen causes.
  engine->calls.clear();
  below->shownAgain();
  test::drainEvents();
  EXPECT_EQ(engine->calls, QStringList{"open http://127.0.0.1:8001/api/v1/files/v1/content"});
  EXPECT_EQ(engine->lastHeaders, (PlayerHeaders{{"Authorization", "Bearer tok-active"}}));
  EXPECT_EQ(below->title(), "Below.mp4");
  above.reset();  // leaves after the lower screen took the engine back: no pause
  below->shownAgain();
  test::drainEvents();
  // Still the single open: the upper screen's end added no pause, and showing a screen that
  // already holds the engine added no second open.
  EXPECT_EQ(engine->calls.size(), 1) << engine->calls.join(", ").toStdString();
  emit engine->errorOccurred("late");
  EXPECT_EQ(below->body(), "failed");
}

TEST_F(VideoScreenTest, LeavingPausesAndStopsListening) {
  scope.set({file("v1", "Clip.mp4")}, 0);
  auto screen = prepared("v1");
  screen.reset();
  EXPECT_EQ(engine->calls.last(), "pause");
  // The screen is destroyed by now, so a connection left behind would call into freed memory.
  emit engine->errorOccurred("late");  // nobody listens any more
}

}  // namespace
}  // namespace lk
