// The bug reporter as the graph configures it: a report an earlier run could not
// deliver reaches the NAS shortly after start, and the state signals read the graph.
#include <gtest/gtest.h>

#include "app/app_graph.h"
#include "app/app_graph_nas_test_fixture.h"
#include "app/bug_report_config.h"
#include "app/router/router.h"
#include "core/bugreport/bug_report_controller.h"
#include "app/bug_report_signals.h"
#include "core/bugreport/multi_sink.h"
#include "core/bugreport/outbox.h"
#include "core/bugreport/signal_registry.h"
#include "core/network/connection_manager.h"
#include "core/utils/app_paths.h"
#include "fakes/bugreport_routes.h"
#include "support/test_support.h"

namespace lk {
namespace {

// One id ties the pieces together: the fixture's NAS is built with it, the token pair is stored
// under it, and the pending report names it in its nas.deviceId signal.
constexpr const char* kNasId = "nas-bugreport-1";

// The coroutine keeps a reference to the timers, so they must outlive the sleep; callers pass it
// to run() while the fixture still holds them.
QCoro::Task<void> waitVirtually(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

class AppGraphBugReportTest : public test::AppGraphNasFixture {
protected:
  // The base class has already made a graph, but dir_ belongs to this class and exists only once
  // the base constructor is done. The graph is therefore replaced here by one whose paths lie in
  // dir_, where leavePendingReport() also writes.
  AppGraphBugReportTest() : AppGraphNasFixture(kNasId) {
    fakes::installBugReportRoutes(*nas_);
    // Assigning alone would construct the second graph while the first was still alive; the reset
    // makes the old one go first.
    graph_.reset();
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{.timers = timers_,
                                                            .messenger = &messenger_,
                                                            .secureStorage = std::make_shared<MemorySecureStorage>(),
                                                            .paths = std::make_shared<FixedAppPaths>(dir_.path())});
    // The new graph starts on its own in-memory storage, so the NAS sign-in has to be stored in it
    // before a test connects.
    const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_->signIn(user.id);
    run(graph_->nasTokenStore()->save(QString::fromLatin1(kNasId), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
  }
  // The reporter is reached through static calls and would outlast the test, so it is taken down
  // while the link and the base class's graph still exist. The check covers a test that ended
  // before install().
  ~AppGraphBugReportTest() override {
    if (LarkspenBugReport::isInstalled()) run(LarkspenBugReport::resetForTesting());
    link_.reset();
  }

  // A report of an earlier run about this NAS, left in the outbox.
  void leavePendingReport() {
    BugReport::Fields f;
    f.id = QStringLiteral("0b6f5f8e-1111-4222-8333-944445555666");
    f.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    f.text = QStringLiteral("the upload froze");
    f.signalValues.set(QStringLiteral("nas.deviceId"), QString::fromLatin1(kNasId));
    // A sink list with no entries gives this outbox nowhere to deliver, so the report stays under
    // dir_ for the reporter installed later.
    auto none = std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{});
    Outbox earlier(dir_.path(), none, timers_);
    run(earlier.enqueue(BugReport(std::move(f))));
  }

  void install() {
    BugReportSetup setup = run(buildBugReportConfig(*graph_));
    // The link is kept in the fixture because setup ends with this function, while the installed
    // reporter goes on until the destructor.
    link_ = std::move(setup.link);
    run(LarkspenBugReport::install(std::move(setup.config)));
  }

  // Takes a new snapshot at each call, so it can be polled, and needs install() to have run. A
  // signal missing from the snapshot gives nullopt, which differs from one present with an empty
  // value.
  std::optional<QString> signalValue(const char* name) const {
    const TextMap snapshot = LarkspenBugReport::controller()->deps().registry->snapshot();
    for (const auto& [key, value] : snapshot.entries())
      if (key == QString::fromLatin1(name)) return value;
    return std::nullopt;
  }

  test::TempDir dir_;
  std::unique_ptr<BugReportGraphLink> link_;
};

TEST_F(AppGraphBugReportTest, AReportLeftPendingReachesTheNasAfterStart) {
  leavePendingReport();
  // Connecting before install() means the route to the NAS is configured by the time the reporter
  // starts, so no virtual time has to be advanced here.
  run(graph_->connectionManager().configure(profile()));
  install();
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return fakes::nasBugReportList(*nas_).size() == 1;
  }));
  const auto reports = fakes::nasBugReportList(*nas_);
  EXPECT_EQ(reports.at(0).report.value("firebase_doc_id", ""), "0b6f5f8e-1111-4222-8333-944445555666");
  // The NAS can list the report before the outbox has dropped its entry, so the empty outbox is
  // waited for separately.
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return LarkspenBugReport::outbox()->pendingIdsNow().isEmpty();
  }));
}

