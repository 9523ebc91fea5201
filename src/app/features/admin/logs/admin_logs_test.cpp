// The Logs tab's data: the bug-report readers, the repository's report calls on the
// wire, the two paged lists against held answers at the fake NAS, the status change,
// the NAS switch, the detail's lines and the downloads into "Save a copy…".

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/bugreport_admin_routes.h"
#include "fakes/bugreport_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/admin/logs/admin_logs_module.h"
#include "features/settings/settings_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using Json = nlohmann::ordered_json;

// Text that does not parse, or parses to something other than an object, gives an empty object
// without a complaint. A typo in a case's JSON would therefore be read as "{}".
QJsonObject objectOf(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Handed to the readers and the line builders as the current time, so defaults and relative ages
// compare exactly, whatever the real date.
const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// ---- readers

TEST(BugReportReaders, TableOfAnswers) {
  // A row with fails set passes nullptr for check. The loop must look at fails first, since
  // calling an empty std::function throws.
  struct Case {
    const char* name;
    const char* json;
    bool fails;
    std::function<void(const BugReportDetail&)> check;
  };
  // The rows draw the line between lenient and strict reading: an absent key, an unknown status or
  // an unparsable time takes a default, while a wrong JSON type under a text or boolean field
  // throws and loses the whole report.
  const std::vector<Case> cases = {
      {"missing keys take defaults", "{}", false,
       [](const BugReportDetail& r) {
         EXPECT_EQ(r.id, QString());
         // The missing created_at takes the time handed to the reader, not the system clock.
         EXPECT_EQ(r.createdAt, kNow);
         EXPECT_EQ(r.status, BugReportStatus::open);
         EXPECT_FALSE(r.userId);
         EXPECT_FALSE(r.contact);
         EXPECT_TRUE(r.signals_.isEmpty());
         EXPECT_FALSE(r.hasLogs);
       }},
      {"unknown status reads as open", R"({"status":"triaged"})", false,
       [](const BugReportDetail& r) { EXPECT_EQ(r.status, BugReportStatus::open); }},
      {"closed", R"({"status":"closed"})", false,
       [](const BugReportDetail& r) { EXPECT_EQ(r.status, BugReportStatus::closed); }},
      {"zone reads as UTC", R"({"created_at":"2026-03-01T10:00:00Z"})", false,
       [](const BugReportDetail& r) {
         // The trailing Z makes 10:00 a UTC time. The next case has the same digits without a zone
         // and expects 10:00 in the machine's own zone.
         EXPECT_EQ(r.createdAt.toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
       }},
      {"no zone reads as local", R"({"created_at":"2026-03-01T10:00:00"})", false,
       [](const BugReportDetail& r) { EXPECT_EQ(r.createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0))); }},
      {"unparsable time is now", R"({"created_at":"yesterday"})", false,
       [](const BugReportDetail& r) { EXPECT_EQ(r.createdAt, kNow); }},
      {"signal values as text", R"({"signals":{"net.connectivity":null,"offline.queueDepth":3,"x":true,"r":1.5}})",
       false,
       [](const BugReportDetail& r) {
         // "r" stands before "x" although the JSON has them the other way round, because
         // QJsonObject keeps its keys sorted. Null becomes empty text, and 3 and 1.5 keep their
         // shortest form.
         const QList<QPair<QString, QString>> expected = {
             {"net.connectivity", ""}, {"offline.queueDepth", "3"}, {"r", "1.5"}, {"x", "true"}};
         EXPECT_EQ(r.signals_, expected);
       }},
      {"signals that are no object are none", R"({"signals":[1,2]})", false,
       [](const BugReportDetail& r) { EXPECT_TRUE(r.signals_.isEmpty()); }},
      {"attachments skip non-objects, truncate numbers",
       R"({"attachments":[{"ordinal":1.0,"size_bytes":2048.7,"kind":"screenshot","mime":"image/png"},"bare"]})", false,
       [](const BugReportDetail& r) {
         // The bare string in the list is dropped, so one of two elements remains. ASSERT stops
         // here, because the next lines index into the list.
         ASSERT_EQ(r.attachments.size(), 1);
         EXPECT_EQ(r.attachments[0].ordinal, 1);
         // The fraction is cut, not rounded: 2048.7 would round to 2049.
         EXPECT_EQ(r.attachments[0].sizeBytes, 2048);
       }},
      {"breadcrumbs that are no list are none", R"({"breadcrumbs":"x"})", false,
       [](const BugReportDetail& r) { EXPECT_TRUE(r.breadcrumbs.isEmpty()); }},
      {"firebase_doc_id as text is accepted", R"({"firebase_doc_id":"abc","contact":"a@b.c"})", false,
       [](const BugReportDetail& r) { EXPECT_EQ(r.contact, QStringLiteral("a@b.c")); }},
      {"number under description fails", R"({"description":5})", true, nullptr},
      {"text under has_logs fails", R"({"has_logs":"yes"})", true, nullptr},
      {"firebase_doc_id as number fails", R"({"firebase_doc_id":7})", true, nullptr},
      {"attachment mime as number fails", R"({"attachments":[{"mime":3}]})", true, nullptr},
      {"crumb area as number fails", R"({"breadcrumbs":[{"area":3}]})", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_THROW(BugReportDetail::fromJson(objectOf(c.json), kNow), JsonFormatError);
    } else {
      c.check(BugReportDetail::fromJson(objectOf(c.json), kNow));
    }
  }
}

