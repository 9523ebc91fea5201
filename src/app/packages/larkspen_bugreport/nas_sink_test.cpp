/*
 * Checks the upload of bug reports to the NAS, both by the result the sink returns and by what a
 * fake NAS recorded. The fixture signs a user in at the fake and gives its client to a new sink
 * for each send; the tests then change the report, the signed-in reporter, the active NAS or the
 * fake's answer, and compare. Header cleaning, the missing client and the packing of the logs are
 * tested without the fake. Time runs on virtual timers, and one test also calls gzip and Python,
 * so both must be installed.
 */
#include "packages/larkspen_bugreport/nas_sink.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "core/utils/json/ordered_read.h"
#include "fakes/bugreport_routes.h"
#include "fakes/fake_nas.h"
#include "packages/larkspen_bugreport/bugreport_sink_test_support.h"
#include "packages/larkspen_bugreport/gzip_logs.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

// Lets gtest print a QString as text when a comparison fails. It stands outside lk because gtest
// finds it by argument-dependent lookup, in the namespace of QString itself.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

namespace fk = fakes;

// Members are destroyed in reverse order, so the client goes before the fake NAS it talks to and
// the timers it was built with. Keep timers and nas declared above client.
class NasSinkAtTheNas : public ::testing::Test {
protected:
  // The order matters: the user must exist before signIn can give the access token that the client
  // is built with.
  void SetUp() override {
    fk::installBugReportRoutes(nas);
    const auto user = nas.addUser("ann@example.test", "Ann", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
  }
  void TearDown() override { client->close(); }

  // The callbacks capture the fixture and read its members when the sink calls them, so a test
  // sets reporter and activeNas before a send without building anything itself.
  NasSink makeSink() {
    return NasSink(NasSink::Deps{.client = [this] { return client; },
                                 .currentReporter = [this] { return reporter; },
                                 .activeNasId = [this] { return activeNas; }});
  }
  // The sink is a local that outlives the task, since runTaskVirtual returns the finished result
  // before the sink is destroyed. A send that waits for a time-out ends in virtual time.
  SinkResult send(const BugReport& report) {
    NasSink sink = makeSink();
    return test::runTaskVirtual(sink.send(report), timers);
  }
  std::vector<fk::NasBugReportRecord> stored() { return fk::nasBugReportList(nas); }

  test::VirtualTimerSource timers{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
  fk::FakeNas nas;
  std::shared_ptr<HttpClient> client;
  // Both start empty: nobody signed in and no NAS active. Tests that leave them so still expect a
  // delivery, because their reports name neither a reporter nor a target that would make them
  // wait.
  std::optional<QString> reporter;
  std::optional<QString> activeNas;
};

// Lower-case hex, the form of Python's hexdigest(), so that the two can be compared as text.
QString sha(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Takes the body's file and its content type as arguments. The recorded body has no headers of its
// own, so the script puts the content type, which holds the boundary, in front of it before
// parsing. It prints one list per part: name, file name, type and SHA-256 of the content. The type
// is null when the part has no such header, because get_content_type() would otherwise answer with
// the default text/plain.
constexpr char kEmailParts[] = R"(
import hashlib, json, sys
from email import policy
from email.parser import BytesParser
raw = open(sys.argv[1], 'rb').read()
head = b'MIME-Version: 1.0\r\nContent-Type: ' + sys.argv[2].encode() + b'\r\n\r\n'
msg = BytesParser(policy=policy.HTTP).parsebytes(head + raw)
out = []
for part in msg.iter_parts():
    payload = part.get_payload(decode=True)
    out.append([part.get_param('name', header='content-disposition'), part.get_filename(),
                part.get_content_type() if part.get('content-type') else None, hashlib.sha256(payload).hexdigest()])
print(json.dumps(out))
)";

TEST_F(NasSinkAtTheNas, SendsOneFormWhosePartsArriveInOrderAndParseElsewhereToo) {
  BugReport::Fields f = test::reportFields();
  // Two attachments of different sizes, names and types, so that a swap of their order or a mix-up
  // of their headers shows up below.
  f.attachments = {
      test::attachment(AttachmentKind::screenshot, QStringLiteral("screen.png"), test::noiseBytes(70000, 1)),
      // A user's file name: a quote and a line break must not end the header.
      test::attachment(AttachmentKind::image, QStringLiteral("a\"b\r\nc.jpg"), test::noiseBytes(5000, 2),
                       QStringLiteral("image/jpeg"))};
  f.contact = QStringLiteral("ann@example.test");
  const BugReport report(f);

  const SinkResult result = send(report);
  // The id in the result is the one the fake NAS answered with, br-1 for its first report, and not
  // the report's own id.
  EXPECT_EQ(result, (SinkResult{SinkStatus::ok, std::nullopt, QStringLiteral("br-1")}));
  const auto reports = stored();
  // ASSERT rather than EXPECT: the lines below index into reports and would read past its end if
  // nothing had arrived.
  ASSERT_EQ(reports.size(), 1u);
  const fk::NasBugReportRecord& record = reports[0];
  std::vector<std::string> names;
  for (const fk::FormPart& part : record.parts) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"report", "attachment0", "attachment1", "logs"}));
  // The envelope is a plain text field. With a file name, a form parser would treat it as an
  // uploaded file.
  EXPECT_FALSE(record.parts[0].fileName.has_value());
  EXPECT_EQ(record.parts[1].fileName, "screen.png");
  EXPECT_EQ(record.parts[1].contentType, "image/png");
  // The quote became %22, CR %0D and LF %0A, so the name stays inside its quotes on one header
  // line. The server does not decode it.
  EXPECT_EQ(record.parts[2].fileName, "a%22b%0D%0Ac.jpg");
  EXPECT_EQ(record.parts[2].contentType, "image/jpeg");
  EXPECT_EQ(record.parts[2].content, test::noiseBytes(5000, 2).toStdString());
  EXPECT_EQ(record.parts[3].fileName, "logs.json.gz");
  EXPECT_EQ(record.parts[3].contentType, "application/gzip");

  // The envelope's keys in order; firebase_doc_id is the report id.
  std::vector<std::string> keys;
  for (const auto& item : record.report.items()) keys.push_back(item.key());
  // The lists are compared in order, so a key that is added, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "app_version", "app_build", "platform", "route", "signals",
                                            "breadcrumbs", "firebase_doc_id", "attachment_kinds", "contact"}));
  EXPECT_EQ(record.report["firebase_doc_id"], report.id().toStdString());
  EXPECT_EQ(record.report["attachment_kinds"], (nlohmann::json{"screenshot", "image"}));
  EXPECT_EQ(record.report["route"], "/files");
  EXPECT_EQ(record.report["breadcrumbs"][0]["kind"], "navigation");

  // gzip -t takes the logs, and they hold the two lists.
  test::TempDir dir;
  const QByteArray gz = QByteArray::fromStdString(record.parts[3].content);
  test::writeFile(dir.file("logs.json.gz"), gz);
  EXPECT_EQ(test::runProcess(QStringLiteral("gzip"), {QStringLiteral("-t"), dir.file("logs.json.gz")}).exitCode, 0);
  const QJsonObject logs = QJsonDocument::fromJson(test::gunzip(gz)).object();
  EXPECT_EQ(logs.value("current").toArray().size(), 1);
  EXPECT_EQ(logs.value("current").toArray()[0].toObject().value("message").toString(), "slow upload");
  EXPECT_EQ(logs.value("previous_session").toArray()[0].toObject().value("message").toString(), "boom");

  // Python's email package reads the same four parts from the recorded body.
  test::writeFile(dir.file("body"), QByteArray::fromStdString(record.body));
  // A second parser, independent of the fake's own, guards against a sink and a fake that agree on
  // the same mistake in the format.
  const auto parsed = test::runProcess(QStringLiteral("/usr/bin/python3"),
                                       {QStringLiteral("-c"), QString::fromLatin1(kEmailParts), dir.file("body"),
                                        QString::fromStdString(record.contentType)});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
  const QJsonArray parts = QJsonDocument::fromJson(parsed.out).array();
  // The first row has null twice because the envelope part carries neither a file name nor a
  // Content-Type. Hashes stand in for the contents, so binary bytes need not pass through JSON.
  const QJsonArray expected{
      QJsonArray{"report", QJsonValue::Null, QJsonValue::Null, sha(QByteArray::fromStdString(record.parts[0].content))},
      QJsonArray{"attachment0", "screen.png", "image/png", sha(test::noiseBytes(70000, 1))},
      QJsonArray{"attachment1", "a%22b%0D%0Ac.jpg", "image/jpeg", sha(test::noiseBytes(5000, 2))},
      QJsonArray{"logs", "logs.json.gz", "application/gzip", sha(gz)}};
  EXPECT_EQ(parts, expected) << parsed.out.toStdString();
}

