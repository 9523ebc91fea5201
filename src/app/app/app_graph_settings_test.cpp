// settings: the graph's one settings controller over the active NAS, discarded by
// sign-in's leave and reset handling, and read by the drive owner check's seams.

#include <gtest/gtest.h>

#include "app/app_graph_nas_test_fixture.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "fakes/settings_routes.h"
#include "features/auth/auth_controller.h"
#include "features/settings/settings_controller.h"

namespace lk {
namespace {

class AppGraphSettingsTest : public test::AppGraphNasFixture {
protected:
  AppGraphSettingsTest() : AppGraphNasFixture("nas-settings-1") {}

  void SetUp() override {
    fakes::installSettingsRoutes(*nas_);
    user_ = nas_->addUser("owner@example.test", "Owner", "admin").id;
    const auto pair = nas_->signIn(user_);
    run(graph_->nasTokenStore()->save(QString::fromStdString(deviceId_), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
    run(graph_->connectionManager().configure(profile()));
  }
  // The controller made now, loaded.
  SettingsController& loaded() {
    SettingsController& controller = graph_->settings().settingsController();
    run(controller.reload());
    return controller;
  }
  int profileReads() const { return nas_->server().requestCount("GET", "/api/v1/me"); }

  std::string user_;
};

TEST_F(AppGraphSettingsTest, TheControllerLoadsTheActiveNasAndFeedsTheMountSeams) {
  EXPECT_EQ(graph_->settings().settingsControllerIfMade(), nullptr);  // made on first use,
  EXPECT_TRUE(graph_->seams().nasSettingsLoading());                  // which this read is
  const SettingsController& controller = loaded();
  EXPECT_EQ(controller.state().profile.id, QString::fromStdString(user_));
  EXPECT_EQ(controller.state().isAdminRole(), true);
  EXPECT_EQ(graph_->seams().nasSettingsProfileId(), QString::fromStdString(user_));
  EXPECT_EQ(&graph_->settings().settingsController(), &controller);  // kept, watched or not
}

// Leaving the NAS and resetting it discard the controller; the next reader loads anew.
TEST_F(AppGraphSettingsTest, LeaveAndResetDiscardTheController) {
  struct Case {
    const char* name;
    std::function<void()> invalidate;
  };
  const Case cases[] = {
      {"leave", [this] { graph_->auth().authController().handleNasLeave(); }},
      {"reset", [this] { run(graph_->auth().authController().handleDeviceReset(QString::fromStdString(deviceId_))); }},
  };
  for (const Case& c : cases) {
    run(graph_->connectionManager().configure(profile()));
    loaded();
    const int reads = profileReads();
    c.invalidate();
    EXPECT_EQ(graph_->settings().settingsControllerIfMade(), nullptr) << c.name;
    run(graph_->connectionManager().configure(profile()));  // a reset forgot the route
    SettingsController& next = graph_->settings().settingsController();
    EXPECT_TRUE(next.state().isLoading) << c.name;
    run(next.reload());
    EXPECT_FALSE(next.state().isLoading) << c.name;
    EXPECT_EQ(profileReads(), reads + 1) << c.name;
  }
}

}  // namespace
}  // namespace lk