// A page is stricter than the attachments of a report: one element that is no object fails the
// whole page instead of being skipped. An empty next_cursor counts as no cursor, which is what
// ends the paging.
TEST(BugReportReaders, Pages) {
  struct Case {
    const char* name;
    const char* json;
    bool fails;
    int rows;
    std::optional<QString> cursor;
  };
  const std::vector<Case> cases = {
      {"empty list and empty cursor", R"({"reports":[],"next_cursor":""})", false, 0, std::nullopt},
      {"no reports key", R"({})", false, 0, std::nullopt},
      {"a cursor", R"({"reports":[{"id":"a"}],"next_cursor":"c2"})", false, 1, QStringLiteral("c2")},
      {"an element that is no object fails", R"({"reports":[{"id":"a"},"b"]})", true, 0, std::nullopt},
      {"a summary of the wrong type fails", R"({"reports":[{"user_id":4}]})", true, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_THROW(BugReportPage::fromJson(objectOf(c.json), kNow), JsonFormatError);
      continue;
    }
    const BugReportPage page = BugReportPage::fromJson(objectOf(c.json), kNow);
    // The row without a "reports" key passes here with 0 rows, so an absent list is not an error.
    EXPECT_EQ(page.reports.size(), c.rows);
    EXPECT_EQ(page.nextCursor, c.cursor);
  }
}

// ---- lines

TEST(AdminLogLines, AuditAndReportLines) {
  // With neither user nor target set, the line falls back to "system" and still ends with the
  // address. The second entry has a user and no address, so it ends with "by u1".
  AuditLogEntry system;
  system.ipAddress = QStringLiteral("10.0.0.5");
  EXPECT_EQ(auditLine(system), QStringLiteral("system • 10.0.0.5"));
  AuditLogEntry share;
  share.targetType = QStringLiteral("share");
  share.targetId = QStringLiteral("42");
  share.userId = QStringLiteral("u1");
  EXPECT_EQ(auditLine(share), QStringLiteral("share:42 • by u1"));

  BugReportDetail report;
  report.platform = QStringLiteral("linux");
  report.appVersion = QStringLiteral("1.0.6");
  // 90 minutes must show as "1h ago": whole hours are counted and the remaining 30 minutes
  // dropped.
  report.createdAt = kNow.addSecs(-90 * 60);
  report.appBuild = QStringLiteral("7");
  EXPECT_EQ(bugReportMetaLine(report, kNow), QStringLiteral("linux • v1.0.6 (7) • 1h ago"));
  // Clearing the build removes the whole bracket, not just the number inside it. Route and user
  // then go between the version and the age.
  report.appBuild.clear();
  report.route = QStringLiteral("/files");
  report.userId = QStringLiteral("u1");
  EXPECT_EQ(bugReportMetaLine(report, kNow), QStringLiteral("linux • v1.0.6 • /files • by u1 • 1h ago"));

  // The list row has a shorter line than the detail: platform and version, without an age.
  BugReportSummary row;
  row.platform = QStringLiteral("linux");
  row.appVersion = QStringLiteral("2.0");
  EXPECT_EQ(bugReportRowLine(row), QStringLiteral("linux • v2.0"));
}