TEST_F(NasSinkAtTheNas, WaitsForTheReporterAndTheTargetNas) {
  // One report and the state it meets: who wrote it and for which NAS, against who is signed in
  // and which NAS is active.
  struct Case {
    const char* what;
    std::optional<QString> reportUid;
    std::optional<QString> targetNas;
    std::optional<QString> currentUid;
    std::optional<QString> activeNasId;
    std::optional<QString> deferred;  // none: sent
  };
  const QString reporterGone = QStringLiteral("nas: deferred, reporter no longer signed in");
  const QString otherNas = QStringLiteral("nas: deferred, target NAS not active");
  const QString a = QStringLiteral("uid-a");
  const QString nasA = QStringLiteral("nas-a");
  // The cases for the target NAS have the right reporter signed in, so only the NAS can hold them
  // back. A report without a reporter or a target is not held back by that check, even with nobody
  // signed in.
  const Case cases[] = {
      {"another user", a, std::nullopt, QStringLiteral("uid-b"), nasA, reporterGone},
      {"nobody signed in", a, std::nullopt, std::nullopt, nasA, reporterGone},
      {"the reporter is back", a, std::nullopt, a, nasA, std::nullopt},
      {"no reporter on the report", std::nullopt, std::nullopt, std::nullopt, nasA, std::nullopt},
      {"another NAS is active", a, nasA, a, QStringLiteral("nas-b"), otherNas},
      {"no NAS is active", a, nasA, a, std::nullopt, otherNas},
      {"its NAS is active", a, nasA, a, nasA, std::nullopt},
      {"no target: any active NAS", a, std::nullopt, a, QStringLiteral("nas-z"), std::nullopt},
  };
  // The fake keeps its reports from case to case, so the expected count is a running total.
  int sent = 0;
  for (const Case& c : cases) {
    BugReport::Fields f = test::reportFields();
    f.reporterUid = c.reportUid;
    // The target travels as a signal of the report and not as a field of its own.
    if (c.targetNas) f.signalValues.set(QStringLiteral("nas.deviceId"), *c.targetNas);
    reporter = c.currentUid;
    activeNas = c.activeNasId;
    const SinkResult result = send(BugReport(f));
    if (c.deferred) {
      EXPECT_EQ(result, (SinkResult{SinkStatus::retryable, c.deferred, std::nullopt})) << c.what;
    } else {
      ++sent;
      EXPECT_EQ(result.status, SinkStatus::ok) << c.what;
    }
    // Checked for deferred cases too: the count must not move, so a deferral means that nothing
    // was uploaded.
    EXPECT_EQ(static_cast<int>(stored().size()), sent) << c.what;
  }
}

