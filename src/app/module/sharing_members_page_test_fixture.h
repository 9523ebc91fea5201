/*
 * Signs a user in on a fake NAS and shows a page body in a test window, where it can be inspected,
 * tapped and photographed by object name. The constructor installs the NAS routes and provides the
 * graph to the harness's engine. A test must then call signIn before using the page, because that
 * is what activates the NAS and loads it. The helpers after it look items up anew on each call.
 */
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "core/channels/method_channel.h"
#include "fakes/acl_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/memory_clipboard.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::test {

// A page of the member sharing pages through LarkspenApp over a graph signed in on a
// fake NAS (sharing, members, profile), in the light (1) or dark (2) theme.
class SharingMembersPageTest : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { prepareStyledPageSuite(); }

  SharingMembersPageTest() : harness_(GetParam()) {
    fakes::installSharingRoutes(nas_);
    fakes::installDataPlaneRoutes(nas_);
    fakes::installAclRoutes(nas_);
    AppGraph::Overrides overrides = pageOverrides(timers_, &messenger_, dir_.path());
    overrides.clipboard = clipboard_;
    graph_ = providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Runs before any member is destroyed, so events still queued find the NAS, the harness and the
  // timers alive.
  ~SharingMembersPageTest() override { drainEvents(); }

  // Signs in a new user of that role on the active NAS and loads the page body (with
  // the window's notices); the user's id.
  std::string signIn(const std::string& role, const std::string& name, const char* body) {
    const std::string userId = signInAs(*graph_, nas_, *timers_, role + "@example.test", name, role);
    activateOnLan(*graph_, nas_, *timers_);
    // The cast gives null both when the load fails and when the root is no item. ADD_FAILURE
    // records it without leaving the function, so the user's id is still returned.
    root_ =
        qobject_cast<QQuickItem*>(harness_.loadKit(pageWithNotices("import Larkspen.SharingMembers", body), 1280, 800));
    if (!root_) ADD_FAILURE() << harness_.lastError().toStdString();
    return userId;
  }

  // A visible item wins over a hidden one of the same name; the fallback lets enabled and textOf
  // read hidden items.
  QQuickItem* item(const QString& name) const {
    QQuickItem* shownOne = visibleItemNamed(harness_.window(), name);
    return shownOne ? shownOne : qobject_cast<QQuickItem*>(harness_.findObject(name));
  }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  bool enabled(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isEnabled();
  }
  QString textOf(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QString();
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    ASSERT_TRUE(target->isVisible()) << name.toStdString();
    harness_.click(target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    harness_.frame();
  }
  // JSON null when nothing was posted to the path; a body that is no JSON throws.
  nlohmann::json lastPost(const char* path) const {
    const auto seen = nas_.server().requests("POST", path);
    return seen.empty() ? nlohmann::json() : nlohmann::json::parse(seen.back().body);
  }
  // "<prefix>-<name>-<light|dark>-<600|1280>".
  void shot(const QString& prefix, const QString& name) {
    // In the dark theme, "members" and "list" give members-list-dark-600 and
    // members-list-dark-1280.
    for (const int width : {600, 1280}) {
      harness_.window()->resize(width, 800);
      if (root_) root_->setWidth(width);
      harness_.frame();
      harness_.frame();
      const QString mode = GetParam() == 2 ? QStringLiteral("dark") : QStringLiteral("light");
      EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("%1-%2-%3-%4").arg(prefix, name, mode).arg(width)).isEmpty());
    }
    harness_.window()->resize(1280, 800);
    if (root_) root_->setWidth(1280);
    harness_.frame();
  }

  // The timers, messenger and directory are declared before harness_, so they outlive the engine
  // the graph was provided to.
  std::shared_ptr<VirtualTimerSource> timers_ = std::make_shared<VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  KitHarness harness_;
  fakes::FakeNas nas_;
  std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

}  // namespace lk::test
