/*
 * Drives the audio handler, the playback controller on top of it and the global handler slot
 * without real audio. The fixture gives the handler a fake engine and keeps a pointer to it, so a
 * test can push playback events and lengths in at the bottom and read what comes out of the two
 * streams, or out of a controller that listens to them. Controls go the other way: a call on the
 * handler or controller ends up as text in the fake's call list. The slot tests use a process-wide
 * handler, so they reset it before and after.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "features/audio/audio_engine_test_fixture.h"
#include "features/audio/audio_playback_controller.h"
#include "features/audio/larkspen_audio_handler.h"
#include "support/test_support.h"

namespace lk {
namespace {

using namespace std::chrono_literals;

FileEntry fileEntry(const QString& id, const QString& name) {
  FileEntry entry;
  entry.id = id;
  entry.name = name;
  return entry;
}

// A handler over a fake engine; items and states record every value published.
class AudioHandlerTest : public ::testing::Test {
protected:
  // The fake's address is taken before the move, because the local pointer is empty afterwards.
  // The handler owns the engine from then on, so the raw pointer is good only as long as the
  // handler lives.
  AudioHandlerTest() {
    auto made = std::make_unique<test::FakeAudioEngine>();
    engine = made.get();
    handler = std::make_unique<LarkspenAudioHandler>(std::move(made));
    handler->mediaItem().listen([this](const std::optional<AudioMediaItem>& item) { items.push_back(item); });
    handler->playbackState().listen([this](const AudioPlaybackState& state) { states.push_back(state); });
    // Listening replays the latest value at once, so each list already holds one entry here.
    // Clearing them lets a test count only the publications it causes itself.
    items.clear();
    states.clear();
  }
  // Runs the whole open to its end and rethrows a failed load; tests that look at a half-finished
  // open call openEntry themselves.
  void open(const QString& id, const QString& name, std::optional<PlayerHeaders> headers = std::nullopt) {
    test::runTask(handler->openEntry(fileEntry(id, name), QStringLiteral("file:///music/") + name, headers));
  }

  test::FakeAudioEngine* engine = nullptr;
  std::unique_ptr<LarkspenAudioHandler> handler;
  std::vector<std::optional<AudioMediaItem>> items;
  std::vector<AudioPlaybackState> states;
};

TEST_F(AudioHandlerTest, ANewListenerGetsTheLatestValuesFirst) {
  std::vector<AudioPlaybackState> early;
  handler->playbackState().listen([&](const AudioPlaybackState& state) { early.push_back(state); });
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0], AudioPlaybackState{});

  engine->event(true, AudioProcessingState::Ready, 3s);
  std::vector<AudioPlaybackState> late;
  handler->playbackState().listen([&](const AudioPlaybackState& state) { late.push_back(state); });
  // One value, not two: a late listener gets the latest state only, without the default state that
  // came before it.
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].position, 3s);
  EXPECT_TRUE(late[0].playing);
}

TEST_F(AudioHandlerTest, AnEventPublishesTheEngineValuesOfThatMoment) {
  struct Case {
    bool playing;
    AudioProcessingState state;
    AudioControl first;
  };
  // The first control follows the playing flag alone, not the processing state: buffering while
  // playing still offers Pause, and a completed item that is not playing offers Play.
  const Case cases[] = {
      {true, AudioProcessingState::Ready, AudioControl::Pause},
      {false, AudioProcessingState::Idle, AudioControl::Play},
      {false, AudioProcessingState::Loading, AudioControl::Play},
      {true, AudioProcessingState::Buffering, AudioControl::Pause},
      {false, AudioProcessingState::Completed, AudioControl::Play},
  };
  for (const Case& c : cases) {
    // Set before the event, since the handler reads buffered position and speed from the engine at
    // the moment the event arrives.
    engine->buffered_ = 9s;
    engine->speed_ = 1.5;
    engine->event(c.playing, c.state, 2s, 4);
    const AudioPlaybackState& state = states.back();
    EXPECT_EQ(state.controls, (QList<AudioControl>{c.first, AudioControl::Stop}));
    EXPECT_EQ(state.systemActions, (QList<AudioSystemAction>{AudioSystemAction::Seek, AudioSystemAction::Stop}));
    EXPECT_EQ(state.compactControlIndices, (QList<int>{0, 1}));
    EXPECT_EQ(state.processingState, c.state);
    EXPECT_EQ(state.playing, c.playing);
    EXPECT_EQ(state.position, 2s);
    EXPECT_EQ(state.bufferedPosition, 9s);
    EXPECT_EQ(state.speed, 1.5);
    EXPECT_EQ(state.queueIndex, 4);
  }
  // Five events, five states: each event publishes exactly once.
  EXPECT_EQ(states.size(), std::size(cases));
  EXPECT_EQ(audioControlLabel(AudioControl::Pause), QStringLiteral("Pause"));
  EXPECT_EQ(audioControlLabel(AudioControl::Play), QStringLiteral("Play"));
  EXPECT_EQ(audioControlLabel(AudioControl::Stop), QStringLiteral("Stop"));
}

TEST_F(AudioHandlerTest, OpenPublishesTheItemBeforeLoadingAndNeverPlays) {
  // The fake now keeps a load waiting until its load is set, which gives the test time to look at
  // the handler in the middle of an open.
  engine->holdLoads = true;
  // A QCoro task runs at once up to its first suspension, so the item is already published when
  // this call returns, although the load has not finished.
  auto task = handler->openEntry(fileEntry("f1", "song.mp3"), "http://127.0.0.1:1/x", PlayerHeaders{{"A", "b"}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(*items[0], (AudioMediaItem{"f1", "song.mp3", std::nullopt}));
  engine->duration_ = 61s;
  engine->load->set();
  test::runTask(std::move(task));
  EXPECT_EQ(engine->calls, QStringList{"load http://127.0.0.1:1/x"});
  EXPECT_EQ(engine->sources[0].headers, (PlayerHeaders{{"A", "b"}}));
  EXPECT_EQ(items.back()->duration, 61s);

  engine->holdLoads = false;
  open("f2", "b.mp3");
  // The headers of f1 must not leak into the next item, which was opened without them.
  EXPECT_FALSE(engine->sources[1].headers.has_value());
  EXPECT_FALSE(engine->calls.contains("play"));
}

TEST_F(AudioHandlerTest, AFailedLoadKeepsTheItemAndPassesTheError) {
  engine->failLoads = QStringLiteral("404 Not Found");
  EXPECT_THROW(test::runTask(handler->openEntry(fileEntry("f1", "a.mp3"), "file:///a.mp3", std::nullopt)),
               std::runtime_error);
  // There are two optionals here: the outer one says whether the stream holds a value, the inner
  // one whether that value is an item.
  ASSERT_TRUE(handler->mediaItem().latest().value().has_value());
  EXPECT_EQ(handler->mediaItem().latest().value()->id, QStringLiteral("f1"));
}

TEST_F(AudioHandlerTest, DurationsPublishOnlyWhenTheyChangeAnItem) {
  engine->reportDuration(5s);  // no item yet
  EXPECT_TRUE(items.empty());

  open("f1", "a.mp3");
  items.clear();
  // Four reports lead to one publication. An unknown length is ignored both before and after 7 s
  // is known, so it does not erase the length, and the second 7 s equals what the item already
  // has.
  engine->reportDuration(std::nullopt);
  engine->reportDuration(7s);
  engine->reportDuration(std::nullopt);
  engine->reportDuration(7s);  // equal to the item's: not again
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->duration, 7s);
}

TEST_F(AudioHandlerTest, EachOpenLeavesExactlyOneDurationSubscription) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    open(name, name);
    // Counted at the engine after each open: a subscription left over from the previous file would
    // show up as 2 on the second pass.
    EXPECT_EQ(engine->durationListeners(), 1) << name;
  }
  items.clear();
  engine->reportDuration(9s);
  EXPECT_EQ(items.size(), 1u);  // one subscription: one publication
}

TEST_F(AudioHandlerTest, StopPublishesNotPlayingAndIdleUntilTheNextEvent) {
  open("f1", "a.mp3");
  engine->event(true, AudioProcessingState::Ready, 4s);
  test::runTask(handler->stop());
  EXPECT_EQ(engine->calls.back(), QStringLiteral("stop"));
  EXPECT_FALSE(states.back().playing);
  EXPECT_EQ(states.back().processingState, AudioProcessingState::Idle);
  EXPECT_EQ(states.back().position, 4s);  // a copy of the latest state
  EXPECT_EQ(handler->mediaItem().latest().value()->id, QStringLiteral("f1"));

  // The stopped state is only a published copy, so the next engine event replaces it with the
  // engine's own values.
  engine->event(true, AudioProcessingState::Buffering, 5s);
  EXPECT_TRUE(states.back().playing);
  EXPECT_EQ(states.back().processingState, AudioProcessingState::Buffering);
}

// The controller over the same handler.
class AudioControllerTest : public AudioHandlerTest {};

TEST_F(AudioControllerTest, MirrorsWholeMillisecondsAndOnlyWithEvents) {
  AudioPlaybackController controller(*handler);
  EXPECT_EQ(controller.state(), PlayerState{});
  // Positions are cut, not rounded, to whole milliseconds: 1999 µs becomes 1 ms, or 0.001 s. The
  // length below behaves the same, 61,234,999 µs giving 61.234 and not 61.235.
  engine->event(true, AudioProcessingState::Ready, 1999us);
  EXPECT_EQ(controller.state().positionSeconds, 0.001);
  EXPECT_TRUE(controller.state().playing);

  engine->position_ = 30s;  // the engine moved, but reported nothing
  EXPECT_EQ(controller.state().positionSeconds, 0.001);

  open("f1", "a.mp3");
  engine->reportDuration(microseconds(61'234'999));
  EXPECT_EQ(controller.state().durationSeconds, 61.234);
  EXPECT_FALSE(controller.state().buffering);
  EXPECT_EQ(controller.state().speed, 1.0);
}

TEST_F(AudioControllerTest, ANewFileKeepsTheOldDurationUntilItsOwnArrives) {
  AudioPlaybackController controller(*handler);
  open("f1", "a.mp3");
  engine->reportDuration(100s);
  engine->holdLoads = true;
  // With the load held, the new item is out without a length while the controller still shows the
  // 100 s of the old file. Only a real length, the 20 s below, replaces it; an unknown one does
  // not.
  auto task = handler->openEntry(fileEntry("f2", "b.mp3"), "file:///b.mp3", std::nullopt);
  EXPECT_EQ(handler->mediaItem().latest().value()->id, QStringLiteral("f2"));  // before the engine switched
  EXPECT_EQ(engine->sources.size(), 2u);
  EXPECT_EQ(controller.state().durationSeconds, 100.0);
  engine->reportDuration(std::nullopt);  // the engine drops the old length while it loads
  EXPECT_EQ(controller.state().durationSeconds, 100.0);
  engine->reportDuration(20s);
  engine->load->set();
  test::runTask(std::move(task));
  EXPECT_EQ(controller.state().durationSeconds, 20.0);
  engine->holdLoads = false;
}

TEST_F(AudioControllerTest, SeekRoundsToWholeMillisecondsAndToggleFollowsPlaying) {
  AudioPlaybackController controller(*handler);
  const struct {
    double seconds;
    // Rounded to the nearest millisecond, halves away from zero: 12.3456 s is 12,345.6 ms and
    // becomes 12,346 ms, while 0.5 ms becomes 1 ms and -0.5 ms becomes -1 ms.
    long long microseconds;
  } seeks[] = {{12.3456, 12'346'000}, {0.0005, 1'000}, {2.0004, 2'000'000}, {-0.0005, -1'000}};
  for (const auto& s : seeks) {
    controller.seek(s.seconds);
    test::drainEvents();
    EXPECT_EQ(engine->calls.back(), QStringLiteral("seek %1").arg(s.microseconds)) << s.seconds;
  }
  // No event has said that the engine plays, so the first toggle asks for play. The call itself
  // does not flip the state; the event after it does, and the second toggle then pauses.
  controller.togglePlay();
  test::drainEvents();
  EXPECT_EQ(engine->calls.back(), QStringLiteral("play"));
  engine->event(true, AudioProcessingState::Ready, 0s);
  controller.togglePlay();
  test::drainEvents();
  EXPECT_EQ(engine->calls.back(), QStringLiteral("pause"));

  open("f1", "a.mp3");
  engine->event(false, AudioProcessingState::Ready, 40s);
  engine->reportDuration(50s);
  // 40 s plus 30 s would be 70 s, past the 50 s length, so the seek goes to 50,000,000 µs.
  controller.skip(30);  // kept inside the length, through the handler
  test::drainEvents();
  EXPECT_EQ(engine->calls.back(), QStringLiteral("seek 50000000"));
}

TEST_F(AudioControllerTest, AControllerMadeMidPlaybackCatchesUpAtOnce) {
  open("f1", "a.mp3");
  engine->reportDuration(90s);
  engine->event(true, AudioProcessingState::Ready, 12'500ms);
  // Nothing is reported after this point, so the values checked below can come only from the
  // replay of both streams.
  AudioPlaybackController controller(*handler);
  EXPECT_EQ(controller.state().positionSeconds, 12.5);
  EXPECT_EQ(controller.state().durationSeconds, 90.0);
  EXPECT_TRUE(controller.state().playing);

  test::runTask(controller.dispose());
  engine->event(false, AudioProcessingState::Ready, 13s);
  EXPECT_TRUE(controller.state().playing);                 // no subscription left
  EXPECT_EQ(handler->playbackState().listenerCount(), 1);  // the fixture's own
}

TEST(LarkspenAudioSlotTest, ReadingBeforeInitFailsThenGivesTheOneHandler) {
  // The slot outlives a single test, so a handler left by an earlier one would hide the error
  // expected here.
  resetLarkspenAudioForTest();
  try {
    audioHandler();
    ADD_FAILURE() << "no error before init";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Larkspen audio not initialized");
  }
  LarkspenAudioHandler* made =
      test::runTask(initLarkspenAudio([] { return std::make_unique<test::FakeAudioEngine>(); }));
  EXPECT_EQ(&audioHandler(), made);
  resetLarkspenAudioForTest();
}

}  // namespace
}  // namespace lk