TEST_F(NasSinkAtTheNas, RefusesForGoodWhatBreaksALimitCountedInUtf8Bytes) {
  const BugReport probe(test::reportFields());
  // What the logs take up once packed, measured on a report with the same default logs as the
  // cases below. The remaining room is then exact to the byte, as long as the cases leave the logs
  // alone.
  const qint64 logsSize = gzipLogs(probe, kNasLogsCap).size();
  const qint64 room = kNasMaxAttachmentsAndLogsBytes - logsSize;
  struct Case {
    const char* what;
    std::function<void(BugReport::Fields&)> change;
    std::optional<QString> refusal;  // none: sent
  };
  // Each limit is tried at its edge or beyond. 16,384 times "é" is 32,768 bytes and passes; one
  // "x" more makes 32,769 and is refused, though it is only 16,385 UTF-16 units. The contact works
  // alike: 128 × 2 = 256 bytes.
  const Case cases[] = {
      // "é" is one UTF-16 unit and two UTF-8 bytes.
      {"description of 32,768 bytes", [](auto& f) { f.text = QString(16384, QChar(0xE9)); }, std::nullopt},
      {"description of 32,769 bytes", [](auto& f) { f.text = QString(16384, QChar(0xE9)) + u'x'; },
       QStringLiteral("nas: description exceeds 32 KiB")},
      {"contact of 256 bytes", [](auto& f) { f.contact = QString(128, QChar(0xE9)); }, std::nullopt},
      {"contact of 257 bytes", [](auto& f) { f.contact = QString(128, QChar(0xE9)) + u'x'; },
       QStringLiteral("nas: contact exceeds 256 bytes")},
      {"signals and crumbs over 256 KiB",
       [](auto& f) {
         // 300 crumbs × 500 characters × 2 bytes are 300,000 bytes of message text, above 262,144.
         // Counted in UTF-16 units the text would be 150,000 and seem to fit.
         for (int i = 0; i < 300; ++i)
           f.breadcrumbs.append(Breadcrumb(BreadcrumbKind::explicit_, QStringLiteral("app"), QString(500, QChar(0xE9)),
                                           test::reportTime()));
       },
       QStringLiteral("nas: signals+breadcrumbs exceed 256 KiB combined")},
      {"attachments and logs at 10 MB",
       [room](auto& f) {
         // 9 MiB are 9,437,184 bytes, so the second attachment gets 1,048,576 less the packed
         // logs, and all three together make exactly 10,485,760.
         f.attachments = {test::attachment(AttachmentKind::image, "a.png", QByteArray(9 * 1024 * 1024, 'a')),
                          test::attachment(AttachmentKind::image, "b.png", QByteArray(room - 9 * 1024 * 1024, 'b'))};
       },
       std::nullopt},
      {"attachments and logs one byte over 10 MB",
       [room](auto& f) {
         // The same split with one byte more, 10,485,761 in all. Neither attachment breaks the
         // limit alone; only the sum with the logs does.
         f.attachments = {
             test::attachment(AttachmentKind::image, "a.png", QByteArray(9 * 1024 * 1024, 'a')),
             test::attachment(AttachmentKind::image, "b.png", QByteArray(room - 9 * 1024 * 1024 + 1, 'b'))};
       },
       QStringLiteral("nas: attachments+logs exceed 10 MB")},
  };
  int sent = 0;
  for (const Case& c : cases) {
    // New fields for each case, so that an oversized value cannot leak into the next one.
    BugReport::Fields f = test::reportFields();
    c.change(f);
    const SinkResult result = send(BugReport(f));
    if (c.refusal) {
      // Permanent, because the same report would break the same limit at every retry.
      EXPECT_EQ(result, (SinkResult{SinkStatus::permanent, c.refusal, std::nullopt})) << c.what;
    } else {
      ++sent;
      EXPECT_EQ(result.status, SinkStatus::ok) << c.what << " " << result.message.value_or("").toStdString();
    }
    EXPECT_EQ(static_cast<int>(stored().size()), sent) << c.what;
  }
}

