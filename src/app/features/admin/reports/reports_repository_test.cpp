// The repository against the fake NAS over loopback: the requests it sends, the CSV
// bytes as they came (read back by Python's csv module), and how failures surface.

#include "features/admin/reports/reports_repository.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "core/api/api_exception.h"
#include "core/http/http_interceptor.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/reports_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Keeps the last request as it left the interceptors.
class Recorder final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    // A copy, since the request is only lent for the call and the tests look at it after the
    // exchange has ended.
    last = request;
    co_return InterceptorAction::next();
  }
  HttpRequest last;
};

// Sets up a signed-in administrator on a fake NAS with a client that runs on virtual time. The
// tests make a task through repo(), drive it to its end with run() and then look at the request
// from either side: the recorder for client settings, the fake's server for the target on the
// wire.
class ReportsRepositoryTest : public ::testing::Test {
protected:
  ReportsRepositoryTest() {
    fk::installReportsRoutes(nas);
    // A fixed time for the fake's reports in place of the running clock.
    fk::reportsFake(nas).now = std::chrono::system_clock::time_point(std::chrono::seconds(1772400000));
    const auto user = nas.addUser("admin@example.test", "Ana Lima", "admin");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    client->addInterceptor(recorder);
  }
  // Closed here while the timers and the fake NAS still exist; the members are destroyed only
  // after this body.
  ~ReportsRepositoryTest() override { client->close(); }

  template <typename T>
  T run(QCoro::Task<T> task) {
    // Runs the task to completion on the virtual timers and returns its value or lets its
    // exception out, so the tests can use plain try and EXPECT_THROW.
    return test::runTaskVirtual(std::move(task), timers);
  }
  std::string lastTarget() { return nas.server().requests().back().target; }

  // Declared before the client that uses it and therefore destroyed after it.
  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // Starts without a client, because the client is made only in the constructor's body; repo()
  // puts in the real one.
  ReportsRepository repository{nullptr};
  ReportsRepository& repo() { return repository = ReportsRepository(client), repository; }
};

TEST_F(ReportsRepositoryTest, TheReportsGoWithTheRangeAsGiven) {
  const StorageTrendReport storage = run(repo().getStorageReport(QStringLiteral("7d")));
  EXPECT_EQ(lastTarget(), "/api/v1/admin/reports/storage?range=7d");
  // Three points for each of the seven days asked for, 21 in total.
  EXPECT_EQ(storage.points.size(), 7 * 3);
  const ActivityReport activity = run(repo().getActivityReport(QStringLiteral("90d")));
  EXPECT_EQ(lastTarget(), "/api/v1/admin/reports/activity?range=90d");
  EXPECT_EQ(activity.dailyCounts.size(), 20);
  EXPECT_EQ(activity.topUsers.size(), 1);
  const SystemTrendReport system = run(repo().getSystemReport(QStringLiteral("1y")));
  EXPECT_EQ(lastTarget(), "/api/v1/admin/reports/system?range=1y");
  EXPECT_EQ(system.bucket, QStringLiteral("day"));
  // Passed through unchanged, also what the NAS refuses.
  try {
    // The space and the ampersand must be encoded. Otherwise x=1 would arrive as a second
    // parameter, and the fake would not record the text as one range, which is checked below.
    run(repo().getSystemReport(QStringLiteral("2 weeks&x=1")));
    ADD_FAILURE() << "no exception";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("VALIDATION_FAILED"));
  }
  EXPECT_EQ(fk::reportsFake(nas).ranges["system"].back(), "2 weeks&x=1");
}

