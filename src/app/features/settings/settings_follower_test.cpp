// The settings follower: a watch stays on whichever controller is current, across
// sign-in's replacements, and ends with its context.

#include "features/settings/settings_follower.h"

#include <gtest/gtest.h>

#include "features/settings/settings_controller.h"
#include "features/settings/settings_controller_test_fixture.h"
#include "features/settings/settings_module.h"

namespace lk {
namespace {

class SettingsFollowerTest : public test::SettingsControllerFixture {
protected:
  // The current controller, replaced the way sign-in does: the old one goes, then the
  // events say so.
  void replace() {
    controller = std::make_unique<SettingsController>(deps());
    emit events.replaced();
  }
  SettingsAccess access(SettingsControllerEvents* replacements) {
    return followSettings([this]() -> SettingsController* { return controller.get(); }, replacements);
  }

  SettingsControllerEvents events;
};

TEST_F(SettingsFollowerTest, TheWatchMovesToTheNewControllerAndEndsWithItsContext) {
  // Each controller's first load is a change of its state.
  controller = std::make_unique<SettingsController>(deps());
  const SettingsAccess followed = access(&events);
  auto context = std::make_unique<QObject>();
  int calls = 0;
  followed.watch(context.get(), [&calls] { ++calls; });
  run(controller->reload());
  EXPECT_GT(calls, 0);

  replace();
  const int afterReplacement = calls;
  EXPECT_EQ(followed.controller(), controller.get());
  run(controller->reload());
  EXPECT_GT(calls, afterReplacement);  // the new controller's changes reach the watch

  context.reset();
  const int beforeGone = calls;
  replace();
  run(controller->reload());
  EXPECT_EQ(calls, beforeGone);
}

TEST_F(SettingsFollowerTest, TheReplacementItselfIsAChangeAndWithoutEventsOnlyTheFirstIsFollowed) {
  loaded();
  QObject context;
  int followedCalls = 0;
  int firstOnlyCalls = 0;
  access(&events).watch(&context, [&followedCalls] { ++followedCalls; });
  access(nullptr).watch(&context, [&firstOnlyCalls] { ++firstOnlyCalls; });
  replace();
  EXPECT_EQ(followedCalls, 1);
  EXPECT_EQ(firstOnlyCalls, 0);
  run(controller->reload());
  EXPECT_GT(followedCalls, 1);
  EXPECT_EQ(firstOnlyCalls, 0);
}

}  // namespace
}  // namespace lk
