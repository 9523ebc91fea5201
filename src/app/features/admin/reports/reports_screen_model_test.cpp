// The reports screen's state against the fake NAS on virtual time: ranges, reloads,
// the newest load winning, errors and exports.

#include "features/admin/reports/reports_screen_model.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <memory>

#include "fakes/fake_nas.h"
#include "fakes/reports_routes.h"
#include "features/admin/reports/reports_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Holds and request counts are looked up by method and path, so the tests that stall the storage
// answer share this one spelling.
constexpr const char* kStorage = "/api/v1/admin/reports/storage";

// Ends without suspending, so an export goes straight on after its save. The recording is done by
// the plain lambda that returns this task.
QCoro::Task<void> savedNowhere() { co_return; }

// Lets answers in flight arrive (real loopback time; nothing here waits on timers).
void letAnswersArrive() {
  // The condition is never true, so the wait runs to its limit of 500 instead of ending early.
  test::waitUntil([] { return false; }, 500);
}

// Runs a real model over loopback HTTP against the fake NAS; its save and notice callbacks only
// record what they are given.
class ReportsScreenModelTest : public ::testing::Test {
protected:
  ReportsScreenModelTest() {
    fk::installReportsRoutes(nas);
    // The fake counts its ranges back from this fixed time, which makes the Since of a reply
    // predictable for sinceFor.
    fk::reportsFake(nas).now = now;
    const auto user = nas.addUser("admin@example.test", "Ana Lima", "admin");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
  }
  ~ReportsScreenModelTest() override {
    // The model goes first, which ends its coroutines while the client and the recording lists
    // they use still exist.
    model.reset();
    test::drainEvents();
    client->close();
  }

  ReportsScreenModel& make() {
    ReportsScreenDeps deps;
    // Captured by value, so the callback shares ownership of the client; each call wraps that same
    // client in a new repository.
    std::shared_ptr<HttpClient> c = client;
    deps.repository = [c] { return std::make_shared<ReportsRepository>(c); };
    deps.saveBytes = [this](TaskScope::Life, QByteArray bytes, QString name) {
      saved.append({name, bytes});
      return savedNowhere();
    };
    deps.showNotice = [this](QString text, int ms) {
      notices.append(text + QStringLiteral(" ") + QString::number(ms));
    };
    // A second call builds the new model before the assignment destroys the earlier one, so
    // references from an earlier make() dangle afterwards.
    model = std::make_unique<ReportsScreenModel>(std::move(deps));
    return *model;
  }
  void settle() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(test::waitUntil([this] { return !model->isLoading(); }));
  }
  std::vector<std::string> ranges(const char* kind) { return fk::reportsFake(nas).ranges[kind]; }
  static QStringList values(const QVariantList& options) {
    QStringList out;
    for (const QVariant& o : options) out << o.toMap().value(QStringLiteral("value")).toString();
    return out;
  }
  // The start of a range of that many 24-hour days before `now`: 7 days give 1772400000 - 604800 =
  // 1771795200 seconds, held as microseconds.
  CardTime sinceFor(int days) {
    return CardTime::fromMicros(
        std::chrono::duration_cast<std::chrono::microseconds>((now - std::chrono::hours(24 * days)).time_since_epoch())
            .count());
  }

  const std::chrono::system_clock::time_point now{std::chrono::seconds(1772400000)};
  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<ReportsScreenModel> model;
  QList<QPair<QString, QByteArray>> saved;
  QStringList notices;
};

TEST_F(ReportsScreenModelTest, RangesOfTheTabsAndThePicker) {
  ReportsScreenModel& m = make();
  EXPECT_TRUE(m.isLoading());
  settle();
  EXPECT_EQ(m.selectedRange(), QStringLiteral("30d"));
  EXPECT_EQ(ranges("storage"), (std::vector<std::string>{"30d"}));
  EXPECT_EQ(values(m.pickerOptions()), (QStringList{"7d", "30d", "90d", "1y"}));

  m.selectRange(QStringLiteral("1y"));
  // Loading is set before selectRange returns; otherwise settle() would pass at once on the
  // finished earlier load.
  EXPECT_TRUE(m.isLoading()) << "back to the placeholder";
  settle();
  EXPECT_EQ(ranges("storage").back(), "1y");
  EXPECT_EQ(ranges("system").back(), "1y");
  EXPECT_EQ(ranges("activity").back(), "90d");
  EXPECT_EQ(m.pickerSelected(), QStringLiteral("1y"));
  m.setTabIndex(1);
  EXPECT_EQ(values(m.pickerOptions()), (QStringList{"7d", "30d", "90d"}));
  // On tab 1 the picker shows the mapped range, while the selected range itself is still "1y".
  EXPECT_EQ(m.pickerSelected(), QStringLiteral("90d"));

  // "90 days" on the Activity tab with "1y" selected: a real change, all three again.
  m.selectRange(QStringLiteral("90d"));
  settle();
  // The comparison is with the selected "1y", not with the "90d" the picker already showed, so
  // this counts as a change.
  EXPECT_EQ(m.selectedRange(), QStringLiteral("90d"));
  EXPECT_EQ(ranges("storage").size(), 3u);
  EXPECT_EQ(ranges("activity").size(), 3u);
  EXPECT_EQ(ranges("system").back(), "90d");

  // The same range does nothing.
  m.selectRange(QStringLiteral("90d"));
  // Checked before events run: a reload would already have set the loading state here.
  EXPECT_FALSE(m.isLoading());
  test::drainEvents();
  EXPECT_EQ(ranges("storage").size(), 3u);
}

