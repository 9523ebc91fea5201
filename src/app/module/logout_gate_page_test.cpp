/*
 * Drives the shell's "Log out" through real clicks on a loaded QML page and checks when the owner
 * is signed out. The fixture builds an app graph on virtual timers and a router whose inputs say
 * the user is authenticated; load() then shows the shell and binds an owner uid to the graph. The
 * tests call load() first, open the avatar menu, wait for the sheet by title and then answer or
 * dismiss it. The outcome is read from the graph's user id and the auth controller's status, and
 * for the delete path also from the disk.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/identity/user_namespace.h"
#include "features/auth/auth_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// "Log out" in the shell's avatar menu over the whole graph: the real logout gate
// and its logout data sheet, then the sign-out.
namespace lk {
namespace {

constexpr char kView[] = R"(
import Larkspen
import Larkspen.Shell
RouterView {
    id: view
    property var filesState: ({ currentFolderId: "" })
    shellFrame: Component {
        AppShell {
            router: view.router
            filesState: view.filesState
            animated: false
        }
    }
}
)";

const char* const kOwner = "owner-uid";

class LogoutGatePageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  LogoutGatePageTest() {
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    inputs_.auth.status = AuthStatus::fullyAuthenticated;
    inputs_.auth.phoneVerified = true;
    // The router reads inputs_ through the captured this whenever it asks, so inputs_ is declared
    // before router_ and is destroyed after it.
    router_ = std::make_unique<Router>(Router::Deps{.inputs = [this] { return inputs_; }});
  }
  ~LogoutGatePageTest() override {
    // Runs in the destructor body, while timers_ and the harness still exist; the reset is a task
    // that needs the virtual timers to finish.
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }

  // Returns false after recording the failure, so that a test can stop with ASSERT_TRUE(load())
  // before it touches a null view_.
  bool load() {
    view_ = qobject_cast<QQuickItem*>(harness_.loadKit(kView, 1280, 800));
    if (!view_) {
      ADD_FAILURE() << harness_.lastError().toStdString();
      return false;
    }
    view_->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    // What LarkspenApp.routerShown does for the root page's router view.
    graph_->setScreenContext(view_);
    graph_->userNamespace().setCurrentUid(QString::fromLatin1(kOwner));
    harness_.frame();
    return true;
  }
  // A failed ASSERT here leaves this helper but not the calling test. The wait covers a target
  // that exists but is still hidden or disabled; one that does not exist yet fails at once.
  void click(const char* name) {
    auto* target = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
    ASSERT_TRUE(target) << name;
    ASSERT_TRUE(test::waitUntil([&] { return target->isVisible() && target->isEnabled(); })) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    harness_.frame();
  }
  void logOutFromTheAvatarMenu() {
    click("shell-avatar-menu");
    QQuickItem* menu = test::findItem(harness_.window()->contentItem(), QStringLiteral("shell-avatar-menu"));
    // The logout entry is clicked after the menu reports itself open, since click() looks its
    // target up once, without waiting for it to appear.
    ASSERT_TRUE(test::waitUntil([&] { return menu->property("menuOpen").toBool(); }));
    click("shell-menu-logout");
  }
  // Null when no modal is up, which the tests use as the sign that the sheet has gone.
  QObject* modal() const { return harness_.findObject(QStringLiteral("appModal")); }
  bool sheetOpen(const QString& title) {
    return test::waitUntil(
        [&] {
          // The title is compared as well as the open state, so another modal does not pass for
          // the logout sheet.
          return modal() && modal()->property("opened").toBool() && modal()->property("title").toString() == title;
        },
        5000);
  }
  // Both sides must agree: the graph has no user id and the auth state is unauthenticated. One of
  // them alone would let a half-done sign-out pass.
  bool signedOut() const {
    return graph_->signedInUserId().isEmpty() &&
           graph_->auth().authController().state().status == AuthStatus::unauthenticated;
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QObject messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_{1};
  AppGraph* graph_ = nullptr;
  RedirectInputs inputs_;
  std::unique_ptr<Router> router_;
  QQuickItem* view_ = nullptr;
};

TEST_F(LogoutGatePageTest, LogOutShowsTheLogoutDataSheetAndItsKeepPathSignsOut) {
  ASSERT_TRUE(load());
  logOutFromTheAvatarMenu();
  ASSERT_TRUE(sheetOpen(QStringLiteral("Sign out")));
  EXPECT_EQ(graph_->signedInUserId(), QString::fromLatin1(kOwner)) << "nothing signs out before an answer";
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("logout-gate-shell-sheet")).isEmpty());

  click("logout-keep");
  EXPECT_TRUE(test::waitUntil([&] { return signedOut(); }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return !modal(); }, 5000));
}

// The delete choice over the module's own deletion: the sign-out first (the namespace
// is no longer the bound owner's), then the folder goes with its open cache.
TEST_F(LogoutGatePageTest, DeleteWithoutPendingSignsOutAndRemovesTheNamespace) {
  ASSERT_TRUE(load());
  // The path is taken while the owner is bound, and a file is put under it, so that the folder's
  // absence at the end proves a removal.
  const QString folder = graph_->userNamespace().dirForUid(QString::fromLatin1(kOwner));
  test::writeFile(folder + QStringLiteral("/open-cache/doc.pdf"), "pdf");
  logOutFromTheAvatarMenu();
  ASSERT_TRUE(sheetOpen(QStringLiteral("Sign out")));
  click("logout-delete");
  EXPECT_TRUE(test::waitUntil([&] { return signedOut(); }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(folder); }, 5000)) << folder.toStdString();
}

TEST_F(LogoutGatePageTest, ADismissedSheetLeavesTheOwnerSignedIn) {
  ASSERT_TRUE(load());
  logOutFromTheAvatarMenu();
  ASSERT_TRUE(sheetOpen(QStringLiteral("Sign out")));
  harness_.key(Qt::Key_Escape);
  // The sheet must be gone before the state is read; otherwise the checks would describe a
  // question still waiting for its answer.
  ASSERT_TRUE(test::waitUntil([&] { return !modal(); }, 5000));
  harness_.frame();
  EXPECT_EQ(graph_->signedInUserId(), QString::fromLatin1(kOwner));
  EXPECT_NE(graph_->auth().authController().state().status, AuthStatus::unauthenticated);
}

}  // namespace
}  // namespace lk
