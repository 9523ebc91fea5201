/*
 * Drives the controller over a fake engine that records the calls it gets as strings and raises
 * its signals when a test reports a value. Tests push values in through the report functions, act
 * on the controller, then compare the recorded calls and the resulting state. The call list grows
 * until cleared, so tests clear it before the step they measure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fakes/fake_player_platform.h"
#include "features/player/player_controller.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A controller over a fake engine that the test keeps a handle on.
class PlayerControllerTest : public ::testing::Test {
protected:
  PlayerControllerTest() : controller(std::make_unique<PlayerController>(factory())) {}

  // The lambda writes to the fixture, so it must not outlive it. Counting the runs shows that the
  // controller asks for an engine just once.
  PlayerPlatformFactory factory() {
    return [this] {
      auto made = std::make_unique<test::FakePlayerPlatform>();
      // Ownership moves to the controller with the return; this plain pointer is valid only as
      // long as the controller lives.
      engine = made.get();
      ++made_;
      return made;
    };
  }
  // Puts the player at a position in a medium of the given length, both in seconds, and drops the
  // calls recorded so far. A duration of 0 stands for a length not yet known.
  void at(double position, double duration) {
    engine->reportDuration(static_cast<qint64>(duration * 1e6));
    engine->reportPosition(static_cast<qint64>(position * 1e6));
    engine->calls.clear();
  }

  test::FakePlayerPlatform* engine = nullptr;
  int made_ = 0;
  // Declared after engine and made_, because building it runs the factory, which sets both;
  // declared earlier, their initialisers would then wipe what the factory stored.
  std::unique_ptr<PlayerController> controller;
};

TEST_F(PlayerControllerTest, StartsFromTheInitialStateWithOneEngine) {
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(controller->state(), PlayerState{});
  EXPECT_EQ(controller->state().speed, 1.0);
  EXPECT_EQ(&controller->platform(), engine);
}

TEST_F(PlayerControllerTest, StreamsBecomeWholeMillisecondsInSeconds) {
  // Truncated, not rounded: 1,234,567 µs gives 1234 ms, and 59,999,999 µs gives 59.999 s rather
  // than 60.
  engine->reportPosition(1'234'567);
  engine->reportDuration(59'999'999);
  engine->reportPlaying(true);
  engine->reportBuffering(true);
  EXPECT_EQ(controller->state().positionSeconds, 1.234);
  EXPECT_EQ(controller->state().durationSeconds, 59.999);
  EXPECT_TRUE(controller->state().playing);
  EXPECT_TRUE(controller->state().buffering);
}

TEST_F(PlayerControllerTest, OpenReturnsTheSpeedToOneOnlyWhenNeeded) {
  test::runTask(controller->open(QStringLiteral("file:///a.mp4")));
  EXPECT_EQ(engine->calls, QStringList{"open file:///a.mp4"});  // at 1.0: no rate call
  EXPECT_FALSE(engine->lastHeaders.has_value());

  controller->setSpeed(1.5);
  controller->toggleFullscreen();
  EXPECT_EQ(controller->state().speed, 1.5);
  // Drops the "rate 1.5" call, so that the list below holds only what open itself does.
  engine->calls.clear();
  test::runTask(controller->open(QStringLiteral("https://127.0.0.1/v"), PlayerHeaders{{"Authorization", "Bearer t"}}));
  EXPECT_EQ(engine->calls, (QStringList{"open https://127.0.0.1/v", "rate 1"}));
  EXPECT_EQ(engine->lastHeaders, (PlayerHeaders{{"Authorization", "Bearer t"}}));
  EXPECT_EQ(controller->state().speed, 1.0);
  EXPECT_TRUE(controller->state().fullscreen);  // untouched by open
}

TEST_F(PlayerControllerTest, RefusedOpenLeavesStateAndSpeed) {
  controller->setSpeed(1.5);
  engine->reportPosition(3'000'000);
  // A copy, since state() returns a reference that would follow later changes and make the
  // comparison below pass emptily.
  const PlayerState before = controller->state();
  engine->refuseOpen = true;
  engine->calls.clear();
  EXPECT_THROW(test::runTask(controller->open(QStringLiteral("file:///bad"))), std::runtime_error);
  EXPECT_EQ(engine->calls, QStringList{"open file:///bad"});
  EXPECT_EQ(controller->state(), before);
}

TEST_F(PlayerControllerTest, SetSpeedCallsTheEngineThenSetsTheState) {
  double seenByEngineAtCall = 0;
  // The signal is emitted inside setState, so a call list already filled at that moment proves
  // that the engine was told first; the reverse order would give -1.
  QObject::connect(controller.get(), &PlayerControlsNotifier::stateChanged,
                   [&] { seenByEngineAtCall = engine->calls.isEmpty() ? -1 : 1; });
  controller->setSpeed(0.75);
  EXPECT_EQ(engine->calls, QStringList{"rate 0.75"});
  EXPECT_EQ(seenByEngineAtCall, 1);
  EXPECT_EQ(controller->state().speed, 0.75);
}

TEST_F(PlayerControllerTest, SeekRoundsToWholeMillisecondsHalfAwayFromZero) {
  const struct {
    double seconds;
    // In milliseconds the inputs are 12345.6, 0.5, 0.4 and 7000; the 0.5 case shows that a half
    // goes up to 1.
    const char* call;
  } cases[] = {{12.3456, "seek 12346"}, {0.0005, "seek 1"}, {0.0004, "seek 0"}, {7, "seek 7000"}};
  for (const auto& c : cases) {
    engine->calls.clear();
    controller->seek(c.seconds);
    EXPECT_EQ(engine->calls, QStringList{QString::fromLatin1(c.call)}) << c.seconds;
  }
}

TEST_F(PlayerControllerTest, SkipClampsToTheMedia) {
  const struct {
    double position, duration, delta;
    QStringList calls;
  } cases[] = {
      {55, 60, 10, {"seek 60000"}},  // 5 s before the end stops at the end
      {3, 60, -10, {"seek 0"}},
      {20, 60, 10, {"seek 30000"}},
      {3, 0, 10, {}},  // no length yet: nothing
  };
  for (const auto& c : cases) {
    // Also clears the calls of the case before, so each comparison sees one skip only.
    at(c.position, c.duration);
    controller->skip(c.delta);
    EXPECT_EQ(engine->calls, c.calls) << c.position << " " << c.delta;
  }
}

TEST_F(PlayerControllerTest, TogglePlayFollowsTheState) {
  controller->togglePlay();
  // The second toggle pauses because this report has set playing in the state.
  engine->reportPlaying(true);
  controller->togglePlay();
  EXPECT_EQ(engine->calls, (QStringList{"play", "pause"}));
}

TEST_F(PlayerControllerTest, FullscreenOnlyFlipsTheFlag) {
  controller->toggleFullscreen();
  EXPECT_TRUE(controller->state().fullscreen);
  controller->toggleFullscreen();
  EXPECT_EQ(controller->state(), PlayerState{});
  EXPECT_TRUE(engine->calls.isEmpty());
}

TEST_F(PlayerControllerTest, DisposalStopsTheStreamsThenReleasesTheEngine) {
  controller->dispose();
  EXPECT_EQ(engine->calls, QStringList{"dispose"});
  // The engine object still exists after dispose(), as the controller holds it until reset(), so
  // reporting through the pointer is valid here.
  engine->reportPosition(9'000'000);
  engine->reportPlaying(true);
  EXPECT_EQ(controller->state(), PlayerState{});
  controller.reset();  // destruction after dispose() must not release the engine twice
}

}  // namespace
}  // namespace lk