TEST_F(ReportsRepositoryTest, TheCsvIsTheBodyAsItCameWithTheDownloadLimits) {
  // A name that needs quoting in CSV.
  fk::setReportBody(nas, "activity", R"({"Since":"2026-03-01T00:00:00Z",
      "TopUsers":[{"UserID":"u1","DisplayName":"Lima, Ana \"AL\"","Count":7}],
      "DailyCounts":[{"Date":"2026-03-02T00:00:00Z","Uploads":3,"Downloads":1,"Deletes":0,"Total":4}]})");
  const QByteArray bytes = run(repo().downloadActivityCsv(QStringLiteral("90d")));
  // Checks the order as well: the range first, then the format.
  EXPECT_EQ(lastTarget(), "/api/v1/admin/reports/activity?range=90d&format=csv");
  ASSERT_EQ(recorder->last.query.size(), 2);
  EXPECT_EQ(recorder->last.query[0], (QPair<QString, QString>{"range", "90d"}));
  EXPECT_EQ(recorder->last.query[1], (QPair<QString, QString>{"format", "csv"}));
  // These settings do not show in the target, so they are read from the recorded request: raw
  // bytes, 60 seconds to receive and 15 seconds to connect, the latter carried in extra.
  EXPECT_EQ(recorder->last.responseType, ResponseType::bytes);
  EXPECT_EQ(recorder->last.receiveTimeoutMs, 60000);
  EXPECT_EQ(recorder->last.extra.value(QStringLiteral("lk.connectTimeout")).toLongLong(), 15000);

  // The expected text is built from the fake's own report body, and the comparison is byte for
  // byte, so a changed line end or quote would fail.
  const std::string expected =
      fk::csvText(fk::reportCsvRows("activity", nlohmann::ordered_json::parse(fk::reportBody(nas, "activity", "90d"))));
  EXPECT_EQ(bytes.toStdString(), expected);

  // Python's csv module reads it back into the fake's rows.
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("activity-90d.csv")));
  // Opened without the Text flag, so Qt writes the bytes with no line-end translation. The script
  // opens the file with newline='' for the same reason.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))))"),
                file.fileName()});
  // Bounds the wait to 20 seconds, so a hanging interpreter fails the test.
  ASSERT_TRUE(python.waitForFinished(20000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  const fk::CsvRows fakeRows =
      fk::reportCsvRows("activity", nlohmann::ordered_json::parse(fk::reportBody(nas, "activity", "90d")));
  // An assertion, not an expectation, because the loop below indexes rows by the fake's count.
  ASSERT_EQ(rows.size(), static_cast<qsizetype>(fakeRows.size()));
  for (size_t i = 0; i < fakeRows.size(); ++i) {
    QStringList want;
    for (const std::string& f : fakeRows[i]) want << QString::fromStdString(f);
    QStringList got;
    // The csv module yields text for each field, numbers included, which is why both sides are
    // compared as strings.
    for (const QJsonValue& f : rows[static_cast<qsizetype>(i)].toArray()) got << f.toString();
    EXPECT_EQ(got, want) << "row " << i;
  }
  // The comma and the inner quotes must come back inside one field, the second of the last row.
  EXPECT_TRUE(rows.last().toArray().at(1).toString() == QStringLiteral("Lima, Ana \"AL\""));

  run(repo().downloadStorageCsv(QStringLiteral("1y")));
  EXPECT_EQ(lastTarget(), "/api/v1/admin/reports/storage?range=1y&format=csv");
  run(repo().downloadSystemCsv(QStringLiteral("7d")));
  EXPECT_EQ(lastTarget(), "/api/v1/admin/reports/system?range=7d&format=csv");
}

// Goes through the layers where a call can fail: the HTTP status, the shape of the body, the
// reader and the missing client. The empty CSV body stands first as the case that is no failure.
TEST_F(ReportsRepositoryTest, FailuresSurfaceAsTheirKind) {
  // An empty CSV body is no bytes.
  nas.server().setFault("GET", "/api/v1/admin/reports/system",
                        fk::Fault{.status = 200, .body = "", .contentType = "text/csv"});
  EXPECT_TRUE(run(repo().downloadSystemCsv(QStringLiteral("30d"))).isEmpty());
  nas.server().clearFaults();

  // The fault is tied to the path, which the JSON and the CSV form share, so it serves both calls
  // below.
  nas.server().setFault("GET", "/api/v1/admin/reports/storage",
                        fk::Fault{.status = 403, .body = R"({"error_code":"AUTH_FORBIDDEN","message":"Admins only"})"});
  try {
    run(repo().getStorageReport(QStringLiteral("30d")));
    ADD_FAILURE() << "no exception";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Admins only"));
  }
  // A refused download must throw, or the error's JSON would be saved as if it were the CSV.
  EXPECT_THROW(run(repo().downloadStorageCsv(QStringLiteral("30d"))), ApiException);
  nas.server().clearFaults();

  // Valid JSON, but an array where an object is needed.
  fk::setReportBody(nas, "system", R"([1,2])");
  EXPECT_THROW(run(repo().getSystemReport(QStringLiteral("30d"))), JsonFormatError);
  // This time an object, so the missing Since is what makes it fail.
  fk::setReportBody(nas, "system", R"({"Bucket":"hour"})");
  EXPECT_THROW(run(repo().getSystemReport(QStringLiteral("30d"))), JsonFormatError);

  // Making a repository without a client is allowed; only the call fails.
  ReportsRepository none(nullptr);
  try {
    run(none.getActivityReport(QStringLiteral("30d")));
    ADD_FAILURE() << "no exception";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  }
}

TEST(ReportsRepositoryProviderTest, ANewClientGivesANewRepository) {
  test::VirtualTimerSource timers;
  std::shared_ptr<HttpClient> current = HttpClient::create(HttpClientOptions{QUrl("http://127.0.0.1:1")}, timers);
  // Captures the variable by reference, so assigning to current below changes what the provider
  // sees at its next call.
  ReportsRepositoryProvider provider([&current] { return current; });
  const std::shared_ptr<ReportsRepository> first = provider();
  // With the client unchanged, the same object comes back, not merely an equal one.
  EXPECT_EQ(provider(), first);
  EXPECT_EQ(first->client(), current);
  std::shared_ptr<HttpClient> old = current;
  current = HttpClient::create(HttpClientOptions{QUrl("http://127.0.0.2:1")}, timers);
  const std::shared_ptr<ReportsRepository> second = provider();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->client(), current);
  // Losing the client also replaces the repository, with one that holds none.
  current = nullptr;
  EXPECT_EQ(provider()->client(), nullptr);
  // Both clients are closed by hand; current is null by now, so the second is reached through its
  // repository.
  old->close();
  second->client()->close();
}

}  // namespace
}  // namespace lk
