#pragma once

// The set-up the media page tests share: the real graph on virtual time with the
// test's messenger and folders, the harness in light mode, a picture cache of the
// test's own (for AuthImageItem::setCacheForTests), and, when a test starts on it, the
// home NAS ("nas-home-1", media and data-plane routes) with its owner signed in,
// active on the LAN.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/channels/method_channel.h"
#include "core/theme/auth_image_cache.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::test {

class MediaPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { keepLarkspenModule(); }

  MediaPageTest() : harness_(1) {}
  ~MediaPageTest() override {
    if (LarkspenBugReport::isInstalled()) runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
    if (nas_) nas_->server().release("*", "*");
    drainEvents();
  }

  AppGraph::Overrides overrides() { return pageOverrides(timers_, &messenger_, dir_.path()); }
  // The graph handed to the page's LarkspenApp.
  AppGraph& provide(AppGraph::Overrides overrides) {
    graph_ = providePageGraph(harness_.engine(), std::move(overrides));
    return *graph_;
  }
  // The home NAS with the media and data-plane routes (and what routes adds), the graph
  // (from overrides), the owner signed in, the NAS active on the LAN.
  void startOnHomeNas(const std::function<void(fakes::FakeNas&)>& routes = {}) { startOnHomeNas(overrides(), routes); }
  void startOnHomeNas(AppGraph::Overrides overrides, const std::function<void(fakes::FakeNas&)>& routes = {}) {
    fakes::FakeNas::Options options;
    options.deviceId = "nas-home-1";
    nas_ = std::make_unique<fakes::FakeNas>(options);
    fakes::installMediaRoutes(*nas_);
    fakes::installDataPlaneRoutes(*nas_);
    if (routes) routes(*nas_);
    provide(std::move(overrides));
    ownerId_ = signInOwner(*graph_, *nas_, *timers_);
    activateOnLan(*graph_, *nas_, *timers_);
  }

  void settle() {
    drainEvents();
    harness_.frame();
  }
  bool until(const std::function<bool()>& pred) {
    return waitUntil([&] {
      settle();
      return pred();
    });
  }
  // The first item of that name.
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  // The first visible item of that name, else the first one.
  QQuickItem* visibleItem(const QString& name) const { return visibleItemNamed(harness_.window(), name); }
  // Some item of that name is visible.
  bool shown(const QString& name) const {
    QQuickItem* found = visibleItem(name);
    return found && found->isVisible();
  }
  int requests(const std::string& method, const std::string& path) const {
    return nas_->server().requestCount(method, path);
  }

  QTemporaryDir dir_;
  std::shared_ptr<VirtualTimerSource> timers_ = std::make_shared<VirtualTimerSource>();
  ChannelMessenger messenger_;
  // Outlives the harness: the page's pictures may still point at it.
  AuthImageCache cache_;
  std::unique_ptr<fakes::FakeNas> nas_;
  KitHarness harness_;
  AppGraph* graph_ = nullptr;
  std::string ownerId_;
  QQuickItem* root_ = nullptr;
};

}  // namespace lk::test