TEST(AdminLogLines, RelativeTimesAndClock) {
  // Empty dependencies are enough here, since no repository is needed to label a time.
  LogsController logs({});
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    qint64 secondsAgo;
    const char* label;
  };
  // Both sides of each step are covered: 59 seconds is still "just now", 23 h 59 min is still
  // hours, and 24 h is the first day. The negative row lies ten minutes in the future, as a NAS
  // with a fast clock would send, and must not give a negative age.
  for (const Case& c : std::vector<Case>{{90 * 60, "1h ago"},
                                         {24 * 3600, "1d ago"},
                                         {30, "just now"},
                                         {-600, "just now"},
                                         {59, "just now"},
                                         {61 * 60, "1h ago"},
                                         {23 * 3600 + 59 * 60, "23h ago"}}) {
    SCOPED_TRACE(c.label);
    // The call passes only the stamp, so the controller reads the clock itself, a moment after now
    // was taken. The age can grow by that moment but not shrink, so the 24 h row does not slip
    // back to "23h ago".
    EXPECT_EQ(logs.relativeLabel(now.addSecs(-c.secondsAgo)), QString::fromLatin1(c.label));
  }
  const QDateTime stamp = QDateTime(QDate(2026, 1, 10), QTime(23, 59, 58), Qt::UTC);
  // The expected text is converted to local time as well, so the check holds in any time zone. The
  // next line starts from a local time and can therefore name its digits.
  EXPECT_EQ(bugReportClock(stamp), stamp.toLocalTime().time().toString(QStringLiteral("HH:mm:ss")));
  EXPECT_EQ(bugReportClock(QDateTime(QDate(2026, 1, 1), QTime(9, 5, 31))), QStringLiteral("09:05:31"));
}

TEST(AdminLogLines, SignalsSortedByKeyCodeUnits) {
  BugReportDetail report;
  // Given out of order, with one capital. In code units "Z" (0x5A) comes before "a" (0x61), so
  // "Zed" must lead; an order that ignores case would put it last.
  report.signals_ = {{"auth.role", "admin"}, {"app.platform", "linux"}, {"Zed", "1"}, {"app.build", "7"}};
  QStringList keys;
  for (const QVariant& row : bugReportDetailForQml(report, kNow).value(QStringLiteral("signals")).toList())
    keys.append(row.toMap().value(QStringLiteral("key")).toString());
  EXPECT_EQ(keys, (QStringList{"Zed", "app.build", "app.platform", "auth.role"}));
}

// ---- against the fake NAS

QByteArray gzip(const QByteArray& bytes) {
  z_stream stream{};
  // Window bits 31 are 15, the largest window, plus 16, which asks zlib for a gzip header and
  // trailer. With plain 15 the result would be a zlib stream, which the gzip program refuses.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can reach, so one deflate call with Z_FINISH
  // completes the stream and no loop is needed.
  QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 32, '\0');
  // The cast is there because next_in may be declared without const; deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer was sized for the worst case. Cutting it to total_out removes the zero bytes that
  // would otherwise trail the gzip data.
  out.resize(int(stream.total_out));
  deflateEnd(&stream);
  return out;
}

// A real picture of 8 by 6 pixels, so the bytes pass a full decode and not just a look at the
// header.
QByteArray png() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data();
}