// The start-up's own order: the reporter first, the NAS connection after it. The first
// flush defers the NAS sink; the report still goes out once its back-off has passed.
TEST_F(AppGraphBugReportTest, AReportLeftPendingReachesTheNasWhenTheConnectionComesAfterInstall) {
  leavePendingReport();
  install();
  test::drainEvents();
  run(graph_->connectionManager().configure(profile()));
  test::drainEvents();
  // Connecting does not by itself send the report. The sleep that follows runs one second past the
  // back-off base, converted to milliseconds, so the retry is due by then.
  EXPECT_TRUE(fakes::nasBugReportList(*nas_).empty());
  // Virtual time moves on only while idle, so the connection's own checks are answered.
  run(waitVirtually(*timers_, (Outbox::kBackoffBaseSeconds + 1) * 1000));
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return fakes::nasBugReportList(*nas_).size() == 1;
  }));
  EXPECT_EQ(fakes::nasBugReportList(*nas_).at(0).report.value("firebase_doc_id", ""),
            "0b6f5f8e-1111-4222-8333-944445555666");
}

TEST_F(AppGraphBugReportTest, TheSignalsReadTheGraph) {
  install();
  run(graph_->connectionManager().configure(profile()));
  // The version is not there as soon as configure() returns, so the checks below wait until it
  // appears.
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return signalValue("backend.version").has_value();
  }));
  EXPECT_EQ(signalValue("app.version"), QStringLiteral("1.0.6"));
  EXPECT_EQ(signalValue("app.build"), QStringLiteral("1"));
  EXPECT_EQ(signalValue("app.platform"), QStringLiteral("linux"));
  EXPECT_EQ(signalValue("nas.deviceId"), QString::fromLatin1(kNasId));
  EXPECT_EQ(signalValue("nas.claimed"), QStringLiteral("true"));
  EXPECT_EQ(signalValue("transport.active"), QStringLiteral("lan"));
  EXPECT_EQ(signalValue("nas.reachable"), QStringLiteral("true"));
  EXPECT_EQ(signalValue("offline.queueDepth"), QStringLiteral("0"));
  // The stored NAS tokens do not count as a sign-in here: the flag is false and the uid is absent,
  // not empty.
  EXPECT_EQ(signalValue("auth.signedIn"), QStringLiteral("false"));
  EXPECT_EQ(signalValue("auth.uid"), std::nullopt);
  EXPECT_TRUE(signalValue("mount.state").value_or(QString()).startsWith(QStringLiteral("ask mounted=")));
  // Falling back to an empty string makes a missing signal fail just as an empty one does.
  EXPECT_FALSE(signalValue("os.version").value_or(QString()).isEmpty());
  EXPECT_FALSE(signalValue("device.model").value_or(QString()).isEmpty());
}

// The route table's match, never what was pushed above it.
TEST(CurrentRoutePattern, IsTheMatchWithoutPushedPages) {
  struct Step {
    bool push;
    const char* location;
  };
  struct Case {
    const char* name;
    QList<Step> steps;
    QString pattern;
  };
  // In the second case, go() to /files/browse/d1 matches /files/browse/:driveId; pushing
  // /files/folder?id=f2 then leaves that pattern in place. The last two cases use the same
  // settings page: pushed over /media it is ignored, reached by go() it becomes the match.
  const QList<Case> cases = {
      {"a branch child", {{false, "/files/browse/d1"}}, QStringLiteral("/files/browse/:driveId")},
      {"a page pushed on a branch",
       {{false, "/files/browse/d1"}, {true, "/files/folder?id=f2"}},
       QStringLiteral("/files/browse/:driveId")},
      {"a top-level page pushed over the shell",
       {{false, "/media"}, {true, "/settings/profile"}},
       QStringLiteral("/media")},
      {"a top-level page gone to", {{false, "/settings/profile"}}, QStringLiteral("/settings/profile")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedirectInputs inputs;
    // With a fully authenticated, phone-verified user the redirects leave the tested locations as
    // they are. Each case has its own router, so no pushed page carries over to the next.
    inputs.auth.status = AuthStatus::fullyAuthenticated;
    inputs.auth.phoneVerified = true;
    Router router(Router::Deps{.inputs = [inputs] { return inputs; }});
    for (const Step& step : c.steps) {
      if (step.push) {
        router.push(QString::fromLatin1(step.location));
      } else {
        router.go(QString::fromLatin1(step.location));
      }
    }
    EXPECT_EQ(currentRoutePattern(router), c.pattern);
  }
}

}  // namespace
}  // namespace lk