TEST_F(NasSinkAtTheNas, AnswersByTheNasStatusAndReadsTheIdWhenThereIsOne) {
  struct Case {
    const char* what;
    fk::Fault fault;
    SinkResult expected;
  };
  const auto status = [](int code, std::string body = "{}") {
    fk::Fault fault;
    fault.status = code;
    fault.body = std::move(body);
    return fault;
  };
  // The NAS takes the request and never answers, which must end in the receive time-out.
  fk::Fault silent;
  silent.silent = true;
  fk::Fault dropped;
  dropped.drop = true;
  const auto retry = [](const char* m) {
    return SinkResult{SinkStatus::retryable, QString::fromLatin1(m), std::nullopt};
  };
  const auto final = [](const char* m) {
    return SinkResult{SinkStatus::permanent, QString::fromLatin1(m), std::nullopt};
  };
  // 401, 403 and 502 may pass with time and are retried; 404, 400 and 413 are final, and their
  // message says "HTTP". After a 2xx answer the report counts as delivered even when no id can be
  // read, since sending it again could store it twice.
  const Case cases[] = {
      {"401", status(401), retry("nas: 401")},
      {"403", status(403), retry("nas: 403")},
      {"502", status(502), retry("nas: 502")},
      {"404", status(404), final("nas: HTTP 404")},
      {"400", status(400), final("nas: HTTP 400")},
      {"413", status(413), final("nas: HTTP 413")},
      {"a time-out", silent, retry("nas: receiveTimeout")},
      {"no answer", dropped, retry("nas: connectionError")},
      {"an answer without id", status(201, "{}"), SinkResult{SinkStatus::ok, std::nullopt, std::nullopt}},
      {"an answer that is no JSON", status(200, "<html>"), SinkResult{SinkStatus::ok, std::nullopt, std::nullopt}},
      {"an id that is no text", status(200, R"({"id": 7})"), SinkResult{SinkStatus::ok, std::nullopt, std::nullopt}},
      {"an id", status(201, R"({"id": "r-9"})"), SinkResult{SinkStatus::ok, std::nullopt, QStringLiteral("r-9")}},
  };
  for (const Case& c : cases) {
    nas.server().setFault("POST", "/api/v1/bugreports", c.fault);
    EXPECT_EQ(send(BugReport(test::reportFields())), c.expected) << c.what;
    // Removes the fault so that it cannot outlive its case.
    nas.server().clearFaults();
  }
}

