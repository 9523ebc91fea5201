#pragma once

// A page test over the whole graph against a fake NAS and the fake cloud, on virtual
// time: the graph's members and the small probes of the page (settle, find by key,
// read, tap) that such tests share.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include <memory>

#include "app/app_graph.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "module/page_test_fixture.h"

namespace lk::test {

class FakesPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { keepLarkspenModule(); }
  ~FakesPageTest() override { drainEvents(); }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      harness_.frame();
      drainEvents();
    }
  }
  QQuickItem* item(const char* name) { return visibleItemNamed(harness_.window(), QString::fromLatin1(name)); }
  bool shown(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  QString text(const char* name) {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QString();
  }
  bool enabled(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isEnabled();
  }
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }

  std::shared_ptr<VirtualTimerSource> timers_ = std::make_shared<VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  fakes::FakeNas nas_;
  fakes::FakeCloud cloud_{fakes::FakeCloud::Options{}};
  KitHarness harness_;
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

}  // namespace lk::test
