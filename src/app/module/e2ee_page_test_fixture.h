#pragma once

// What the encryption page tests share: the graph over a fake NAS with the encryption
// API, signed in on the LAN, and the controls driven by objectName.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/app_graph.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_nas.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/e2ee_session.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::test {

class E2eePageFixture : public ::testing::Test {
protected:
  // Without the graph: a fixture that builds its own.
  explicit E2eePageFixture(bool withGraph = true) {
    if (!withGraph) return;
    fakes::installE2eeRoutes(nas_);
    graph_ = providePageGraph(harness_.engine(), pageOverrides(timers_, &messenger_, dir_.path()));
    signInOwner(*graph_, nas_, *timers_);
    activateOnLan(*graph_, nas_, *timers_);
  }
  ~E2eePageFixture() override { drainEvents(); }

  E2eeSessionController& session() { return graph_->e2ee().e2eeSession(); }
  void settle() {
    drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  QString text(const QString& name) const { return item(name)->property("text").toString(); }
  QString label(const QString& name) const { return item(name)->property("label").toString(); }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && target->isVisible()) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Types into a kit text field key by key (a tab goes in as text).
  void type(const QString& field, const QString& text) {
    QQuickItem* input = qobject_cast<QQuickItem*>(item(field)->property("field").value<QObject*>());
    ASSERT_TRUE(input) << field.toStdString();
    input->forceActiveFocus();
    input->setProperty("text", QString());
    for (const QChar c : text) {
      if (c == u'\t')
        input->setProperty("text", input->property("text").toString() + c);
      else
        QTest::keyClick(harness_.window(), c.toLatin1());
    }
    settle();
  }
  bool waitFor(const std::function<bool()>& condition) {
    return waitUntil([&] {
      settle();
      return condition();
    });
  }
  // The open modal with the title, once its entrance is over.
  QObject* modalTitled(const QString& title) {
    QObject* found = nullptr;
    waitFor([&] {
      for (QObject* o : harness_.window()->findChildren<QObject*>(QStringLiteral("appModal")))
        if (o->property("title").toString() == title && o->property("opacity").toReal() >= 1.0 &&
            o->property("visible").toBool())
          found = o;
      return found != nullptr;
    });
    return found;
  }

  QTemporaryDir dir_;
  std::shared_ptr<VirtualTimerSource> timers_ = std::make_shared<VirtualTimerSource>();
  ChannelMessenger messenger_;
  KitHarness harness_;
  fakes::FakeNas nas_;
  AppGraph* graph_ = nullptr;
  QObject* root_ = nullptr;
};

}  // namespace lk::test