TEST_F(NasSinkAtTheNas, ClipsTheEnvelopesFieldsButKeepsWholeSignals) {
  BugReport::Fields f = test::reportFields();
  // Each value is longer than its limit: 40 against 32, 20 against 16 and 130 against 128. The
  // version is kept in a variable because the signals must still hold all 40 characters.
  const QString version = QString(40, u'v');
  f.signalValues.set(QStringLiteral("app.version"), version);
  f.signalValues.set(QStringLiteral("app.platform"), QString(20, u'p'));
  f.signalValues.set(QStringLiteral("route.current"), QString(130, u'r'));
  ASSERT_EQ(send(BugReport(f)).status, SinkStatus::ok);
  const nlohmann::ordered_json report = stored().at(0).report;
  EXPECT_EQ(report["app_version"], std::string(32, 'v'));
  EXPECT_EQ(report["platform"], std::string(16, 'p'));
  EXPECT_EQ(report["route"], std::string(128, 'r'));
  EXPECT_EQ(report["app_build"], "106");
  EXPECT_EQ(report["signals"]["app.version"], version.toStdString());
  // Without a contact the key is still there, with null as its value.
  EXPECT_TRUE(report["contact"].is_null());
}

// The form and the cloud's part requests put an attachment's type into a header.
TEST(NasSink, AMimeTypeThatCouldEndItsHeaderLineGoesAsPlainBytes) {
  // A parameter such as q=1 is kept. A type with CR, LF or a non-ASCII character is replaced as a
  // whole and not trimmed, and a single LF at the end is enough.
  const std::pair<QString, QByteArray> cases[] = {
      {QStringLiteral("image/jpeg"), "image/jpeg"},
      {QStringLiteral("image/png; q=1"), "image/png; q=1"},
      {QString(), "application/octet-stream"},
      {QStringLiteral("image/png\r\nX-Injected: yes"), "application/octet-stream"},
      {QStringLiteral("image/png\n"), "application/octet-stream"},
      {QStringLiteral("image/p\u00e9g"), "application/octet-stream"},
  };
  for (const auto& [mime, header] : cases) EXPECT_EQ(partContentType(mime), header) << mime.toStdString();
}

// A null client is a state to wait out, so the result is retryable and the report is not lost.
TEST(NasSink, NoClientIsNoAnswer) {
  NasSink sink(NasSink::Deps{.client = [] { return std::shared_ptr<HttpClient>(); },
                             .currentReporter = [] { return std::optional<QString>(); },
                             .activeNasId = [] { return std::optional<QString>(); }});
  test::VirtualTimerSource timers;
  EXPECT_EQ(test::runTaskVirtual(sink.send(BugReport(test::reportFields())), timers),
            (SinkResult{SinkStatus::retryable, QStringLiteral("nas: not connected"), std::nullopt}));
}

