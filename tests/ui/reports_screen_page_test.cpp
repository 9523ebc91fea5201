// The usage reports screen through LarkspenApp, against the fake NAS's reports, with
// screenshots in light and dark.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/network/connection_manager.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/reports_routes.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// These tests open the reports page on a signed-in LAN connection, tap tabs and range segments,
// and check both the page and the requests that reach the fake NAS. The fixture's constructor does
// the whole sign-in, so a test only prepares report bodies, calls load(), and then calls loaded()
// after an action that fetches again. The model's isLoading property is the signal that a fetch is
// over. What was asked for is read from the fake, through its recorded ranges and request counts.
constexpr char kBody[] = R"(
    ReportsScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";

class ReportsScreenPageTest : public ::testing::Test {
protected:
  // Runs once, ahead of the first test in the suite, and not for every test.
  static void SetUpTestSuite() { test::prepareStyledPageSuite(); }

  ReportsScreenPageTest() {
    fk::installReportsRoutes(nas_);
    // A fixed clock for the fake's reports keeps their time windows, and so the screenshots, from
    // depending on the day of the run.
    fk::reportsFake(nas_).now = std::chrono::system_clock::time_point(std::chrono::seconds(1772400000));
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    const auto user = nas_.addUser("admin@example.test", "Ana Lima", "admin");
    nas_.addUser("bo@example.test", "Bo Chen", "member");
    const auto pair = nas_.signIn(user.id);
    // The tokens are stored under the NAS's device id before the connection is configured with the
    // same id, so a session exists by the time requests start.
    test::runTaskVirtual(
        graph_->nasTokenStore()->save(QString::fromStdString(nas_.deviceId()), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)),
        *timers_, 300);
    ConnectionProfile profile;
    profile.deviceId = QString::fromStdString(nas_.deviceId());
    profile.deviceName = QStringLiteral("Larkspen NAS");
    profile.lan.ips = {QString::fromStdString(nas_.server().host())};
    profile.lan.port = nas_.port();
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    test::markSignedIn(*graph_);
  }
  ~ReportsScreenPageTest() override { test::drainEvents(); }

  // Events are handled first and the frame is drawn after them, so item lookups and screenshots
  // see their effects.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  // Looked up anew at each call through the page item, so it works only once load() has set root_.
  QObject* model() {
    return root_->findChild<QQuickItem*>(QStringLiteral("page"))->property("model").value<QObject*>();
  }
  void loaded() {
    // Each round settles and then looks at isLoading. The extra settle afterwards draws the
    // content that replaced the loading state.
    ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return !model()->property("isLoading").toBool(); }));
    settle();
  }
  void load() {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.Reports", kBody), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    loaded();
  }
  QQuickItem* item(const char* name) const {
    return test::visibleItemNamed(harness_.window(), QString::fromLatin1(name));
  }
  // A name with no visible item gives null, so an absent item and a hidden one both count as not
  // shown.
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Walks the ranges in a fixed order, so a test can compare the whole list: the activity tab
  // gives 7d, 30d, 90d, without 1y.
  QStringList segments() {
    QStringList out;
    for (const char* value : {"7d", "30d", "90d", "1y"})
      if (shown((std::string("segment-") + value).c_str())) out << QString::fromLatin1(value);
    return out;
  }
  QString selected() { return item("reports-range-picker")->property("selected").toString(); }
  void shots(const QString& name) {
    test::pageShots(harness_, root_, name, [this] { settle(); }, {QSize(1280, 800)});
  }
  // Stands for the number of full reloads, since a range change fetches the storage report once
  // together with the others.
  int storageReads() { return nas_.server().requestCount("GET", "/api/v1/admin/reports/storage"); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  test::KitHarness harness_;
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

TEST_F(ReportsScreenPageTest, EachTabWithItsData) {
  load();
  EXPECT_TRUE(shown("reports-storage-tab"));
  EXPECT_FALSE(shown("reports-loading"));
  EXPECT_TRUE(shown("reports-storage-earliest-notice")) << "20 days of history in a 30-day range";
  EXPECT_EQ(item("reports-storage-total")->property("text").toString().left(7), QStringLiteral("Total: "));
  EXPECT_EQ(segments(), (QStringList{"7d", "30d", "90d", "1y"}));
  EXPECT_EQ(selected(), QStringLiteral("30d"));
  shots(QStringLiteral("reports-storage"));

  tap("reports-tab-activity");
  EXPECT_TRUE(shown("reports-activity-tab"));
  EXPECT_TRUE(shown("reports-activity-export"));
  EXPECT_EQ(segments(), (QStringList{"7d", "30d", "90d"}));
  EXPECT_TRUE(shown("reports-user-0"));
  EXPECT_TRUE(shown("reports-user-1"));
  EXPECT_FALSE(shown("reports-no-users"));
  shots(QStringLiteral("reports-activity"));

  tap("reports-tab-system");
  EXPECT_TRUE(shown("reports-system-tab"));
  EXPECT_TRUE(item("reports-system-caption")->property("text").toString().endsWith(QStringLiteral("by 6 hours")));
  shots(QStringLiteral("reports-system"));
}

TEST_F(ReportsScreenPageTest, AYearOnTheActivityTabIsNinetyDays) {
  load();
  // One tap on the storage tab requests every report. The activity request is cut to 90d while
  // storage keeps 1y, as the last recorded ranges show.
  tap("segment-1y");
  loaded();
  EXPECT_EQ(fk::reportsFake(nas_).ranges["activity"].back(), "90d");
  EXPECT_EQ(fk::reportsFake(nas_).ranges["storage"].back(), "1y");
  tap("reports-tab-activity");
  EXPECT_EQ(selected(), QStringLiteral("90d"));
  shots(QStringLiteral("reports-activity-1y"));

  // "90 days" here is a change from "1y": all three again, whether the segment is
  // tapped or chosen from the keyboard.
  for (const bool keyboard : {false, true}) {
    SCOPED_TRACE(keyboard ? "keyboard" : "tap");
    if (keyboard) {
      tap("reports-tab-storage");
      tap("segment-1y");
      loaded();
      tap("reports-tab-activity");
      // The picker displays 90d on this tab while the model still holds 1y. That gap is what makes
      // choosing 90d a real change. The first pass left the model at 90d, so this pass had to set
      // 1y again.
      ASSERT_EQ(model()->property("selectedRange").toString(), QStringLiteral("1y"));
    }
    // Taken after the setup above, whose own reload would otherwise be counted.
    const int before = storageReads();
    if (keyboard) {
      // Space goes to the item with focus, so the segment must have it before the key is sent.
      item("segment-90d")->forceActiveFocus(Qt::TabFocusReason);
      settle();
      shots(QStringLiteral("reports-activity-1y-focused"));
      QTest::keyClick(harness_.window(), Qt::Key_Space);
      settle();
    } else {
      tap("segment-90d");
    }
    loaded();
    EXPECT_EQ(storageReads(), before + 1);
    EXPECT_EQ(model()->property("selectedRange").toString(), QStringLiteral("90d"));
  }
  // The selected one again does nothing.
  const int before = storageReads();
  tap("segment-90d");
  // Checked straight after the tap without loaded(), which would wait a started load out and hide
  // it.
  EXPECT_FALSE(model()->property("isLoading").toBool());
  EXPECT_EQ(storageReads(), before);
}

TEST_F(ReportsScreenPageTest, AnEmptyTabAndTheErrorPanel) {
  // Has to be set before load(), which fetches the storage report. With no points there is no
  // earliest day to announce, so the notice stays hidden as well.
  fk::setReportBody(nas_, "storage", R"({"Since":"2026-03-01T00:00:00Z","Points":[]})");
  load();
  EXPECT_TRUE(shown("reports-storage-empty"));
  EXPECT_FALSE(shown("reports-storage-earliest-notice"));
  shots(QStringLiteral("reports-storage-empty"));

  // Only the system report fails, though the storage tab is open: one failed report replaces the
  // tab's content with the error panel. Setting the fault after load() lets the first fetch
  // succeed.
  nas_.server().setFault(
      "GET", "/api/v1/admin/reports/system",
      fk::Fault{.status = 503, .body = R"({"error_code":"UNAVAILABLE","message":"Reports are warming up"})"});
  tap("segment-7d");
  loaded();
  EXPECT_TRUE(shown("reports-error"));
  EXPECT_FALSE(shown("reports-storage-tab"));
  // The picker stays available beside the error, so another range can still be chosen.
  EXPECT_TRUE(shown("reports-range-picker"));
  shots(QStringLiteral("reports-error"));

  // Cleared before the retry, which then succeeds and brings back the tab that was open.
  nas_.server().clearFaults();
  tap("reports-retry");
  loaded();
  EXPECT_FALSE(shown("reports-error"));
  EXPECT_TRUE(shown("reports-storage-tab"));
}

}  // namespace
}  // namespace lk
