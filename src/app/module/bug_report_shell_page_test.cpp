// The pull tab over the signed-in shell, with the reporter installed as the
// application installs it and reached through LarkspenApp: where the tab sits, that a
// tap on it reaches the tab and not the shell below, that an open request (the
// settings row's way in) lays the real sheet over the shell; screenshots in both
// themes. The root window's own wrap: the root page under the boundary, the tab shown.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

#include "app/app_graph.h"
#include "app/bug_report_config.h"
#include "app/router/router.h"
#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/channels/method_channel.h"
#include "features/bugreport/bug_report_host_state.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"

namespace lk {
namespace {

using test::drainEvents;

// The router's view with the shell around its branches, under the real host as the
// root window wraps its page.
constexpr char kShellPage[] = R"(
import Larkspen
import Larkspen.Shell
import Larkspen.BugReport
BugReportOverlayHost {
    id: host
    objectName: "host"
    property var router
    controller: LarkspenApp.bugReport
    RouterView {
        id: view
        anchors.fill: parent
        router: host.router
        shellFrame: Component {
            AppShell {
                router: view.router
                filesState: ({ currentFolderId: "" })
                animated: false
            }
        }
    }
}
)";

class BugReportShellPageTest : public ::testing::Test, public ::testing::WithParamInterface<int> {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  BugReportShellPageTest() : harness_(GetParam()) {
    test::kitOf(harness_).setTimers(timers_);
    test::kitOf(harness_).setEndOfFrame(frames_);
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    BugReportSetup setup = run(buildBugReportConfig(*graph_));
    link_ = std::move(setup.link);
    run(LarkspenBugReport::install(std::move(setup.config)));
    inputs_.auth.status = AuthStatus::fullyAuthenticated;
    inputs_.auth.phoneVerified = true;
    router_ = std::make_unique<Router>(Router::Deps{.inputs = [this] { return inputs_; }});
  }
  ~BugReportShellPageTest() override {
    dropPage();
    harness_.load("import QtQuick\nItem {}");
    if (LarkspenBugReport::isInstalled()) run(LarkspenBugReport::resetForTesting());
    drainEvents();
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }

  // The harness keeps its earlier pages alive: an old host would answer the
  // controller's requests too.
  void dropPage() {
    if (!host_) return;
    QQuickWindow* window = harness_.window();
    delete host_;
    host_ = nullptr;
    state_ = nullptr;
    delete window;
    drainEvents();
  }
  void load(int width, int height) {
    dropPage();
    host_ = qobject_cast<QQuickItem*>(harness_.loadKit(kShellPage, width, height));
    ASSERT_TRUE(host_) << harness_.lastError().toStdString();
    host_->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    settle();
    state_ = host_->property("hostState").value<BugReportHostState*>();
    ASSERT_TRUE(state_);
  }
  void settle() {
    drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const char* name) const {
    return test::findItem(harness_.window()->contentItem(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  const char* mode() const { return GetParam() == 2 ? "dark" : "light"; }

  test::TempDir dir_;
  ChannelMessenger messenger_;
  test::KitHarness harness_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<test::ManualEndOfFrame> frames_ = std::make_shared<test::ManualEndOfFrame>();
  AppGraph* graph_ = nullptr;
  std::unique_ptr<BugReportGraphLink> link_;
  RedirectInputs inputs_;
  std::unique_ptr<Router> router_;
  QQuickItem* host_ = nullptr;
  BugReportHostState* state_ = nullptr;
};

TEST_P(BugReportShellPageTest, TheTabSitsOverTheShellAndOpensTheRealSheet) {
  for (const int width : {1280, 480}) {
    load(width, 720);
    ASSERT_TRUE(shown("routerShell"));
    QQuickItem* tab = item("larkspen_bugreport.tab");
    ASSERT_TRUE(tab && tab->isVisible()) << width;
    const QPointF at = tab->mapToScene(QPointF(0, 0));
    EXPECT_DOUBLE_EQ(at.x(), (width - 44) * 0.5) << width;
    EXPECT_DOUBLE_EQ(at.y(), 0) << width;
    EXPECT_FALSE(
        harness_.saveScreenshot(QStringLiteral("bugreport_tab_shell_%1_%2").arg(width).arg(QLatin1String(mode())))
            .isEmpty());
  }

  // A tap on the tab is the tab's, not the shell's below it.
  QQuickItem* tab = item("larkspen_bugreport.tab");
  harness_.click(harness_.at(tab, 22, 9));
  EXPECT_TRUE(state_->capturing());
  ASSERT_GE(frames_->endFrame(), 1);  // the shell waits for frames too
  ASSERT_TRUE(test::waitUntil([this] { return shown("larkspen_bugreport.reportSheet"); }, 5000));
  settle();
  EXPECT_FALSE(shown("larkspen_bugreport.tab"));
  QQuickItem* close = item("larkspen_bugreport.close");
  ASSERT_TRUE(close);
  harness_.click(harness_.at(close, close->width() / 2, close->height() / 2));
  settle();
  ASSERT_FALSE(shown("larkspen_bugreport.reportSheet"));
  EXPECT_TRUE(shown("larkspen_bugreport.tab"));

  // The settings row's way in: an open request to the controller LarkspenApp gives.
  load(1280, 720);
  auto* entry = harness_.engine().singletonInstance<AppEntry*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp"));
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->bugReport(), LarkspenBugReport::controller().get());
  entry->bugReport()->requestOpen();
  ASSERT_GE(frames_->endFrame(), 1);  // the shell waits for frames too
  ASSERT_TRUE(test::waitUntil([this] { return shown("larkspen_bugreport.reportSheet"); }, 5000));
  settle();
  ASSERT_TRUE(state_->draft());
  EXPECT_TRUE(state_->draft()->hasScreenshot());
  EXPECT_FALSE(
      harness_.saveScreenshot(QStringLiteral("bugreport_sheet_shell_%1").arg(QLatin1String(mode()))).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Themes, BugReportShellPageTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

// The root window wraps its page in the host: the page sits under the screenshot's
// boundary, the tab shows over it once the reporter is installed.
TEST(BugReportInRootWindow, TheRootPageSitsUnderTheBoundaryBelowTheTab) {
  test::keepLarkspenModule();
  test::TempDir dir;
  auto timers = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger;
  test::KitHarness harness;
  test::providePageGraph(harness.engine(), test::pageOverrides(timers, &messenger, dir.path()));
  QQmlComponent component(&harness.engine());
  component.setData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/test/ReporterMain.qml")));
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  QQuickItem* host = test::findItem(window->contentItem(), QStringLiteral("larkspen_bugreport.host"));
  ASSERT_TRUE(host);
  QQuickItem* boundary = test::findItem(host, QStringLiteral("larkspen_bugreport.boundary"));
  ASSERT_TRUE(boundary);
  QQuickItem* pages = test::findItem(boundary, QStringLiteral("routerRootPages"));
  EXPECT_TRUE(pages);
  ASSERT_TRUE(test::waitUntil([] { return LarkspenBugReport::isInstalled(); }));
  QQuickItem* tab = test::findItem(host, QStringLiteral("larkspen_bugreport.tab"));
  ASSERT_TRUE(tab);
  ASSERT_TRUE(test::waitUntil([&] { return tab->isVisible(); }));
  EXPECT_DOUBLE_EQ(tab->y(), host->property("topOffset").toReal());
  harness.frame();
  window->grabWindow().save(test::screenshotDir() + QStringLiteral("/bugreport_tab_root_window.png"));
  window.reset();
  if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers);
}

}  // namespace
}  // namespace lk
