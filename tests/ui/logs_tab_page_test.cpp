// The admin panel's Logs tab and the bug-report detail page through LarkspenApp, over
// the real controllers against a fake NAS on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/account/account_card_store.h"
#include "core/network/connection_manager.h"
#include "fakes/admin_routes.h"
#include "fakes/bugreport_admin_routes.h"
#include "fakes/bugreport_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/admin/logs/admin_logs_module.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using Json = nlohmann::ordered_json;

constexpr char kTab[] = R"(
    LogsTab {
        objectName: "page"
        anchors.fill: parent
    }
)";

constexpr char kPanel[] = R"(
    AdminPanelScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";

// The route names br-1, the id the tests expect seedReport to give to the first report, so the
// report under test must be seeded first.
constexpr char kDetail[] = R"(
    BugReportDetailScreen {
        objectName: "page"
        anchors.fill: parent
        route: ({ arguments: { id: "br-1" } })
    }
)";

// Encodes a plain 320 x 200 picture in memory, so the detail page gets image bytes that really
// decode. The format is named because a buffer has no file suffix to derive it from.
QByteArray png() {
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor(70, 120, 200));
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data();
}

// Runs the pages over a real AppGraph whose requests end at nas_. A test signs in, seeds the
// fake's state and then loads a page, in that order, because the page fetches its data once it is
// up. The fixture keeps graph_ as a plain pointer and does not delete it.
class LogsTabPageTest : public test::PageTest {
protected:
  LogsTabPageTest() {
    fk::installSettingsRoutes(nas_);
    fk::installBugReportAdminRoutes(nas_);
    fk::installAdminRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The same card store goes to the graph and stays in the fixture, so the card that signIn
    // seeds is the one the graph reads.
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Runs before the members are destroyed, so events still queued are handled while the fake NAS,
  // the timers and the card store exist.
  ~LogsTabPageTest() override { test::drainEvents(); }

  // Signs in as an administrator and makes the fake the active NAS. The card is seeded before the
  // activation under the same name. userId_ stays empty until this has run, so reports that should
  // belong to the user are seeded afterwards.
  void signIn() {
    userId_ = test::signInAs(*graph_, nas_, *timers_, "admin@example.test", "Ana Lima", "admin");
    test::seedActiveNas(*cards_, nas_, QStringLiteral("admin"), QStringLiteral("Larkspen NAS"));
    test::activateOnLan(*graph_, nas_, *timers_, QStringLiteral("Larkspen NAS"));
    test::markSignedIn(*graph_);
  }
  void seedReport(Json report, std::string status, std::vector<fk::FormPart> parts = {}) {
    fk::NasBugReportState& st = fk::nasBugReports(nas_);
    // The fake's state is guarded by its own mutex, so each seeding helper holds it while it
    // writes.
    std::lock_guard lock(st.mutex);
    fk::NasBugReportRecord record;
    // Ids come from the fake's running counter: with the counter at 1 the first report becomes
    // br-1 and the next br-2.
    record.id = "br-" + std::to_string(st.next++);
    record.userId = userId_;
    record.createdAt = "2026-06-01T11:00:00Z";
    record.status = std::move(status);
    record.report = std::move(report);
    record.parts = std::move(parts);
    st.reports.push_back(std::move(record));
  }
  // Adds three entries with different fields filled: a login with user and address, a share with a
  // target but no address, and a backup run with neither user nor time. The cards must therefore
  // cope with absent fields.
  void seedAudit() {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    st.logs.push_back({{"id", 1},
                       {"action", "user.login"},
                       {"user_id", "u1"},
                       {"ip_address", "10.0.0.5"},
                       {"created_at", "2026-06-01T11:00:00Z"}});
    st.logs.push_back({{"id", 2},
                       {"action", "share.create"},
                       {"target_type", "share"},
                       {"target_id", "42"},
                       {"user_id", "u1"},
                       {"created_at", "2026-06-01T11:30:00Z"}});
    st.logs.push_back({{"id", 3}, {"action", "backup.run"}, {"ip_address", "10.0.0.5"}});
  }
  void load(const char* body, const char* imports = "import Larkspen.Admin.Logs") {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices(imports, body), 1280, 800));
    // A failed ASSERT leaves only this helper, not the test that called it. It still keeps a null
    // root from reaching setScreenContext.
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
  }
  void shots(const QString& name) { PageTest::shots(root_, name, {QSize(1280, 800)}); }
  AdminLogsModule& logs() { return graph_->adminLogs(); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  AppGraph* graph_ = nullptr;
  std::string userId_;
};

TEST_F(LogsTabPageTest, AuditViewShowsCardsAndAppliesTheTrimmedFilter) {
  signIn();
  seedAudit();
  load(kTab);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("log-3")); }));
  EXPECT_TRUE(shown(QStringLiteral("log-1")));
  EXPECT_FALSE(shown(QStringLiteral("logs-load-more")));  // 3 rows: no further page
  shots(QStringLiteral("logs-tab-audit"));

  QQuickItem* field = item(QStringLiteral("logs-action-filter"));
  ASSERT_TRUE(field);
  field->setProperty("text", QStringLiteral("  nothing.here  "));
  settle();
  // The one request is the page's first load; a filter applied on each keystroke would raise the
  // count.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/admin/logs"), 1);  // typing alone does nothing
  tap(QStringLiteral("logs-filter-apply"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("logs-empty")); }));
  const auto sent = nas_.server().requests("GET", "/api/v1/admin/logs");
  // The "&" right after the value proves that the trailing blanks are gone too: an untrimmed
  // filter would have encoded blanks on either side of nothing.here.
  EXPECT_NE(sent.back().target.find("action=nothing.here&"), std::string::npos);
  shots(QStringLiteral("logs-tab-audit-empty"));
}

