// media library: the graph's media tab list on the active NAS follows the NAS's own
// event stream, and the lifecycle and connection reach the library.

#include <gtest/gtest.h>

#include "app/app_graph.h"
#include "app/app_graph_nas_test_fixture.h"
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/media_library.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

const std::string kFiles = "/api/v1/files";

class AppGraphMediaTest : public test::AppGraphNasFixture {
protected:
  // The token pair is stored under the same device id that the profile carries, before any test
  // calls configure, so the graph has a session for this NAS as soon as it connects. The one
  // entry, p1, is what the list later shows and what the pushed events name.
  AppGraphMediaTest() : AppGraphNasFixture("nas-media-1") {
    fakes::installEventRoutes(*nas_);
    fakes::installFileApiRoutes(*nas_);
    fakes::installMediaRoutes(*nas_);
    fakes::putEntry(*nas_, {.id = "p1", .name = "p1.jpg", .mimeType = "image/jpeg"});
    const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_->signIn(user.id);
    test::runTaskVirtual(
        graph_->nasTokenStore()->save(QStringLiteral("nas-media-1"), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)),
        *timers_, 300);
  }
  ConnectionProfile profile() const {
    ConnectionProfile p = AppGraphNasFixture::profile();
    p.deviceName = QStringLiteral("Media NAS");
    return p;
  }
  int lists() const { return nas_->server().requestCount("GET", kFiles); }
  // expectedCount is the running total of media events, not the number added by this call. Waiting
  // for it ensures the graph has seen the event before the caller moves the virtual clock.
  void pushFileEvent(int expectedCount) {
    fakes::pushEvent(*nas_, {{"type", "file:updated"}, {"file_id", "p1"}});
    ASSERT_TRUE(test::waitUntil([&] { return graph_->realtimeSignals().mediaEvents() == expectedCount; }));
  }
};

TEST_F(AppGraphMediaTest, ThreeFileEventsOfTheStreamGiveOneRefreshAfterTheThird) {
  auto listening = graph_->realtimeEvents().listen();
  run(graph_->connectionManager().configure(profile()));
  // An event pushed before the stream is open would have no listener, so the test first waits for
  // exactly one open stream.
  ASSERT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(*nas_) == 1; }));
  MediaController& media = graph_->media().mediaLibrary().mediaController();
  ASSERT_TRUE(test::waitUntil([&] { return media.data().has_value(); }));
  ASSERT_EQ(media.data()->items.size(), 1);
  // Taken after the first load, so that load's own requests do not count as a refresh.
  const int before = lists();

  pushFileEvent(1);
  timers_->advance(150);
  pushFileEvent(2);
  timers_->advance(150);
  pushFileEvent(3);
  // The events fall at 0, 150 and 300 ms, and this step ends at 699. A delay counted from the
  // first event would have fired at 400, so an unchanged count shows that each event restarts the
  // wait.
  timers_->advance(399);
  test::drainEvents();
  EXPECT_EQ(lists(), before) << "not before 400 ms after the last event";
  timers_->advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return lists() == before + 1; }));
  timers_->advance(2'000);
  test::drainEvents();
  EXPECT_EQ(lists(), before + 1) << "one refresh for the burst";
  listening.reset();
}

TEST_F(AppGraphMediaTest, TheGateFollowsTheActiveConnection) {
  MediaLibrary& media = graph_->media().mediaLibrary();
  EXPECT_FALSE(media.gate().offline) << "offline without a profile is not offline";
  int changes = 0;
  QObject::connect(&media, &MediaLibrary::gateChanged, [&] { ++changes; });
  run(graph_->connectionManager().configure(profile()));
  // Connecting may pass through several states, so only the presence of a change is checked, not
  // how many.
  EXPECT_GT(changes, 0);
  EXPECT_FALSE(media.gate().offline);
  EXPECT_EQ(media.gate().cardName, QStringLiteral("Media NAS"));
  EXPECT_EQ(media.gate().cardDeviceId, QStringLiteral("nas-media-1"));
  EXPECT_EQ(media.mediaDioFor(std::nullopt), graph_->dio()) << "the active NAS through the main client";
}

}  // namespace
}  // namespace lk