// The query of a request as sent, in its order.
std::string queryOf(const fk::HttpRequest& request) {
  // A target without "?" gives an empty query. The order of the parameters is kept, so the tests
  // compare the exact text.
  const size_t mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

// Each test gets its own fake NAS, signed in as an administrator, and builds the module through
// make(). The module's callbacks read client, activeNas and saveInto from the fixture when called,
// so a test can switch the NAS or cancel the save dialog while the module runs.
class AdminLogsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The routes and the user must exist before signIn, whose token the client then carries.
    fk::installSettingsRoutes(nas);
    fk::installBugReportAdminRoutes(nas);
    admin = nas.addUser("owner@example.test", "Owner", "admin").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(admin).accessToken, timers);
    // The repository asks for the client through a callback. Assigning another client redirects a
    // repository that already exists, and with it the controllers that use it.
    repository = std::make_shared<SettingsRepository>([this] { return client; });
  }
  void TearDown() override {
    // The module goes first, so its controllers and their running loads end while the client is
    // still open.
    module.reset();
    client->close();
  }

  AdminLogsModule& make() {
    // Another call replaces the module, so references and controllers taken from the earlier one
    // are no longer valid.
    module = std::make_unique<AdminLogsModule>(
        AdminLogsDeps{.timers = &timers,
                      .notices = &notices,
                      .repository = [this] { return repository; },
                      .activeNasId = [this] { return activeNas; },
                      .saveCopy = [this](QString name) { return pick(std::move(name)); },
                      .safeName =
                          [](const QString& id) {
                            // Letters, digits, dot, underscore and hyphen stay and the rest
                            // becomes "_", so "../x" turns into ".._x" and can no longer name a
                            // parent folder.
                            QString out = id;
                            for (QChar& c : out)
                              if (!(c.isLetterOrNumber() || c == '.' || c == '_' || c == '-')) c = '_';
                            return out;
                          },
                      .log = [this](const LogEntry& entry) { lines.push_back(entry); }});
    return *module;
  }

  QCoro::Task<std::optional<QString>> pick(QString name) {
    // Recorded before the cancel check, so a name proposed to a user who cancels is seen too.
    proposed.append(name);
    if (!saveInto) co_return std::nullopt;
    co_return saveInto->filePath(name);
  }

  // A report as the NAS keeps it after an upload.
  std::string seed(Json report, std::string status = "open", std::vector<fk::FormPart> parts = {}) {
    // The routes answer from this same store, so the lock covers the new number, the append and
    // the read of the id. The returned string is copied before the lock is released.
    fk::NasBugReportState& st = fk::nasBugReports(nas);
    std::lock_guard lock(st.mutex);
    fk::NasBugReportRecord record;
    record.id = "br-" + std::to_string(st.next++);
    record.userId = admin;
    record.createdAt = "2026-06-01T11:00:00Z";
    record.status = std::move(status);
    record.report = std::move(report);
    record.parts = std::move(parts);
    st.reports.push_back(std::move(record));
    return st.reports.back().id;
  }
  void seedAudit(int rows) {
    fk::SettingsNasState& st = fk::settingsState(nas);
    std::lock_guard lock(st.mutex);
    // Even rows are "share.create" and odd ones "user.login", so half of an even count matches
    // either filter: 25 of 50, or 5 of 10.
    for (int i = 0; i < rows; ++i)
      st.logs.push_back(
          {{"id", i + 1}, {"action", i % 2 ? "user.login" : "share.create"}, {"created_at", "2026-06-01T11:00:00Z"}});
  }
  // The matching request reaches the server, but its answer waits for release(). With times at 1
  // the next request to the same path is answered at once, which lets a later answer overtake an
  // earlier one.
  void hold(const char* method, const char* path, int times = 1) {
    fk::Fault fault;
    fault.hold = true;
    fault.times = times;
    nas.server().setFault(method, path, fault);
  }
  bool settled(QObject* controller) {
    // Takes one of the two list controllers; another type would fail both casts and be
    // dereferenced as null. The result is false when the wait runs out, so callers assert it.
    return test::waitUntil([&] {
      if (auto* logs = qobject_cast<LogsController*>(controller))
        return !logs->state().isLoading && !logs->state().isLoadingMore;
      auto* bugs = qobject_cast<BugReportsController*>(controller);
      return !bugs->state().isLoading && !bugs->state().isLoadingMore;
    });
  }
  std::vector<fk::HttpRequest> listRequests() { return nas.server().requests("GET", "/api/v1/admin/bugreports"); }

  // Order matters: notices is built from timers, and members are destroyed in reverse, so the
  // module declared last goes before everything its callbacks reach.
  fk::FakeNas nas;
  test::VirtualTimerSource timers;
  NoticeQueue notices{timers};
  std::string admin;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SettingsRepository> repository;
  QString activeNas = QStringLiteral("nas-a");
  // Without a folder, pick() answers as if the user had cancelled.
  std::optional<QDir> saveInto;
  QStringList proposed;
  std::vector<LogEntry> lines;
  std::unique_ptr<AdminLogsModule> module;
};

TEST_F(AdminLogsFixture, ReportQueriesAndIdsOnTheWire) {
  struct Case {
    std::optional<QString> cursor;
    std::optional<BugReportStatus> status;
    std::string query;
  };
  // The page size of 25 is sent although no test row gives it. An empty cursor must be left out
  // like a missing one, not sent as "cursor=".
  for (const Case& c : std::vector<Case>{
           {QStringLiteral("o2"), BugReportStatus::acknowledged, "status=acknowledged&limit=25&cursor=o2"},
           {std::nullopt, std::nullopt, "limit=25"},
           {QString(), BugReportStatus::open, "status=open&limit=25"}}) {
    SCOPED_TRACE(c.query);
    // Each row starts from an empty record, so the single request counted below is its own.
    nas.server().clearRequests();
    test::runTaskVirtual(repository->getBugReports(c.cursor, c.status), timers);
    ASSERT_EQ(listRequests().size(), 1u);
    EXPECT_EQ(queryOf(listRequests()[0]), c.query);
  }
  nas.server().clearRequests();
  // No report has this id, so the call fails, but the request is sent. The record shows "/" and
  // "?" encoded, keeping the id one path segment instead of opening a deeper path or a query.
  EXPECT_THROW(test::runTaskVirtual(repository->getBugReport(QStringLiteral("a/b?c")), timers), ApiException);
  const std::vector<fk::HttpRequest> seen = nas.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/admin/bugreports/a%2Fb%3Fc");
  // Percent-encoding leaves dots alone, so ".." would still climb from the reports path to its
  // parent.
  EXPECT_THROW(test::runTaskVirtual(repository->getBugReport(QStringLiteral("..")), timers), ApiException);
  EXPECT_EQ(nas.server().requests().size(), 1u);  // refused before any request
}