TEST_F(ReportsScreenModelTest, OnlyTheNewestLoadIsShown) {
  nas.server().setFault("GET", kStorage, fk::Fault{.hold = true});
  ReportsScreenModel& m = make();
  // The first request must have reached the server while the hold is set; cleared sooner, it could
  // be answered normally.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kStorage) == 1; }));
  nas.server().clearFaults();
  m.selectRange(QStringLiteral("7d"));
  settle();
  ASSERT_TRUE(m.storage());
  // Since tells the two loads apart: 7 days back for the newest, 30 for the one still held.
  EXPECT_EQ(m.storage()->since, sinceFor(7));
  // The slow first answer (30 days) comes last and is dropped.
  nas.server().release("GET", kStorage);
  letAnswersArrive();
  // Both requests were counted, and dropping the late answer did not cause a third.
  EXPECT_EQ(nas.server().requestCount("GET", kStorage), 2);
  EXPECT_EQ(m.storage()->since, sinceFor(7));
  EXPECT_FALSE(m.isLoading());
}

TEST_F(ReportsScreenModelTest, ErrorsHideTheEarlierReports) {
  ReportsScreenModel& m = make();
  settle();
  ASSERT_FALSE(m.storageEmpty());
  // One failing report of the three is enough to put the whole load in error.
  nas.server().setFault(
      "GET", "/api/v1/admin/reports/activity",
      fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"Report store offline"})"});
  m.reload();
  settle();
  EXPECT_TRUE(m.hasError());
  EXPECT_EQ(m.errorText(), QStringLiteral("Report store offline"));
  nas.server().clearFaults();

  fk::setReportBody(nas, "system", R"({"Points":[]})");  // no Since: unreadable
  m.reload();
  settle();
  EXPECT_EQ(m.errorText(), QStringLiteral("Could not load usage reports."));

  fk::setReportBody(nas, "system", R"({"Since":"2026-03-01T00:00:00Z"})");
  m.reload();
  settle();
  EXPECT_FALSE(m.hasError());
  // A body with Since but no Points is an empty report, not a failed load.
  EXPECT_TRUE(m.systemEmpty());
  EXPECT_EQ(m.systemCaption(), QStringLiteral("CPU temp (°C) and memory used (%), bucketed by "));
}

TEST_F(ReportsScreenModelTest, TheNoticeAtSixHours) {
  // The limit is exclusive: a point exactly six hours after Since gives no notice, one second more
  // does.
  const struct {
    const char* takenAt;
    bool notice;
  } cases[] = {{"2026-03-01T06:00:00Z", false}, {"2026-03-01T06:00:01Z", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.takenAt);
    // Set before make(), because creating the model starts its first load.
    fk::setReportBody(nas, "storage",
                      std::string(R"({"Since":"2026-03-01T00:00:00Z","Points":[{"TakenAt":")") + c.takenAt +
                          R"(","ScopeLabel":"Photos","TotalBytes":1}],"TotalBytes":1536,"TotalFileCount":3})");
    ReportsScreenModel& m = make();
    settle();
    EXPECT_EQ(!m.storageNotice().isEmpty(), c.notice) << m.storageNotice().toStdString();
    // The total is the reply's own TotalBytes, not the sum of its points (1 byte here): 1536 /
    // 1024 = 1.5 KB.
    EXPECT_EQ(m.storageTotalLine(), QStringLiteral("Total: 1.5 KB across 3 files"));
  }
}

TEST_F(ReportsScreenModelTest, ExportsTheKindsRange) {
  ReportsScreenModel& m = make();
  settle();
  m.selectRange(QStringLiteral("1y"));
  settle();
  // Both exports run at once and may finish in either order, hence the sorting of the names and
  // the lookup by name below.
  m.exportCsv(QStringLiteral("activity"));
  m.exportCsv(QStringLiteral("storage"));
  ASSERT_TRUE(test::waitUntil([&] { return saved.size() == 2; }));
  QStringList names;
  for (const auto& [name, bytes] : saved) names << name;
  names.sort();
  EXPECT_EQ(names, (QStringList{"activity-90d.csv", "storage-1y.csv"}));
  for (const auto& [name, bytes] : saved) {
    if (name != QStringLiteral("activity-90d.csv")) continue;
    // The expected text is built from the fake's own 90-day report, so the content is checked as
    // well as the file name.
    const std::string body = fk::csvText(
        fk::reportCsvRows("activity", nlohmann::ordered_json::parse(fk::reportBody(nas, "activity", "90d"))));
    EXPECT_EQ(bytes.toStdString(), body);
  }

  nas.server().setFault("GET", "/api/v1/admin/reports/system", fk::Fault{.status = 502, .body = "{}"});
  m.exportCsv(QStringLiteral("system"));
  ASSERT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }));
  // One notice, made of kExportFailed and kNoticeMs as the fixture joins them.
  EXPECT_EQ(notices, QStringList{QStringLiteral("Could not export report 4000")});
  EXPECT_EQ(saved.size(), 2);
}

TEST_F(ReportsScreenModelTest, AnswersAfterTheScreenWentAreDropped) {
  nas.server().setFault("GET", kStorage, fk::Fault{.hold = true});
  make();
  // The load has to be waiting for its answer when the model goes, or the case would not be
  // exercised.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kStorage) == 1; }));
  model.reset();
  nas.server().release("GET", kStorage);
  letAnswersArrive();  // nothing touches the gone model
  // Getting here is the check: a late answer that used the destroyed model could crash the run.
  SUCCEED();
}

}  // namespace
}  // namespace lk
