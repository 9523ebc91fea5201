/*
 * Runs the cloud sink against a fake cloud server and compares both the returned results and what
 * the server received. The fixture holds the server, the client and the token that the sink asks
 * for, and tests change the token or set faults on paths before sending. Tasks run on virtual
 * timers. The last two tests put a NAS sink beside the cloud sink in a MultiSink, to show that the
 * outcome of one does not decide that of the other.
 */
#include "packages/larkspen_bugreport/cloud_sink.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/bugreport/multi_sink.h"
#include "fakes/bugreport_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "packages/larkspen_bugreport/bugreport_sink_test_support.h"
#include "packages/larkspen_bugreport/gzip_logs.h"
#include "packages/larkspen_bugreport/nas_sink.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

// Lets GoogleTest print a QString as text in a failed comparison. It stands in the global
// namespace because QString does, and that is where argument-dependent lookup searches.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

namespace fk = fakes;

// The sink reports the type name and not the message, so the expected text "id token:
// TokenRefused" depends on this class's name.
class TokenRefused : public std::runtime_error {
public:
  TokenRefused() : std::runtime_error("refused") {}
};

// Each test gets a fresh server, client and user. The token is read when the sink asks for it, so
// a test may change it at any point before sending.
class CloudSinkAtTheCloud : public ::testing::Test {
protected:
  void SetUp() override {
    fk::installCloudBugReportRoutes(cloud);
    const auto user = cloud.addUser("ann@example.test", "Ann");
    // validToken keeps a copy, so a test that clears token can put it back.
    token = validToken = QString::fromStdString(cloud.issueIdToken(user.uid));
    client = CloudApiSink::makeClient(QUrl(QString::fromStdString(cloud.baseUrl())), timers);
  }
  // The sink does not close the client it is given; that falls to the owner, here the fixture.
  void TearDown() override { client->close(); }

  // The token getter: the fixture's token, none, or a refusal.
  QCoro::Task<std::optional<QString>> idToken() {
    // Thrown inside the coroutine, so the sink meets it when it awaits the task.
    if (tokenThrows) throw TokenRefused();
    co_return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
  }
  std::shared_ptr<CloudApiSink> makeSink() {
    // Captures the fixture, not the token's value, so later changes to token and tokenThrows take
    // effect.
    return std::make_shared<CloudApiSink>(client, [this] { return idToken(); });
  }
  // Makes a new sink for each attempt, so nothing can carry over from one send to the next except
  // through the report and the server. The local pointer keeps the sink alive until its task has
  // finished.
  SinkResult send(const BugReport& report) {
    auto sink = makeSink();
    return test::runTaskVirtual(sink->send(report), timers);
  }
  QString base(const BugReport& report) const { return QStringLiteral("/v1/bug-reports/") + report.id(); }
  // Three attachments around the size limit: one exactly at it, one a byte above and one small.
  // The middle one is to be skipped, which leaves a gap in the part numbers. Distinct seeds give
  // each its own bytes.
  static BugReport withImages() {
    BugReport::Fields f = test::reportFields();
    f.attachments = {
        test::attachment(AttachmentKind::screenshot, "screen.png", test::noiseBytes(CloudApiSink::kPartLimitBytes, 1)),
        test::attachment(AttachmentKind::image, "big.jpg", test::noiseBytes(CloudApiSink::kPartLimitBytes + 1, 2),
                         "image/jpeg"),
        test::attachment(AttachmentKind::image, "small.jpg", test::noiseBytes(1000, 3), "image/jpeg")};
    return BugReport(f);
  }

