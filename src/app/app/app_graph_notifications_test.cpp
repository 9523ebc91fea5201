// notifications: the graph's notification list takes the active NAS's events through
// the real dispatcher, its history through the main client, starts afresh on
// sign-out, and the start-up's seam sets up the desktop notifier.

#include <gtest/gtest.h>

#include "app/app_graph.h"
#include "app/app_graph_nas_test_fixture.h"
#include "core/api/realtime_events.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/notification_routes.h"
#include "features/notifications/notifications_controller.h"
#include "support/test_support.h"

namespace lk {
namespace {

class AppGraphNotificationsTest : public test::AppGraphNasFixture {
protected:
  // The tokens are saved under the same device id that the base gives the NAS and profile(), and
  // before a test configures the connection, so they are in the store when it is made.
  AppGraphNotificationsTest() : AppGraphNasFixture("nas-notify-1") {
    fakes::installEventRoutes(*nas_);
    fakes::installNotificationRoutes(*nas_);
    const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_->signIn(user.id);
    test::runTaskVirtual(
        graph_->nasTokenStore()->save(QStringLiteral("nas-notify-1"), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)),
        *timers_, 300);
  }
};

TEST_F(AppGraphNotificationsTest, EventsAndHistoryReachTheListAndSignOutEmptiesIt) {
  EXPECT_TRUE(graph_->seams().initLocalNotifications) << "the start-up's seam is filled";
  NotificationsController& list = graph_->notifications().notificationsController();
  // Listening starts before the connection is configured, so it is in place when the first event
  // stream opens.
  auto listening = graph_->realtimeEvents().listen();
  run(graph_->connectionManager().configure(profile()));
  // The alert is pushed only once the NAS counts an open stream, so there is a receiver for it.
  ASSERT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(*nas_) == 1; }));
  fakes::pushAlertEvent(*nas_, "Drive 1 is failing", "critical");
  ASSERT_TRUE(test::waitUntil([&] { return list.state().items.size() == 1; }));
  EXPECT_EQ(list.state().items[0].tone, AppStatusTone::danger);
  {
    // The inner block gives up the history's lock before loadInitial() asks the NAS for that
    // history.
    auto& history = fakes::notificationHistory(*nas_);
    std::lock_guard lock(history.mutex);
    history.items.push_back(fakes::notificationItem("h1", "Backup", "done", "2026-01-01T10:00:00Z", "backup_result"));
  }
  run(list.loadInitial());
  // The load adds h1 to the live alert instead of replacing it, 1 + 1 = 2 items, and just one of
  // them counts as unread.
  ASSERT_EQ(list.state().items.size(), 2);
  EXPECT_EQ(list.state().items[1].nasId, QStringLiteral("nas-notify-1"));
  EXPECT_EQ(list.state().unread, 1);
  // The signal alone stands in for a whole sign-out. The checks follow without a wait, so the list
  // must be empty by the time the emit returns.
  emit graph_->signedOut();
  EXPECT_TRUE(list.state().items.isEmpty());
  EXPECT_EQ(list.state().unread, 0);
}

}  // namespace
}  // namespace lk