TEST_F(AdminLogsFixture, MembersAreRefusedAndTheMessageShows) {
  // A report exists, so the empty list at the end comes from the refusal and not from an empty
  // NAS.
  seed({{"description", "x"}});
  const std::string member = nas.addUser("m@example.test", "M", "member").id;
  // Swapped before make(), so even the list's first load is sent as the member.
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(member).accessToken, timers);
  BugReportsController* bugs = make().bugReports();
  ASSERT_TRUE(settled(bugs));
  EXPECT_EQ(bugs->state().error, QStringLiteral("Administrators only"));
  EXPECT_TRUE(bugs->state().items.isEmpty());
}

TEST_F(AdminLogsFixture, AuditPagesOfFiftyThenNone) {
  // Exactly one full page. The controller cannot tell that nothing follows, so hasMore stays true
  // until a further request at offset 50 comes back empty.
  seedAudit(50);
  LogsController* logs = make().logs();
  ASSERT_TRUE(settled(logs));
  EXPECT_EQ(logs->state().entries.size(), 50);
  EXPECT_TRUE(logs->state().hasMore);
  logs->loadMore();
  ASSERT_TRUE(settled(logs));
  EXPECT_EQ(logs->state().entries.size(), 50);
  EXPECT_FALSE(logs->state().hasMore);
  const auto sent = nas.server().requests("GET", "/api/v1/admin/logs");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(queryOf(sent[0]), "limit=50&offset=0");
  EXPECT_EQ(queryOf(sent[1]), "limit=50&offset=50");
  // A new filter starts again at offset 0 and replaces the rows: 25 of the 50 are logins.
  logs->setActionFilter(QStringLiteral("user.login"));
  ASSERT_TRUE(settled(logs));
  EXPECT_EQ(queryOf(nas.server().requests("GET", "/api/v1/admin/logs").back()), "action=user.login&limit=50&offset=0");
  EXPECT_EQ(logs->state().entries.size(), 25);
}

TEST_F(AdminLogsFixture, TwoAuditFiltersQuicklyShowTheSecondWhicheverAnswersLast) {
  seedAudit(10);
  LogsController* logs = make().logs();
  ASSERT_TRUE(settled(logs));
  hold("GET", "/api/v1/admin/logs");  // the first filter's answer waits
  logs->setActionFilter(QStringLiteral("share.create"));
  // The second filter may be chosen only once the first request is held; otherwise the hold could
  // catch the second request instead.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/admin/logs") == 1; }));
  logs->setActionFilter(QStringLiteral("user.login"));
  // Three requests: the first load, the held one and the second filter's.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().requestCount("GET", "/api/v1/admin/logs") == 3; }));
  ASSERT_TRUE(settled(logs));
  nas.server().release("GET", "/api/v1/admin/logs");
  test::drainEvents();
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/admin/logs") == 0; }));
  test::waitUntil([] { return false; }, 200);  // the late answer arrives and is dropped
  // Had the late answer been taken, "share.create" rows would stand here. Five of the ten seeded
  // rows are logins.
  for (const AuditLogEntry& entry : logs->state().entries) EXPECT_EQ(entry.action, QStringLiteral("user.login"));
  EXPECT_EQ(logs->state().entries.size(), 5);
}

TEST_F(AdminLogsFixture, TwoReportFiltersQuicklyShowTheSecondWhicheverAnswersLast) {
  seed({{"description", "open one"}}, "open");
  seed({{"description", "closed one"}}, "closed");
  // The first round holds back the first filter's answer until the second has settled. The other
  // round lets both run freely, and the result must be the same.
  for (const bool firstAnswersLast : {true, false}) {
    SCOPED_TRACE(firstAnswersLast);
    BugReportsController* bugs = make().bugReports();
    ASSERT_TRUE(settled(bugs));
    // Drops the first load of this round's new module, so the count of 2 below means the two
    // filter requests.
    nas.server().clearRequests();
    if (firstAnswersLast) hold("GET", "/api/v1/admin/bugreports");
    bugs->chooseFilter(QStringLiteral("open"));
    if (firstAnswersLast) {
      ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/admin/bugreports") == 1; }));
    }
    bugs->chooseFilter(QStringLiteral("closed"));
    ASSERT_TRUE(test::waitUntil([&] { return listRequests().size() == 2; }));
    ASSERT_TRUE(settled(bugs));
    nas.server().release("GET", "/api/v1/admin/bugreports");
    // The condition is never true, so this simply gives a late answer 200 ms to arrive. The result
    // is ignored on purpose.
    test::waitUntil([] { return false; }, 200);
    ASSERT_EQ(bugs->state().items.size(), 1);
    EXPECT_EQ(bugs->state().items[0].description, QStringLiteral("closed one"));
    EXPECT_EQ(bugs->state().statusFilterName(), QStringLiteral("closed"));
  }
}