// Drops from the previous run first, a tenth (rounded up) at a time, then from the
// current one; both empty: the result stands above the cap.
TEST(GzipLogs, DropsThePreviousRunFirstATenthAtATimeThenTheCurrentOne) {
  BugReport::Fields f = test::reportFields();
  f.previousSessionLogs.clear();
  f.currentLogs.clear();
  // The numbers p0 to p99 and c0 to c49 show which entries were dropped. The noise keeps the
  // entries from shrinking to almost nothing, and the seeds from 1000 up keep the current run's
  // text apart from the previous one's.
  for (int i = 0; i < 100; ++i)
    f.previousSessionLogs.append(LogEntry("prev", "info", QStringLiteral("p%1 ").arg(i) + test::noiseWords(40, i)));
  for (int i = 0; i < 50; ++i)
    f.currentLogs.append(LogEntry("cur", "info", QStringLiteral("c%1 ").arg(i) + test::noiseWords(40, 1000 + i)));
  const BugReport report(f);
  struct Kept {
    qsizetype previous;
    qsizetype current;
  };
  // Unpacks the logs into the two list sizes and the first message of each list, which tells from
  // which end entries were dropped.
  const auto kept = [](const QByteArray& gz) {
    const QJsonObject logs = QJsonDocument::fromJson(test::gunzip(gz)).object();
    const QJsonArray previous = logs.value("previous_session").toArray();
    const QJsonArray current = logs.value("current").toArray();
    return std::make_tuple(previous.size(), current.size(),
                           previous.isEmpty() ? QString() : previous[0].toObject().value("message").toString(),
                           current.isEmpty() ? QString() : current[0].toObject().value("message").toString());
  };
  // A cap of 1 GiB is far above these logs, so nothing is dropped and this is the full size.
  const QByteArray whole = gzipLogs(report, 1LL << 30);
  EXPECT_EQ(std::get<0>(kept(whole)), 100);

  // One byte short: the oldest 10 of the previous run go.
  const QByteArray once = gzipLogs(report, whole.size() - 1);
  EXPECT_LE(once.size(), whole.size() - 1);
  auto [previous, current, firstPrevious, firstCurrent] = kept(once);
  EXPECT_EQ(previous, 90);
  EXPECT_EQ(current, 50);
  EXPECT_TRUE(firstPrevious.startsWith("p10 ")) << firstPrevious.toStdString();

  // The size of the current run alone: the previous run goes whole, 100, 90, 81, ...
  BugReport::Fields currentOnly = f;
  currentOnly.previousSessionLogs.clear();
  // This size is the packed current run with an empty previous list, so it is reached only when
  // all of the previous run is gone. Rounding up makes that possible: from 9 entries down, a tenth
  // still drops one.
  const qint64 currentSize = gzipLogs(BugReport(currentOnly), 1LL << 30).size();
  std::tie(previous, current, firstPrevious, firstCurrent) = kept(gzipLogs(report, currentSize));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(current, 50);
  // One byte less: then the oldest 5 of the current run.
  std::tie(previous, current, firstPrevious, firstCurrent) = kept(gzipLogs(report, currentSize - 1));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(current, 45);
  EXPECT_TRUE(firstCurrent.startsWith("c5 ")) << firstCurrent.toStdString();

  // Nothing fits: both lists empty, above the cap all the same.
  const QByteArray empty = gzipLogs(report, 1);
  EXPECT_GT(empty.size(), 1);
  std::tie(previous, current, firstPrevious, firstCurrent) = kept(empty);
  EXPECT_EQ(previous + current, 0);
  EXPECT_EQ(test::gunzip(empty), QByteArray(R"({"current":[],"previous_session":[]})"));
}

TEST(GzipLogs, GzipBytesWritesOneGzipMemberThatRoundTrips) {
  const QByteArray text = QByteArray("hello ").repeated(1000);
  const QByteArray gz = gzipBytes(text);
  // A gzip member has a 10-byte header and an 8-byte trailer, so 18 bytes is the least it can
  // have. ASSERT protects the indexing below.
  ASSERT_GE(gz.size(), 18);
  EXPECT_EQ(static_cast<quint8>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<quint8>(gz[1]), 0x8b);
  EXPECT_EQ(static_cast<quint8>(gz[2]), 8);  // deflate
  EXPECT_EQ(test::gunzip(gz), text);
  // Empty input still gives a complete member that unpacks to nothing.
  EXPECT_EQ(test::gunzip(gzipBytes(QByteArray())), QByteArray());
}

}  // namespace
}  // namespace lk
