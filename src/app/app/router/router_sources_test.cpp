/*
 * Runs the router inside a complete AppGraph, with virtual timers and in-memory secure storage.
 * The tests change the sign-in state through the graph's AuthController or the selection through
 * its ConnectionManager, then read where the router ended up; none of them refreshes the router by
 * hand. The album and folder cases vary the navigation extra instead. The start-route cases check
 * that openStartRouteOnce holds its location until the sign-in state allows it, and opens it a
 * single time.
 */
#include "app/router/router_sources.h"

#include <gtest/gtest.h>

#include "app/router/start_route.h"

#include "app/app_graph.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "features/auth/auth_controller.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

AuthState signedIn() {
  AuthState state;
  state.status = AuthStatus::fullyAuthenticated;
  state.phoneVerified = true;
  return state;
}

// The graph's router follows the graph's sign-in state and dashboard selection.
class AppRouterWiringTest : public ::testing::Test {
protected:
  AppRouterWiringTest()
      : graph_(std::make_unique<AppGraph>(AppGraph::Overrides{
            .timers = timers_, .messenger = &messenger_, .secureStorage = std::make_shared<MemorySecureStorage>()})) {}
  ~AppRouterWiringTest() override {
    // The graph is destroyed here rather than with the members so that events left over from its
    // teardown can be drained while timers_ and messenger_ still exist.
    graph_.reset();
    test::drainEvents();
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<AppGraph> graph_;
};

TEST_F(AppRouterWiringTest, SignInChangesMoveTheLocationAndResetTheDashboardSelection) {
  Router& router = graph_->router();
  ConnectionManager& connection = graph_->connectionManager();
  AuthController& auth = graph_->auth().authController();
  EXPECT_EQ(router.location(), QStringLiteral("/splash"));

  // Selected before sign-in, so the step to fully authenticated has to clear it again.
  connection.setDashboardSelectedNasId(QStringLiteral("nas-9"));
  auth.setState(signedIn());
  EXPECT_EQ(router.location(), QStringLiteral("/"));
  EXPECT_EQ(connection.dashboardSelectedNasId(), QString());

  router.go(QStringLiteral("/trash"));
  // A selection made while signed in also triggers a refresh, but "/trash" is allowed in this
  // state, so the location must hold.
  connection.setDashboardSelectedNasId(QStringLiteral("nas-2"));
  EXPECT_EQ(router.location(), QStringLiteral("/trash"));

  auth.signOut();
  EXPECT_EQ(router.location(), QStringLiteral("/login"));
  EXPECT_EQ(connection.dashboardSelectedNasId(), QString());
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

// The album screen is reached only with its album and ownership flag; without them
// the address lands on the album list.
TEST_F(AppRouterWiringTest, AnAlbumAddressWithoutItsArgsLandsOnTheList) {
  Router& router = graph_->router();
  graph_->auth().authController().setState(signedIn());
  const QVariantMap album{{QStringLiteral("id"), QStringLiteral("7")}, {QStringLiteral("name"), QStringLiteral("A")}};
  struct Case {
    QVariant extra;
    const char* location;
  };
  // The album alone is not enough: without "owned" the second case still falls back to the list.
  const Case cases[] = {
      {QVariant(), "/media/albums"},
      {QVariantMap{{QStringLiteral("album"), album}}, "/media/albums"},
      {QVariantMap{{QStringLiteral("album"), album}, {QStringLiteral("owned"), true}}, "/media/albums/7"},
  };
  for (const Case& c : cases) {
    router.go(QStringLiteral("/media/albums/7"), c.extra);
    EXPECT_EQ(router.location(), QString::fromLatin1(c.location));
  }
}

// A folder's media page opened without the folder and flag it lists falls back to the
// media section.
TEST_F(AppRouterWiringTest, AFolderMediaAddressWithoutItsArgsLandsOnTheMediaSection) {
  Router& router = graph_->router();
  graph_->auth().authController().setState(signedIn());
  struct Case {
    QVariant extra;
    const char* location;
  };
  // Each key is tried alone, then both together. The accepted case has includeAll = false, which
  // shows that the flag's value does not matter to the check.
  const Case cases[] = {
      {QVariant(), "/media"},
      {QVariantMap{{QStringLiteral("folderId"), QStringLiteral("f1")}}, "/media"},
      {QVariantMap{{QStringLiteral("includeAll"), false}}, "/media"},
      {QVariantMap{{QStringLiteral("folderId"), QStringLiteral("f1")}, {QStringLiteral("includeAll"), false}},
       "/media/folders/f1"},
  };
  for (const Case& c : cases) {
    router.go(QStringLiteral("/media/folders/f1"), c.extra);
    EXPECT_EQ(router.location(), QString::fromLatin1(c.location));
  }
}

TEST_F(AppRouterWiringTest, TheStartRouteOpensOnceTheSignInStateSettled) {
  Router& router = graph_->router();
  AuthController& auth = graph_->auth().authController();
  test::drainEvents();  // its own first check of the session, before the test's states
  AuthState loading;
  loading.status = AuthStatus::loading;
  auth.setState(loading);
  openStartRouteOnce(router, auth, QStringLiteral("/s/tok1?x=1"));
  test::drainEvents();
  EXPECT_EQ(router.location(), QStringLiteral("/splash"));  // still loading: it waits
  auth.setState(signedIn());
  test::drainEvents();
  EXPECT_EQ(router.location(), QStringLiteral("/s/tok1?x=1"));
  // Taken with the start route on top. After the pop the stack is one shorter, and signing out and
  // in again must leave it at depth - 1; a second opening would bring it back to depth.
  const qsizetype depth = router.rootStack().size();
  router.pop();
  auth.signOut();
  auth.setState(signedIn());
  test::drainEvents();
  EXPECT_EQ(router.rootStack().size(), depth - 1);  // once only
  EXPECT_NE(router.location(), QStringLiteral("/s/tok1?x=1"));
}

TEST_F(AppRouterWiringTest, AStartRouteThatNeedsASessionOpensOnceSignedIn) {
  Router& router = graph_->router();
  AuthController& auth = graph_->auth().authController();
  test::drainEvents();
  auth.signOut();
  test::drainEvents();
  // "/settings" needs a session, so being settled as signed out is not enough: the user stays on
  // "/login" and the route is kept for the sign-in.
  openStartRouteOnce(router, auth, QStringLiteral("/settings"));
  test::drainEvents();
  EXPECT_EQ(router.location(), QStringLiteral("/login"));
  auth.signOut();  // another signed-out state pushes nothing more
  test::drainEvents();
  auth.setState(signedIn());
  test::drainEvents();
  EXPECT_EQ(router.location(), QStringLiteral("/settings"));
  router.pop();
  // A second sign-in after the route was used must not bring it back.
  auth.signOut();
  auth.setState(signedIn());
  test::drainEvents();
  EXPECT_NE(router.location(), QStringLiteral("/settings")) << "once only";
}

}  // namespace
}  // namespace lk