TEST_F(AdminLogsFixture, ReportPagesAndAFilterChangeDuringAFurtherPage) {
  // 27 open and 3 closed, 30 in all: more than one page of 25 without a filter, and a short page
  // under "closed".
  for (int i = 0; i < 30; ++i) seed({{"description", "r" + std::to_string(i)}}, i < 27 ? "open" : "closed");
  BugReportsController* bugs = make().bugReports();
  ASSERT_TRUE(settled(bugs));
  EXPECT_EQ(bugs->state().items.size(), 25);
  EXPECT_TRUE(bugs->state().hasMore);
  hold("GET", "/api/v1/admin/bugreports");
  bugs->loadMore();
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/admin/bugreports") == 1; }));
  EXPECT_TRUE(bugs->state().isLoadingMore);
  bugs->loadMore();  // ignored while the further page loads
  // Two requests are the first page and the held one, so the second loadMore() sent nothing.
  EXPECT_EQ(listRequests().size(), 2u);
  bugs->chooseFilter(QStringLiteral("closed"));
  ASSERT_TRUE(settled(bugs));
  nas.server().release("GET", "/api/v1/admin/bugreports");
  test::waitUntil([] { return false; }, 200);  // the further page arrives and is dropped
  // Exactly the three closed reports. The dropped page would have added the five rows left over
  // from the unfiltered list.
  EXPECT_EQ(bugs->state().items.size(), 3);
  EXPECT_FALSE(bugs->state().hasMore);
  EXPECT_EQ(queryOf(listRequests().back()), "status=closed&limit=25");
  // The held request asked without a status and with the cursor of the first page. The filter
  // change above must not carry that cursor along, since it belongs to the unfiltered list.
  EXPECT_EQ(queryOf(listRequests()[1]), "limit=25&cursor=o25");
}

TEST_F(AdminLogsFixture, ClosedUnderOpenKeepsTheRowAndReloadsTheDetail) {
  const std::string id = seed({{"description", "crash"}}, "open");
  AdminLogsModule& logs = make();
  BugReportsController* bugs = logs.bugReports();
  // Chosen right after the controller is created, so its first load may still be running and must
  // give way to this one.
  bugs->chooseFilter(QStringLiteral("open"));
  ASSERT_TRUE(settled(bugs));
  // The handle keeps the detail alive for the test; an unwatched one is released and would have
  // nothing to reload.
  auto watch = logs.bugReportDetail().watch(QString::fromStdString(id));
  ASSERT_TRUE(test::waitUntil([&] { return !watch->isLoading(); }));
  EXPECT_EQ(watch->report()->status, BugReportStatus::open);
  const auto listed = listRequests().size();

  test::runTaskVirtual(bugs->setStatus(QString::fromStdString(id), BugReportStatus::closed), timers);
  // The filter is "open" and the report is now closed, yet the row stays with its new status
  // instead of vanishing under the user's hand.
  ASSERT_EQ(bugs->state().items.size(), 1);
  EXPECT_EQ(bugs->state().items[0].status, BugReportStatus::closed);
  EXPECT_EQ(listRequests().size(), listed);  // no reload of the list
  // The detail loads from its constructor, so a reload appears as another controller behind the
  // same handle. The handle is therefore read anew at each poll and checked for null.
  ASSERT_TRUE(test::waitUntil([&] { return watch.get() && !watch->isLoading(); }));
  EXPECT_EQ(watch->report()->status, BugReportStatus::closed);
  // One request for the first watch and one for the reload after the status change.
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/admin/bugreports/{id}"), 2);

  // A refused change keeps the old status and sets the message.
  fk::Fault refuse;
  refuse.status = 409;
  refuse.body = R"({"code":"CONFLICT_BUG_REPORT","message":"This report is locked"})";
  nas.server().setFault("PATCH", "/api/v1/admin/bugreports/{id}", refuse);
  // The NAS refuses with 409, and the message in its answer must reach both the list's error and
  // the snack bar.
  test::runTaskVirtual(bugs->setStatus(QString::fromStdString(id), BugReportStatus::acknowledged), timers);
  EXPECT_EQ(bugs->state().items[0].status, BugReportStatus::closed);
  EXPECT_EQ(bugs->state().error, QStringLiteral("This report is locked"));
  EXPECT_EQ(watch->report()->status, BugReportStatus::closed);
  EXPECT_EQ(notices.message(), QStringLiteral("This report is locked"));
  // The serial tells a notice shown again from one still standing, which the text alone could not.
  const int shown = notices.serial();
  test::runTaskVirtual(bugs->setStatus(QString::fromStdString(id), BugReportStatus::acknowledged), timers);
  EXPECT_EQ(notices.serial(), shown);  // the same message again: no second snack bar
}

