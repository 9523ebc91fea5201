// NAS updates as the graph builds them: the dispatcher's "update:" events reach the
// controller it makes on first use, the status comes over the main client, and a
// release put off with "Later" stays put off for a new graph over the same storage.

#include <gtest/gtest.h>

#include "app/app_graph.h"
#include "app/app_graph_nas_test_fixture.h"
#include "core/api/realtime_dispatcher.h"
#include "core/network/connection_manager.h"
#include "fakes/update_routes.h"
#include "features/update/update_controller.h"
#include "support/test_support.h"

namespace lk {
namespace {

constexpr const char* kNasId = "nas-update-1";

class AppGraphUpdateTest : public test::AppGraphNasFixture {
protected:
  AppGraphUpdateTest() : AppGraphNasFixture(kNasId) {
    fakes::installUpdateRoutes(*nas_);
    graph_.reset();
    graph_ = makeGraph();
  }
  std::unique_ptr<AppGraph> makeGraph() {
    auto graph = std::make_unique<AppGraph>(
        AppGraph::Overrides{.timers = timers_, .messenger = &messenger_, .secureStorage = storage_});
    const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_->signIn(user.id);
    run(graph->nasTokenStore()->save(QString::fromLatin1(kNasId), QString::fromStdString(pair.accessToken),
                                     QString::fromStdString(pair.refreshToken)));
    run(graph->connectionManager().configure(profile()));
    return graph;
  }
  bool loaded(UpdateController& controller, const char* tag) {
    return test::waitUntil([&] {
      test::drainEvents();
      const auto& status = controller.state().status;
      return status && status->latestTag == QString::fromLatin1(tag) && status->state == "available";
    });
  }
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
};

TEST_F(AppGraphUpdateTest, EventsReachTheControllerAndLaterOutlivesTheGraph) {
  fakes::setUpdateStatus(*nas_, fakes::availableUpdate("v1.0.7"));
  graph_->update();  // the dispatcher's update sink from here on
  EXPECT_EQ(graph_->update().updateControllerIfMade(), nullptr);
  QJsonObject event{{QStringLiteral("type"), QStringLiteral("update:installing")},
                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("version"), QStringLiteral("v1.0.7")}}}};
  graph_->realtimeDispatcher().dispatch(event);
  UpdateController* controller = graph_->update().updateControllerIfMade();
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->state().status->state, "installing");
  ASSERT_TRUE(loaded(*controller, "v1.0.7"));
  EXPECT_EQ(controller->state().appVersion, QString::fromLatin1(AppConfig::kAppVersion));
  run(controller->dismissPopup());

  graph_.reset();
  test::drainEvents();
  graph_ = makeGraph();
  UpdateController& again = graph_->update().updateController();
  ASSERT_TRUE(loaded(again, "v1.0.7"));
  EXPECT_EQ(again.state().dismissedTag, QStringLiteral("v1.0.7"));
  EXPECT_FALSE(again.state().showPopup());
}

}  // namespace
}  // namespace lk