  // Declared before the client, which is built on it, so it is destroyed after the client.
  test::VirtualTimerSource timers{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
  fk::FakeCloud cloud;
  std::shared_ptr<HttpClient> client;
  // Empty stands for nobody signed in.
  QString token;
  QString validToken;
  bool tokenThrows = false;
};

// Checks one full delivery from both sides: the requests in their order with their headers, then
// the document and the parts that the server stored.
TEST_F(CloudSinkAtTheCloud, PutsTheDocumentThenEachPartNotOmittedThenTheLogs) {
  const BugReport report = withImages();
  EXPECT_EQ(send(report), (SinkResult{SinkStatus::ok, std::nullopt, report.id()}));

  const std::string id = report.id().toStdString();
  const std::string root = "/v1/bug-reports/" + id;
  std::vector<std::string> paths;
  for (const fk::HttpRequest& r : cloud.server().requests()) {
    paths.push_back(r.method + " " + r.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token.toStdString()) << r.path;
  }
  // Part 1 is missing because it is a byte too large, and the small image keeps its index 2
  // instead of moving up.
  EXPECT_EQ(paths, (std::vector<std::string>{"PUT " + root, "PUT " + root + "/parts/0", "PUT " + root + "/parts/2",
                                             "PUT " + root + "/parts/logs"}));
  const auto requests = cloud.server().requests();
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The document is not a part, so it has no kind.
  EXPECT_FALSE(requests[0].hasHeader("X-Part-Kind"));
  EXPECT_EQ(requests[1].header("Content-Type"), "image/png");
  EXPECT_EQ(requests[1].header("X-Part-Kind"), "screenshot");
  EXPECT_EQ(requests[2].header("Content-Type"), "image/jpeg");
  EXPECT_EQ(requests[2].header("X-Part-Kind"), "image");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/gzip");
  EXPECT_EQ(requests[3].header("X-Part-Kind"), "logs");

  // Asked for by the report's own id, which is also the remote id the sink returned.
  const std::optional<fk::CloudBugReportRecord> stored = fk::cloudBugReport(cloud, id);
  ASSERT_TRUE(stored.has_value());
  std::vector<std::string> keys;
  for (const auto& item : stored->document.items()) keys.push_back(item.key());
  // Compares the order of the keys as well as their names: the envelope's come first, then the
  // three that the cloud document adds.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "id", "created_at", "text", "reporter_uid", "contact",
                                            "signals", "breadcrumbs", "remote_ids", "attachment_count", "log_count",
                                            "previous_session_log_count", "app_version", "platform", "parts"}));
  EXPECT_EQ(stored->document["app_version"], "1.0.6");
  EXPECT_EQ(stored->document["platform"], "linux");
  const nlohmann::ordered_json& parts = stored->document["parts"];
  // Three attachments and the logs; the omitted image is listed as well.
  ASSERT_EQ(parts.size(), 4u);
  std::vector<std::string> partKeys;
  for (const auto& item : parts[0].items()) partKeys.push_back(item.key());
  EXPECT_EQ(partKeys, (std::vector<std::string>{"id", "kind", "mime", "name", "bytes", "omitted"}));
  // An attachment of exactly the limit is still uploaded, so its "omitted" is null.
  EXPECT_EQ(parts[0]["bytes"], CloudApiSink::kPartLimitBytes);
  EXPECT_TRUE(parts[0]["omitted"].is_null());
  EXPECT_EQ(parts[1]["id"], "1");
  EXPECT_EQ(parts[1]["omitted"], "size");
  // The size stated in the document must equal the length of the gzip that arrived, though the
  // document was sent first.
  EXPECT_EQ(parts[3], (nlohmann::ordered_json{{"id", "logs"},
                                              {"kind", "logs"},
                                              {"mime", "application/gzip"},
                                              {"name", "logs.json.gz"},
                                              {"bytes", stored->parts.at("logs").bytes.size()},
                                              {"omitted", nullptr}}));
  EXPECT_EQ(stored->parts.count("1"), 0u);
  EXPECT_EQ(stored->parts.at("2").bytes, test::noiseBytes(1000, 3).toStdString());
  // Packing the same report again must give identical bytes for this to hold.
  EXPECT_EQ(QByteArray::fromStdString(stored->parts.at("logs").bytes), gzipLogs(report, CloudApiSink::kPartLimitBytes));
}

