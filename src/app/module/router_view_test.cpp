/*
 * Drives a Router and the RouterView QML together and checks that they agree. A test changes the
 * router or its redirect inputs, calls frame() so that the view catches up, then finds items by
 * objectName and reads stack depth, current page and visibility. The fixture's tests steer the
 * sign-in state through a mutable inputs member. The other two build their own set-up: one starts
 * the root window on a whole app graph, the other stays at loading to measure the splash page.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

// The module's types, linked in statically (the host loads them from the plugin).
void qml_register_types_Larkspen();

namespace lk {
namespace {

// The view with one page that has landed and may refuse a pop; every other route
// shows the placeholder.
constexpr char kView[] = R"(
import Larkspen
RouterView {
    pages: ({ "ProfileScreen": guarded })
    Component {
        id: guarded
        Rectangle {
            objectName: "guardedPage"
            property var route
            property bool allow: false
            color: Theme.tokens.canvas
            function canPop() { return allow }
        }
    }
}
)";

class RouterViewTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Only the address is taken; the volatile variable keeps that reference from being optimised
    // away, so the linker keeps the module's registration code.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  RouterViewTest() {
    inputs_.auth.status = AuthStatus::fullyAuthenticated;
    inputs_.auth.phoneVerified = true;
    // The lambda reads the member at each call, so a test can change inputs_ later without
    // building a new router.
    router_ = std::make_unique<Router>(Router::Deps{.inputs = [this] { return inputs_; }});
  }

  QQuickItem* load() {
    auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(kView, 900, 600));
    if (!view) {
      // ASSERT_ macros need a void function, so the QML error is recorded here and the null ends
      // the test in the caller's ASSERT_TRUE.
      ADD_FAILURE() << harness_.lastError().toStdString();
      return nullptr;
    }
    view->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    harness_.frame();
    return view;
  }

  // Items of the view (Repeater delegates have no QObject parent: searched visually).
  QQuickItem* item(const char* name) const {
    QQuickItem* found = test::findItem(harness_.window()->contentItem(), QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }
  QQuickItem* top(const char* stack) const {
    QQuickItem* view = item(stack);
    return view ? qvariant_cast<QQuickItem*>(view->property("currentItem")) : nullptr;
  }
  int depth(const char* stack) const {
    QQuickItem* view = item(stack);
    // -1 marks a missing stack, which 0 could not: an empty stack is a valid result.
    return view ? view->property("depth").toInt() : -1;
  }
  QString placeholderName(QQuickItem* page) const {
    QQuickItem* name = page ? test::findItem(page, QStringLiteral("routePlaceholderName")) : nullptr;
    return name ? name->property("text").toString() : QString();
  }

  // Members are destroyed in reverse order: the harness goes before the router its view points to,
  // and the router before the inputs its lambda reads.
  RedirectInputs inputs_;
  std::unique_ptr<Router> router_;
  test::KitHarness harness_;
};

TEST_F(RouterViewTest, BranchesKeepTheirPagesAndAGuardedPageRefusesAPop) {
  ASSERT_TRUE(load());
  ASSERT_EQ(depth("routerBranch0"), 1);
  EXPECT_EQ(placeholderName(top("routerBranch0")), QStringLiteral("DashboardScreen"));

  router_->go(QStringLiteral("/files/browse/d1"));
  router_->push(QStringLiteral("/files/folder?id=f2"));
  harness_.frame();
  EXPECT_EQ(item("routerShell")->property("currentIndex").toInt(), 1);
  // Three pages: one at the bottom, the browse page of d1, and the pushed folder. The last pop of
  // this test leaves 2, with d1 on top.
  ASSERT_EQ(depth("routerBranch1"), 3);
  QQuickItem* folder = top("routerBranch1");
  EXPECT_EQ(folder->objectName(), QStringLiteral("route:FilesScreen"));
  EXPECT_TRUE(folder->isVisible());
  harness_.saveScreenshot(QStringLiteral("router-files-branch"));

  // Another branch and back: the same page objects, the same depth.
  router_->goBranch(3);
  harness_.frame();
  EXPECT_EQ(item("routerShell")->property("currentIndex").toInt(), 3);
  EXPECT_FALSE(folder->isVisible());
  EXPECT_EQ(top("routerBranch3")->objectName(), QStringLiteral("route:SharedWithMeScreen"));
  router_->goBranch(1);
  harness_.frame();
  EXPECT_EQ(depth("routerBranch1"), 3);
  // Compares addresses: a page built anew would match in name and depth but would have lost its
  // state.
  EXPECT_EQ(top("routerBranch1"), folder);
  EXPECT_TRUE(folder->isVisible());

  // A top-level page above the shell, which refuses the first pop.
  router_->push(QStringLiteral("/settings/profile"));
  harness_.frame();
  ASSERT_EQ(depth("routerRootPages"), 1);
  QQuickItem* guarded = item("guardedPage");
  ASSERT_TRUE(guarded);
  EXPECT_TRUE(guarded->isVisible());
  EXPECT_EQ(guarded->property("route").toMap().value(QStringLiteral("location")).toString(),
            QStringLiteral("/settings/profile"));
  // The page's canPop() returns allow, which starts false. Stack and location must both stay, or
  // the view and the router would show different places.
  EXPECT_FALSE(router_->pop());
  harness_.frame();
  EXPECT_EQ(depth("routerRootPages"), 1);
  EXPECT_EQ(router_->location(), QStringLiteral("/settings/profile"));

  guarded->setProperty("allow", true);
  EXPECT_TRUE(router_->pop());
  harness_.frame();
  // This stack holds only pages above the shell, so at 0 the shell is uncovered, with the folder
  // still on top of its branch.
  EXPECT_EQ(depth("routerRootPages"), 0);
  EXPECT_EQ(top("routerBranch1"), folder);
  EXPECT_TRUE(folder->isVisible());

  // A pop inside the branch drops only its top page.
  EXPECT_TRUE(router_->pop());
  harness_.frame();
  EXPECT_EQ(depth("routerBranch1"), 2);
  EXPECT_EQ(router_->location(), QStringLiteral("/files/browse/d1"));
}

TEST_F(RouterViewTest, ARedirectOrAnUnknownLocationShowsItsPageAndTheErrorPageGoesHome) {
  ASSERT_TRUE(load());
  inputs_.auth = AuthState::signedOut();
  // Changing the plain inputs signals nothing; refresh() makes the router judge its current
  // location again.
  router_->refresh();
  harness_.frame();
  EXPECT_FALSE(item("routerShell")->isVisible());
  EXPECT_EQ(placeholderName(top("routerRootPages")), QStringLiteral("LoginScreen"));

  // Signed in again before going on: with the signed-out inputs, the step home to / would end at
  // the login page, as above.
  inputs_.auth.status = AuthStatus::fullyAuthenticated;
  inputs_.auth.phoneVerified = true;
  router_->go(QStringLiteral("/no/such/page"));
  harness_.frame();
  QQuickItem* text = item("routeErrorText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("Page not found: /no/such/page"));
  QQuickItem* home = item("routeErrorHome");
  ASSERT_TRUE(home);
  harness_.click(harness_.at(home, home->width() / 2, home->height() / 2));
  test::drainEvents();
  harness_.frame();
  EXPECT_EQ(router_->location(), QStringLiteral("/"));
  EXPECT_TRUE(item("routerShell")->isVisible());
  EXPECT_EQ(depth("routerRootPages"), 0);
}

// The root window shows the graph's router once the start-up has run: the page on
// screen is the router's current one (the splash, then the login in a test run
// without a signed-in user).
TEST(RouterInRootWindow, TheRootPageShowsTheGraphsRouter) {
  volatile auto registration = &qml_register_types_Larkspen;
  Q_UNUSED(registration);
  // The directory, timers and messenger are declared before the harness and so outlive it: the
  // graph given to its engine uses the messenger by address and the directory by path.
  QTemporaryDir dir;
  auto timers = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger;
  test::KitHarness harness;
  AppGraph::Overrides overrides;
  overrides.timers = timers;
  overrides.messenger = &messenger;
  // Storage and directory start empty, so start-up finds no stored session and ends at /login.
  overrides.secureStorage = std::make_shared<MemorySecureStorage>();
  overrides.paths = std::make_shared<FixedAppPaths>(dir.path());
  // Must come before Main is created, so that start-up runs on this graph and its overrides.
  AppEntry::provideGraph(harness.engine(), std::make_unique<AppGraph>(std::move(overrides)));
  QQmlComponent component(&harness.engine());
  component.setData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/test/RouterMain.qml")));
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  auto* entry = harness.engine().singletonInstance<AppEntry*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp"));
  ASSERT_TRUE(entry);
  Router& router = entry->graph().router();
  ASSERT_TRUE(test::waitUntil([&] { return router.location() == QStringLiteral("/login"); }));
  QQuickItem* pages = test::findItem(window->contentItem(), QStringLiteral("routerRootPages"));
  ASSERT_TRUE(pages);
  // The location can change before the view has built the page, so the item itself is awaited too;
  // top is null while the stack is empty.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* top = qvariant_cast<QQuickItem*>(pages->property("currentItem"));
    return top && top->objectName() == QStringLiteral("route:LoginScreen") && top->isVisible();
  }));
  window->grabWindow().save(test::screenshotDir() + QStringLiteral("/router-root-login.png"));
  // Destroys the window before the bug report is reset; left to the end of the scope, it would go
  // after. The reset is a task, run here on the virtual timers.
  window.reset();
  if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers);
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

// While the sign-in state loads, /splash shows the brand logo, 96 px and centred, on
// a page that paints nothing of its own.
TEST(SplashRoute, TheLogoStandsCentredOnATransparentPage) {
  volatile auto registration = &qml_register_types_Larkspen;
  Q_UNUSED(registration);
  RedirectInputs inputs;  // loading
  Router router(Router::Deps{.inputs = [&] { return inputs; }});
  test::KitHarness harness;
  auto* view = qobject_cast<QQuickItem*>(harness.loadKit("import Larkspen\nRouterView {}\n", 900, 600));
  ASSERT_TRUE(view) << harness.lastError().toStdString();
  view->setProperty("router", QVariant::fromValue<QObject*>(&router));
  harness.frame();
  EXPECT_EQ(router.location(), QStringLiteral("/splash"));
  QQuickItem* page = test::findItem(harness.window()->contentItem(), QStringLiteral("splash-screen"));
  ASSERT_TRUE(page);
  // A missing property reads as an invalid QVariant; a Rectangle would return a valid colour.
  EXPECT_FALSE(page->property("color").isValid());
  QQuickItem* logo = test::findItem(page, QStringLiteral("splash-logo"));
  ASSERT_TRUE(logo);
  // Waiting for the end of loading, not for Ready, also stops at once on an error, which the next
  // check then reports.
  ASSERT_TRUE(test::waitUntil([&] { return logo->property("status").toInt() != 2; }));  // not Loading
  EXPECT_EQ(logo->property("status").toInt(), 1);                                       // Ready
  EXPECT_EQ(logo->width(), 96);
  EXPECT_EQ(logo->height(), 96);
  // (48, 48) is the middle of the 96 px logo; in a 900 x 600 view it must land on (450, 300), give
  // or take a pixel.
  const QPointF centre = logo->mapToScene(QPointF(48, 48));
  EXPECT_NEAR(centre.x(), 450, 1);
  EXPECT_NEAR(centre.y(), 300, 1);
  harness.saveScreenshot(QStringLiteral("router-splash"));
}

}  // namespace
}  // namespace lk