TEST_F(AdminLogsFixture, FailuresKeepTheRowsWithTheirTexts) {
  seed({{"description", "one"}});
  BugReportsController* bugs = make().bugReports();
  ASSERT_TRUE(settled(bugs));
  fk::Fault broken;
  // The answer succeeds as HTTP but its body cannot be read. No message comes from the NAS then,
  // so the controller's own text is shown.
  broken.status = 200;
  broken.body = R"({"reports":["not an object"]})";
  nas.server().setFault("GET", "/api/v1/admin/bugreports", broken);
  bugs->retry();
  ASSERT_TRUE(settled(bugs));
  EXPECT_EQ(bugs->state().error, QStringLiteral("Could not load bug reports."));
  // A failed reload sets the error and leaves the earlier row in place.
  EXPECT_EQ(bugs->state().items.size(), 1);
  broken.body = R"({"logs":[{"id":"x"}]})";
  nas.server().setFault("GET", "/api/v1/admin/logs", broken);
  // Asked for only after the fault is set, so the list's very first load meets it. The text under
  // "id" is what makes the entry unreadable.
  LogsController* logs = module->logs();
  ASSERT_TRUE(settled(logs));
  EXPECT_EQ(logs->state().error, QStringLiteral("Could not load logs."));
}

TEST_F(AdminLogsFixture, ShownForAnotherNasStartsOverAtThatNas) {
  seed({{"description", "from A"}});
  BugReportsController* bugs = make().bugReports();
  LogsController* logs = module->logs();
  ASSERT_TRUE(settled(bugs));
  ASSERT_TRUE(settled(logs));
  bugs->shown();
  logs->shown();
  EXPECT_EQ(listRequests().size(), 1u);  // same NAS: the rows stay

  fk::FakeNas other;
  fk::installSettingsRoutes(other);
  fk::installBugReportAdminRoutes(other);
  const std::string otherAdmin = other.addUser("b@example.test", "B", "owner").id;
  // Kept aside because client is about to point at the other NAS, and TearDown has to close this
  // one.
  std::shared_ptr<HttpClient> first = client;
  client = test::nasTestClient(other.baseUrl(), other.signIn(otherAdmin).accessToken, timers);
  // Client and NAS id both change before shown(), which notices the new id and loads at once
  // through whatever client is current.
  activeNas = QStringLiteral("nas-b");
  bugs->shown();
  logs->shown();
  ASSERT_TRUE(test::waitUntil([&] { return other.server().requestCount("GET", "/api/v1/admin/bugreports") == 1; }));
  ASSERT_TRUE(settled(bugs));
  ASSERT_TRUE(settled(logs));
  // The other NAS has no reports, so an empty list proves that the rows of the first one are gone.
  EXPECT_TRUE(bugs->state().items.isEmpty());
  EXPECT_EQ(bugs->state().nasId, QStringLiteral("nas-b"));
  EXPECT_EQ(other.server().requestCount("GET", "/api/v1/admin/logs"), 1);
  // The other NAS is local to this test and ends before TearDown runs. The module and the client
  // that talk to it must be finished here, and the first client put back.
  module.reset();
  client->close();
  client = first;
}