// Runs a table of failures through one report and compares the whole result: status, message and
// remote id. The id is expected only where the document got through, that is for faults on a part
// or the logs.
TEST_F(CloudSinkAtTheCloud, AnswersTheEdgeCasesWithoutThrowing) {
  const BugReport report = withImages();
  const QString doc = base(report);
  const QString id = report.id();
  // arrange sets up the fault or token state, report builds what is sent, and what names the case
  // in a failure message.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<BugReport()> report;
    SinkResult expected;
  };
  // Makes PUTs to one path answer with the given status, while other paths go on working.
  const auto fault = [this](const QString& path, int status) {
    fk::Fault f;
    f.status = status;
    cloud.server().setFault("PUT", path.toStdString(), f);
  };
  const auto plain = [&] { return report; };
  // Builds a report with one signal changed: a null value removes the signal, a string replaces
  // it, so "" tests a signal that is present but empty.
  const auto without = [](const char* signal, const char* value) {
    // Copies both pointers, since the parameters are gone by the time the case calls the inner
    // function.
    return [signal, value] {
      BugReport::Fields f = test::reportFields();
      if (value) {
        f.signalValues.set(QString::fromLatin1(signal), QString::fromLatin1(value));
      } else {
        // Removes the signal by copying the others into a new map.
        TextMap kept;
        for (const auto& [name, v] : f.signalValues.entries())
          if (name != QLatin1String(signal)) kept.set(name, v);
        f.signalValues = kept;
      }
      return BugReport(f);
    };
  };
  const Case cases[] = {
      {"signed out",
       [this] { token.clear(); },
       plain,
       {SinkStatus::retryable, QStringLiteral("no id token"), std::nullopt}},
      {"the token getter throws",
       [this] { tokenThrows = true; },
       plain,
       {SinkStatus::retryable, QStringLiteral("id token: TokenRefused"), std::nullopt}},
      {"no app.platform",
       [] {},
       without("app.platform", nullptr),
       {SinkStatus::permanent, QStringLiteral("signals app.version and app.platform are required"), std::nullopt}},
      {"an empty app.version",
       [] {},
       without("app.version", ""),
       {SinkStatus::permanent, QStringLiteral("signals app.version and app.platform are required"), std::nullopt}},
      {"413 for the document",
       [&] { fault(doc, 413); },
       plain,
       {SinkStatus::permanent, QStringLiteral("report too large: ") + doc, std::nullopt}},
      {"413 for an image",
       [&] { fault(doc + "/parts/0", 413); },
       plain,
       {SinkStatus::permanent, QStringLiteral("attachment too large: ") + doc + "/parts/0", id}},
      {"403", [&] { fault(doc, 403); }, plain, {SinkStatus::permanent, doc + QStringLiteral(": 403"), std::nullopt}},
      {"401", [&] { fault(doc, 401); }, plain, {SinkStatus::retryable, doc + QStringLiteral(": 401"), std::nullopt}},
      {"404 for the logs",
       [&] { fault(doc + "/parts/logs", 404); },
       plain,
       {SinkStatus::permanent, doc + QStringLiteral("/parts/logs: 404"), id}},
      {"503 for the logs",
       [&] { fault(doc + "/parts/logs", 503); },
       plain,
       {SinkStatus::retryable, doc + QStringLiteral("/parts/logs: 503"), id}},
      {"no answer",
       [&] {
         fk::Fault f;
         // The connection ends without a status, so the message has the error's type name where
         // other cases have a code.
         f.drop = true;
         cloud.server().setFault("PUT", doc.toStdString(), f);
       },
       plain,
       {SinkStatus::retryable, doc + QStringLiteral(": HttpFailure"), std::nullopt}},
  };
  for (const Case& c : cases) {
    c.arrange();
    // A document stored by an earlier case does not make a later one resumed: the sink looks at
    // the report's remote ids, which stay empty here.
    EXPECT_EQ(send(c.report()), c.expected) << c.what;
    // Cases share the server and the token, so both are reset; a leftover 413 on the document
    // would fail the cases after it.
    cloud.server().clearFaults();
    token = validToken;
    tokenThrows = false;
  }
}

