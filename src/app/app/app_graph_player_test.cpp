#include <gtest/gtest.h>

#include <memory>

#include "app/app_graph.h"
#include "core/api/token_store.h"
#include "core/channels/method_channel.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_player_platform.h"
#include "features/audio/audio_engine_test_fixture.h"  // background audio
#include "features/audio/screen/audio_player_screen_model.h"
#include "features/player/screen/video_player_screen_model.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// The graph keeps one player for the run; its engine comes from the factory seam.
TEST(AppGraphPlayer, OnePlayerMadeOnFirstUseFromTheFactory) {
  int made = 0;
  test::FakePlayerPlatform* engine = nullptr;
  ChannelMessenger messenger;
  AppGraph::Overrides overrides;
  overrides.timers = std::make_shared<test::VirtualTimerSource>();
  overrides.messenger = &messenger;
  overrides.secureStorage = std::make_shared<MemorySecureStorage>();
  overrides.playerPlatformFactory = [&] {
    ++made;
    auto fake = std::make_unique<test::FakePlayerPlatform>();
    engine = fake.get();
    return fake;
  };
  {
    AppGraph graph(std::move(overrides));
    EXPECT_EQ(made, 0);
    PlayerController& player = graph.player().videoPlayer();
    EXPECT_EQ(&graph.player().videoPlayer(), &player);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(&player.platform(), engine);

    // A page's own player is a second engine from the same factory.
    PlayerController own(graph.player().playerPlatformFactory());
    EXPECT_EQ(made, 2);
    EXPECT_NE(&own.platform(), &player.platform());
  }
}

// background audio: the start-up's audio step fills the run's slot from the engine
// seam; the playback controller is made on first use over that handler and kept.
TEST(AppGraphPlayer, TheAudioStepMakesTheHandlerThePlaybackReads) {
  resetLarkspenAudioForTest();
  int made = 0;
  ChannelMessenger messenger;
  AppGraph::Overrides overrides;
  overrides.timers = std::make_shared<test::VirtualTimerSource>();
  overrides.messenger = &messenger;
  overrides.secureStorage = std::make_shared<MemorySecureStorage>();
  overrides.audioEngineFactory = [&]() -> std::unique_ptr<JustAudioEngine> {
    ++made;
    return std::make_unique<test::FakeAudioEngine>();
  };
  {
    AppGraph graph(std::move(overrides));
    EXPECT_THROW(audioHandler(), std::logic_error);
    test::runTask(graph.seams().initAudio());
    EXPECT_EQ(made, 1);
    AudioPlaybackController& playback = graph.audio().audioPlayback();
    EXPECT_EQ(&graph.audio().audioPlayback(), &playback);
    auto& engine = static_cast<test::FakeAudioEngine&>(audioHandler().engine());
    engine.event(true, AudioProcessingState::Ready, std::chrono::seconds(2));
    EXPECT_TRUE(playback.state().playing);
    EXPECT_EQ(playback.state().positionSeconds, 2.0);
    // local song: none at first, one for the run.
    EXPECT_FALSE(graph.audio().localSong().hasSong());
    EXPECT_EQ(&graph.audio().localSong(), &graph.audio().localSong());
  }
  resetLarkspenAudioForTest();
}

// A playing screen's stream of another NAS carries that NAS's own token, never the
// active one's; a NAS without a token has none.
TEST(AppGraphPlayer, AScreenOfAnotherNasReadsThatNasToken) {
  ChannelMessenger messenger;
  AppGraph::Overrides overrides;
  overrides.timers = std::make_shared<test::VirtualTimerSource>();
  overrides.messenger = &messenger;
  overrides.secureStorage = std::make_shared<MemorySecureStorage>();
  AppGraph graph(std::move(overrides));
  test::runTask(graph.nasTokenStore()->save(QStringLiteral("nas-office"), QStringLiteral("office-access"),
                                            QStringLiteral("office-refresh")));
  test::runTask(graph.nasTokenStore()->save(QStringLiteral("nas-home"), QStringLiteral("home-access"),
                                            QStringLiteral("home-refresh")));
  const AudioScreenDeps deps = graph.audio().audioScreenDeps();
  EXPECT_EQ(test::runTask(deps.accessToken(QStringLiteral("nas-office"))), QStringLiteral("office-access"));
  EXPECT_EQ(test::runTask(deps.accessToken(QStringLiteral("nas-other"))), std::nullopt);
  EXPECT_EQ(test::runTask(graph.player().videoScreenDeps().accessToken(QStringLiteral("nas-office"))),
            QStringLiteral("office-access"));
}

}  // namespace
}  // namespace lk
