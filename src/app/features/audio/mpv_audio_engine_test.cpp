/*
 * Runs the engine against a real libmpv, with a generated tone from disk or from a fake NAS. The
 * fixture records state, position and length as the engine's streams report them, and the tests
 * wait on conditions because mpv works on its own threads. They cover a full run from load to end,
 * a failing sound device, request headers with a failed load, and refused URLs.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fakes/fake_nas.h"
#include "fakes/file_routes.h"
#include "features/audio/mpv_audio_engine.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/player/served_media_test_fixture.h"
#include "support/test_support.h"

namespace lk {
namespace {

using namespace std::chrono_literals;

// A real libmpv, playing to mpv's null output, on a tone FFmpeg makes here.
class MpvAudioEngineTest : public ::testing::Test {
protected:
  // The tone is made once and shared by the tests. It lives in the temporary folder, so it
  // disappears when that folder is deleted after the last test.
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    tone_ = test::makeTestTone(*folder_, 1.5);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    // An empty path means that no tone could be made; every test of the fixture is then skipped,
    // even the one that plays nothing.
    if (tone_.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
    engine = std::make_unique<MpvAudioEngine>("null");
    engine->playbackEvents().listen([this](const AudioPlaybackEvent&) {
      states.push_back(engine->processingState());
      positions.push_back(engine->position());
    });
    engine->durationStream().listen([this](const std::optional<microseconds>& d) { durations.push_back(d); });
  }

  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString tone_;
  std::unique_ptr<MpvAudioEngine> engine;
  std::vector<AudioProcessingState> states;
  std::vector<microseconds> positions;
  std::vector<std::optional<microseconds>> durations;
};

TEST_F(MpvAudioEngineTest, AFileIsLoadedPausedThenPlaysAdvancesAndCompletes) {
  EXPECT_EQ(engine->processingState(), AudioProcessingState::Idle);
  test::runTask(engine->setAudioSource({QUrl::fromLocalFile(tone_).toString(), std::nullopt}));
  // mpv may still be settling its start position (buffering) when the load completes.
  ASSERT_TRUE(test::waitUntil([&] { return engine->processingState() == AudioProcessingState::Ready; }));
  EXPECT_FALSE(engine->playing());
  ASSERT_TRUE(test::waitUntil([&] { return engine->duration().has_value(); }));
  // The tone lasts 1.5 s; 50 ms either way is accepted.
  EXPECT_NEAR(static_cast<double>(engine->duration()->count()), 1.5e6, 5e4);

  test::runTask(engine->play());
  ASSERT_TRUE(test::waitUntil([&] { return engine->position() > 300ms; }));
  EXPECT_TRUE(engine->playing());
  ASSERT_TRUE(test::waitUntil([&] { return engine->processingState() == AudioProcessingState::Completed; }));

  EXPECT_NE(std::find(states.begin(), states.end(), AudioProcessingState::Loading), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), AudioProcessingState::Ready), states.end());
  EXPECT_EQ(states.back(), AudioProcessingState::Completed);
  // Nothing seeks in this run, so positions may only grow. This has to be checked before the stop
  // below, which sets the position back to zero.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  for (size_t i = 1; i < durations.size(); ++i) EXPECT_NE(durations[i], durations[i - 1]);

  test::runTask(engine->stop());
  EXPECT_EQ(engine->processingState(), AudioProcessingState::Idle);
  EXPECT_FALSE(engine->playing());
}

// A computer without a working sound device: the song plays muted to its end.
TEST_F(MpvAudioEngineTest, WithoutASoundDeviceASongPlaysMuted) {
  // Replaces the fixture's engine, whose listeners go with it, so the recorded lists stay out of
  // this test and the engine is asked directly.
  engine = std::make_unique<MpvAudioEngine>(test::failingAudioOutput());
  test::runTask(engine->setAudioSource({QUrl::fromLocalFile(tone_).toString(), std::nullopt}));
  test::runTask(engine->play());
  ASSERT_TRUE(test::waitUntil([&] { return engine->position() > 300ms; }));
  EXPECT_TRUE(engine->playing());
  EXPECT_TRUE(test::waitUntil([&] { return engine->processingState() == AudioProcessingState::Completed; }));
}

TEST_F(MpvAudioEngineTest, NasRequestsCarryTheGivenAuthorizationAndA404FailsTheLoad) {
  fakes::FakeNas nas;
  const auto [url, bearer] = test::serveOnFakeNas(nas, tone_, "a1", "audio/wav");

  test::runTask(engine->setAudioSource({url, PlayerHeaders{{"Authorization", bearer}}}));
  const auto requests = nas.server().requests();
  ASSERT_FALSE(requests.empty());
  // mpv may make more than one request for a file, so each of them is checked for the header.
  for (const auto& request : requests)
    EXPECT_EQ(request.header("Authorization"), bearer.toStdString()) << request.target;

  const QString missing = QString::fromStdString(nas.baseUrl() + fakes::contentPathOf("nothing-here"));
  // The 404 reaches the engine as a file that ended with an error, which fails the waiting load
  // with a runtime_error.
  EXPECT_THROW(test::runTask(engine->setAudioSource({missing, PlayerHeaders{{"Authorization", bearer}}})),
               std::runtime_error);
}

TEST_F(MpvAudioEngineTest, RefusesOtherSchemes) {
  // A bare path has no scheme and is refused like the other two. The error type differs from a
  // failed load: invalid_argument comes from the URL check, before mpv gets the item, so the
  // engine stays idle.
  for (const char* url : {"concat:/etc/passwd", "ftp://127.0.0.1/a.wav", "/etc/passwd"})
    EXPECT_THROW(test::runTask(engine->setAudioSource({QString::fromLatin1(url), std::nullopt})), std::invalid_argument)
        << url;
  EXPECT_EQ(engine->processingState(), AudioProcessingState::Idle);
}

}  // namespace
}  // namespace lk