// Follows one report over three attempts: stopped at a part, stopped at the document while
// resumed, then delivered.
TEST_F(CloudSinkAtTheCloud, A429OnTheSecondImageStopsThereAndTheRetryCountsAsResumed) {
  BugReport::Fields f = test::reportFields();
  f.attachments = {test::attachment(AttachmentKind::screenshot, "one.png", test::noiseBytes(2000, 1)),
                   test::attachment(AttachmentKind::image, "two.png", test::noiseBytes(2000, 2))};
  const BugReport report(f);
  const QString second = base(report) + "/parts/1";
  fk::Fault busy;
  busy.status = 429;
  // Applies to a single request, so the later attempts get past this part.
  busy.times = 1;
  cloud.server().setFault("PUT", second.toStdString(), busy);

  const SinkResult first = send(report);
  // The document was accepted before the 429, so even this first attempt returns the id.
  EXPECT_EQ(first, (SinkResult{SinkStatus::retryable, second + QStringLiteral(": 429"), report.id()}));
  // The logs come after the attachments, so they were not tried.
  EXPECT_EQ(cloud.server().requestCount("PUT", "/v1/bug-reports/{id}/parts/logs"), 0);

  // The outbox puts the remote id on the report: the next attempt is resumed, so even
  // a failing document carries the id, and a clean one sends everything again.
  const BugReport resumed = report.copyWith(TextMap{{QStringLiteral("cloud"), report.id()}});
  fk::Fault down;
  down.status = 503;
  down.times = 1;
  cloud.server().setFault("PUT", base(report).toStdString(), down);
  // The same 503 without the remote id on the report would return none.
  EXPECT_EQ(send(resumed), (SinkResult{SinkStatus::retryable, base(report) + QStringLiteral(": 503"), report.id()}));
  // Forgets the failed attempts, so the count below covers the last one alone: the document, two
  // images and the logs make 4.
  cloud.server().clearRequests();
  EXPECT_EQ(send(resumed), (SinkResult{SinkStatus::ok, std::nullopt, report.id()}));
  EXPECT_EQ(cloud.server().requests().size(), 4u);
  const auto stored = fk::cloudBugReport(cloud, report.id().toStdString());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->parts.at("1").bytes, test::noiseBytes(2000, 2).toStdString());
  // The remote id put on the report travels in the envelope of the resumed document.
  EXPECT_EQ(stored->document["remote_ids"]["cloud"], report.id().toStdString());
}

// A part's type comes from a stored report: one that could end the header line (or
// none at all) goes as plain bytes, as in the NAS form; the document keeps the text.
TEST_F(CloudSinkAtTheCloud, AnUnsafeOrMissingMimeTypeGoesAsPlainBytes) {
  BugReport::Fields f = test::reportFields();
  // The line break would start a second header if the text went out unchanged.
  f.attachments = {test::attachment(AttachmentKind::image, "a.png", test::noiseBytes(100, 1),
                                    QStringLiteral("image/png\r\nX-Injected: yes")),
                   test::attachment(AttachmentKind::image, "b.png", test::noiseBytes(100, 2), QString())};
  const BugReport report(f);
  EXPECT_EQ(send(report), (SinkResult{SinkStatus::ok, std::nullopt, report.id()}));
  const auto requests = cloud.server().requests();
  ASSERT_EQ(requests.size(), 4u);
  // Requests 1 and 2 are the images; 0 is the document and 3 the logs.
  for (const size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].header("Content-Type"), "application/octet-stream") << requests[i].path;
    // Shows that the tail of the type did not arrive as a header of its own.
    EXPECT_FALSE(requests[i].hasHeader("X-Injected")) << requests[i].path;
  }
  const auto stored = fk::cloudBugReport(cloud, report.id().toStdString());
  ASSERT_TRUE(stored.has_value());
  // JSON escapes the line break, so the document can carry the text as it was.
  EXPECT_EQ(stored->document["parts"][0]["mime"], "image/png\r\nX-Injected: yes");
}