TEST_F(AdminLogsFixture, DownloadsGoIntoTheChosenFolderUnderSafeNames) {
  QTemporaryDir folder;
  saveInto = QDir(folder.path());
  const QByteArray bundle = gzip(R"({"logs":[]})");
  AdminLogsModule& logs = make();
  {
    // Written by hand because seed() assigns its own ids, and this test needs one with a path in
    // it. The braces release the lock before the download, whose route reads the same store.
    fk::NasBugReportState& st = fk::nasBugReports(nas);
    std::lock_guard lock(st.mutex);
    fk::NasBugReportRecord record;
    record.id = "../x";
    record.report = {{"description", "odd id"}};
    record.parts.push_back({.name = "logs",
                            .fileName = "logs.json.gz",
                            .contentType = "application/gzip",
                            .headers = {},
                            .content = bundle.toStdString()});
    st.reports.push_back(std::move(record));
  }
  const auto saved = test::runTaskVirtual(logs.saveLog(QStringLiteral("../x"), BugReportLogKind::frontend), timers);
  EXPECT_EQ(saved, AdminLogsModule::Saved::saved);
  // The name comes out as "bugreport-.._x-frontend-logs.json.gz", with the slash of the id
  // replaced.
  EXPECT_EQ(proposed.last(), QStringLiteral(".._x-frontend-logs.json.gz").prepend("bugreport-"));
  const QStringList files = QDir(folder.path()).entryList(QDir::Files);
  // The list covers only the folder itself, so this also shows that the id did not lead the file
  // elsewhere.
  ASSERT_EQ(files, QStringList{proposed.last()});
  // Runs the system's gzip to test the file, which passes only if the bundle was saved still
  // compressed and complete.
  EXPECT_EQ(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-t"), folder.filePath(files[0])}), 0);

  // The bytes are passed in, so no report "7" has to exist. The proposed name carries no
  // extension.
  const auto image = test::runTaskVirtual(logs.saveAttachment(QStringLiteral("7"), 0, png()), timers);
  EXPECT_EQ(image, AdminLogsModule::Saved::saved);
  EXPECT_EQ(proposed.last(), QStringLiteral("bugreport-7-attachment-0"));

  saveInto.reset();  // Cancel: nothing written, nothing shown
  const auto cancelled = test::runTaskVirtual(logs.saveAttachment(QStringLiteral("7"), 1, png()), timers);
  EXPECT_EQ(cancelled, AdminLogsModule::Saved::cancelled);
  EXPECT_FALSE(notices.showing());
  EXPECT_TRUE(lines.empty());
}

TEST_F(AdminLogsFixture, AFailedDownloadWarnsWithTheCodeOnlyAndShowsItsText) {
  // The report has no backend bundle, so the download must fail. Its description lets the exact
  // log line below show that only the kind and the error code are written.
  const std::string id = seed({{"description", "secret text"}});
  QTemporaryDir folder;
  saveInto = QDir(folder.path());
  AdminLogsModule& logs = make();
  const auto failed = test::runTaskVirtual(logs.saveLog(QString::fromStdString(id), BugReportLogKind::backend), timers);
  EXPECT_EQ(failed, AdminLogsModule::Saved::failed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].component(), QStringLiteral("bugreports"));
  EXPECT_EQ(lines[0].level(), QStringLiteral("warn"));
  EXPECT_EQ(lines[0].message(), QStringLiteral("log bundle share failed (backend): NOT_FOUND_BUG_REPORT"));
  EXPECT_EQ(notices.message(), QStringLiteral("Could not download the log bundle."));
  // The notice stands for 4000 ms: still there at 3999, gone at 4001. The timers are virtual, so
  // nothing really waits.
  timers.advance(3999);
  EXPECT_TRUE(notices.showing());
  timers.advance(2);
  EXPECT_FALSE(notices.showing());
  // The fetch failed before anything could be written, so not even an empty file remains.
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(AdminLogsFixture, AttachmentsDecodeOrNot) {
  // Three outcomes are set up: ordinal 0 is a real picture, 1 is plain text, and 5 further down
  // does not exist.
  const std::string id =
      seed({{"description", "pics"}}, "open",
           {{.name = "attachment0",
             .fileName = "a.png",
             .contentType = "image/png",
             .headers = {},
             .content = png().toStdString()},
            {.name = "attachment1", .fileName = "b.bin", .contentType = "", .headers = {}, .content = "not an image"}});
  AdminLogsModule& logs = make();
  auto image = logs.bugReportAttachment().watch({QString::fromStdString(id), 0});
  auto blob = logs.bugReportAttachment().watch({QString::fromStdString(id), 1});
  auto missing = logs.bugReportAttachment().watch({QString::fromStdString(id), 5});
  ASSERT_TRUE(test::waitUntil([&] { return !image->isLoading() && !blob->isLoading() && !missing->isLoading(); }));
  EXPECT_TRUE(image->previewable());
  EXPECT_TRUE(image->imageSource().startsWith(QStringLiteral("data:image/png;base64,")));
  // Bytes that arrive but do not decode are no failure: the page has no preview, yet the
  // attachment can still be saved.
  EXPECT_FALSE(blob->failed());
  EXPECT_FALSE(blob->previewable());
  EXPECT_TRUE(missing->failed());
  auto detail = logs.bugReportDetail().watch(QString::fromStdString(id));
  ASSERT_TRUE(test::waitUntil([&] { return !detail->isLoading(); }));
  ASSERT_EQ(detail->report()->attachments.size(), 2);
  // The size is that of the stored content: "not an image" has 12 bytes.
  EXPECT_EQ(detail->report()->attachments[1].sizeBytes, 12);
}

}  // namespace
}  // namespace lk