TEST_F(LogsTabPageTest, TheAdminPanelsLogsTabShowsTheAuditLog) {
  signIn();
  seedAudit();
  load(kPanel, "import Larkspen.Admin");
  // The reload task runs on the virtual timers, so it finishes here without real waiting; the wait
  // after it then covers the tab bar catching up.
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  settle();
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("admin-tab-4")); }));
  // Before the tap the logs tab must not show, so finding log-3 later proves that the tap brought
  // it up.
  EXPECT_FALSE(shown(QStringLiteral("logs-tab")));
  tap(QStringLiteral("admin-tab-4"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("log-3")); }));
  EXPECT_TRUE(shown(QStringLiteral("logs-tab")));
  shots(QStringLiteral("admin-logs-tab"));
}

TEST_F(LogsTabPageTest, BugReportsViewShowsAFailedFirstLoadThenRowsAfterRetry) {
  signIn();
  seedReport({{"description", "The upload froze at 99%"},
              {"app_version", "1.0.6"},
              {"platform", "linux"},
              {"route", "/files"}},
             "open");
  seedReport({{"description", "Thumbnails are blank after waking the laptop from sleep, in every album"},
              {"app_version", "1.0.7"},
              {"platform", "windows"}},
             "closed");
  fk::Fault down;
  down.status = 409;
  down.body = R"({"code":"CONFLICT_BUSY","message":"The NAS is busy"})";
  // Set before the page loads, so that the first request for reports is the one that fails.
  nas_.server().setFault("GET", "/api/v1/admin/bugreports", down);
  load(kTab);
  // The page starts on the audit view; setting the property switches it without going through the
  // view's selector.
  item(QStringLiteral("page"))->setProperty("view", QStringLiteral("bugReports"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreports-error")); }));
  shots(QStringLiteral("logs-tab-bugreports-error"));
  // The fault goes before the tap, otherwise the retry would meet the same 409.
  nas_.server().clearFaults();
  tap(QStringLiteral("bugreports-retry"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreport-br-1")); }));
  EXPECT_TRUE(shown(QStringLiteral("bugreport-br-2")));
  shots(QStringLiteral("logs-tab-bugreports"));

  // An empty result under a filter: the empty state.
  logs().bugReports()->chooseFilter(QStringLiteral("acknowledged"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreports-empty")); }));
}

TEST_F(LogsTabPageTest, DetailShowsTheReportImagesAndBothLogButtons) {
  signIn();
  // The three parts take three paths on the page: the PNG is shown as an image, the 2048 bytes
  // without a content type get a download button, and the part named "logs" feeds the log
  // download. The signals mix a string, a number and a null, so the page has to accept each kind.
  seedReport(
      {{"description", "Crash when renaming a shared folder"},
       {"app_version", "1.0.6"},
       {"app_build", "7"},
       {"platform", "linux"},
       {"route", "/files/drive-a"},
       {"contact", "ana@example.test"},
       {"signals", {{"auth.role", "admin"}, {"app.build", 7}, {"net.connectivity", nullptr}}},
       {"breadcrumbs",
        Json::array({{{"ts", "2026-01-10T23:59:58Z"}, {"kind", "nav"}, {"area", "router"}, {"message", "/files"}}})}},
      "open",
      {{.name = "attachment0",
        .fileName = "shot.png",
        .contentType = "image/png",
        .headers = {},
        .content = png().toStdString()},
       {.name = "attachment1",
        .fileName = "trace.bin",
        .contentType = "",
        .headers = {},
        .content = std::string(2048, 'x')},
       {.name = "logs",
        .fileName = "logs.json.gz",
        .contentType = "application/gzip",
        .headers = {},
        .content = "gz"}});
  // Attached by id, so the report must already have been seeded as br-1. It is separate from the
  // report's own "logs" part, which is why the page has two log buttons.
  fk::setBugReportBackendLog(nas_, "br-1", "nas log");
  load(kDetail);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreport-attachment-1-download")); }));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreport-attachment-0-image")); }));
  EXPECT_TRUE(shown(QStringLiteral("bugreport-download-logs")));
  EXPECT_TRUE(shown(QStringLiteral("bugreport-download-backend-log")));
  EXPECT_TRUE(shown(QStringLiteral("bugreport-contact")));
  // Version 1.0.6 and build 7 join to "v1.0.6 (7)". The comparison stops after "by ", so it does
  // not depend on how the reporter is written.
  EXPECT_TRUE(item(QStringLiteral("bugreport-meta"))
                  ->property("text")
                  .toString()
                  .startsWith(QStringLiteral("linux • v1.0.6 (7) • /files/drive-a • by ")));
  shots(QStringLiteral("bugreport-detail"));

  // A status change goes to the NAS and the page shows the report as it now is.
  logs().bugReports()->changeStatus(QStringLiteral("br-1"), QStringLiteral("acknowledged"));
  ASSERT_TRUE(waitFor([this] {
    // Looked up on each poll, because the chip may be missing or replaced while the page takes in
    // the changed report.
    QQuickItem* chip = item(QStringLiteral("bugreport-status-chip"));
    return chip && chip->property("label").toString() == QStringLiteral("Acknowledged");
  }));
}

TEST_F(LogsTabPageTest, DetailErrorOffersRetry) {
  signIn();
  // Nothing is seeded yet, so the request for br-1 fails. The report added afterwards takes that
  // very id, and the retry then finds it without the page being opened again.
  load(kDetail);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreport-detail-error")); }));
  shots(QStringLiteral("bugreport-detail-error"));
  seedReport({{"description", "Now it exists"}}, "open");
  tap(QStringLiteral("bugreport-detail-retry"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("bugreport-detail")); }));
}

}  // namespace
}  // namespace lk