// The cloud sink asks nothing about the reporter or the NAS: a report the NAS sink
// holds back (another user now, another NAS) still reaches the cloud.
TEST_F(CloudSinkAtTheCloud, AReportTheNasSinkDefersStillReachesTheCloud) {
  fk::FakeNas nas;
  fk::installBugReportRoutes(nas);
  const auto nasUser = nas.addUser("bob@example.test", "Bob", "owner");
  auto nasClient = test::nasTestClient(nas.baseUrl(), nas.signIn(nasUser.id).accessToken, timers);
  // Both getters disagree with the report built below: it is from uid-a and nas-1, while the sink
  // sees uid-b and nas-2.
  auto nasSink = std::make_shared<NasSink>(
      NasSink::Deps{.client = [nasClient] { return nasClient; },
                    .currentReporter = [] { return std::optional<QString>(QStringLiteral("uid-b")); },
                    .activeNasId = [] { return std::optional<QString>(QStringLiteral("nas-2")); }});
  // The results come back in the order of this list, so index 0 is the NAS and 1 the cloud.
  MultiSink sinks({nasSink, makeSink()});
  BugReport::Fields f = test::reportFields();
  f.reporterUid = QStringLiteral("uid-a");
  f.signalValues.set(QStringLiteral("nas.deviceId"), QStringLiteral("nas-1"));
  const BugReport report(f);

  const SinkResults results = test::runTaskVirtual(sinks.sendAll(report, {}), timers);
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].first, "nas");
  // Retryable, so the report is held for later and not given up.
  EXPECT_EQ(results[0].second.status, SinkStatus::retryable);
  EXPECT_EQ(results[1].second, (SinkResult{SinkStatus::ok, std::nullopt, report.id()}));
  // The NAS stored nothing, so the report was held back and not delivered.
  EXPECT_TRUE(fk::nasBugReportList(nas).empty());
  EXPECT_TRUE(fk::cloudBugReport(cloud, report.id().toStdString()).has_value());
  // TearDown closes just the cloud client, so the test closes its own.
  nasClient->close();
}

// Without "app.platform" the cloud refuses for good; the NAS still takes the report.
TEST_F(CloudSinkAtTheCloud, MissingPlatformFailsTheCloudForGoodWhileTheNasDelivers) {
  fk::FakeNas nas;
  fk::installBugReportRoutes(nas);
  const auto nasUser = nas.addUser("ann@example.test", "Ann", "owner");
  auto nasClient = test::nasTestClient(nas.baseUrl(), nas.signIn(nasUser.id).accessToken, timers);
  // With no reporter and no NAS id from the getters, this sink delivers the unassigned report from
  // reportFields().
  auto nasSink = std::make_shared<NasSink>(NasSink::Deps{.client = [nasClient] { return nasClient; },
                                                         .currentReporter = [] { return std::optional<QString>(); },
                                                         .activeNasId = [] { return std::optional<QString>(); }});
  MultiSink sinks({nasSink, makeSink()});
  BugReport::Fields f = test::reportFields();
  TextMap kept;
  // Leaves out "app.platform" and keeps the other signals, so the version can't be the cause of
  // the failure.
  for (const auto& [name, value] : f.signalValues.entries())
    if (name != QLatin1String("app.platform")) kept.set(name, value);
  f.signalValues = kept;

  const SinkResults results = test::runTaskVirtual(sinks.sendAll(BugReport(f), {}), timers);
  ASSERT_EQ(results.size(), 2);
  // The NAS returns an id of its own, unlike the cloud, where the remote id is the report's id.
  EXPECT_EQ(results[0].second, (SinkResult{SinkStatus::ok, std::nullopt, QStringLiteral("br-1")}));
  EXPECT_EQ(results[1].second,
            (SinkResult{SinkStatus::permanent, QStringLiteral("signals app.version and app.platform are required"),
                        std::nullopt}));
  // For the NAS the missing signal becomes an empty platform instead of a failure.
  EXPECT_EQ(fk::nasBugReportList(nas).at(0).report["platform"], "");
  // The cloud sink checks the signals before it sends, so the server saw no request.
  EXPECT_EQ(cloud.server().requests().size(), 0u);
  nasClient->close();
}

}  // namespace
}  // namespace lk
