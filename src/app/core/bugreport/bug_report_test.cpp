/*
 * Checks the report's value type from outside: what is masked, the exact JSON it writes, and what
 * it accepts when read back. Most tests start from sampleReport; the reading tests change one
 * top-level member of its stored text through withMember and feed the result to fromStorageJson,
 * so a refusal can be put down to that member. The last test covers the id generator alone.
 */
#include "core/bugreport/bug_report.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/bugreport/log_json.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_read.h"

// Readable failure output for texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

QDateTime utc(int h, int m, int s, int ms = 0) { return QDateTime(QDate(2025, 3, 1), QTime(h, m, s, ms), Qt::UTC); }

// The expected texts in the tests below spell out these values, so a change here has to be made
// there too. The reporter's uid is left unset on purpose of the envelope test, which expects a
// null for it.
BugReport sampleReport() {
  BugReport::Fields f;
  f.id = QStringLiteral("0f8e2a4c-1b3d-4e5f-9a7b-c6d5e4f3a2b1");
  // One hour ahead of UTC: 10:30:05.123 here has to become 09:30:05.123 in the report.
  f.createdAt = QDateTime(QDate(2025, 3, 1), QTime(10, 30, 5, 123), QTimeZone(3600));
  f.text = QStringLiteral("Upload hangs; write to ann@example.com");
  f.signalValues = TextMap{{QStringLiteral("app.version"), QStringLiteral("1.4.0")},
                           {QStringLiteral("auth.role"), QStringLiteral("admin")}};
  f.breadcrumbs = {
      Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("nav"), QStringLiteral("push /files"), utc(9, 29, 0, 5))};
  f.currentLogs = {LogEntry(QStringLiteral("mount"), QStringLiteral("warn"), QStringLiteral("slow"), utc(9, 29, 1))};
  f.previousSessionLogs = {
      LogEntry(QStringLiteral("zone"), QStringLiteral("error"), QStringLiteral("boom"), utc(8, 0, 0))};
  f.attachments = {Attachment{AttachmentKind::screenshot, QStringLiteral("image/png"), QStringLiteral("screen.png"),
                              QByteArray("\x89PNG", 4)}};
  f.remoteIds = TextMap{{QStringLiteral("nas"), QStringLiteral("r-17")}};
  f.contact = QStringLiteral("bob@example.com");
  return BugReport(std::move(f));
}

TEST(BugReport, HoldsUtcAndMasksTheTextButNotTheContact) {
  const BugReport report = sampleReport();
  // Date-times compare by instant, whatever their zone, so the conversion to UTC needs this check
  // of its own.
  EXPECT_EQ(report.createdAt().timeSpec(), Qt::UTC);
  EXPECT_EQ(report.createdAt(), utc(9, 30, 5, 123));
  EXPECT_EQ(report.text(), QStringLiteral("Upload hangs; write to [REDACTED_EMAIL]"));
  EXPECT_EQ(report.contact(), QStringLiteral("bob@example.com"));
}

TEST(BugReport, EnvelopeHasItsKeysInOrderAndNullsForAbsentFields) {
  const QByteArray envelope = sampleReport().toEnvelopeJson().toText();
  // Compared as text and not as parsed JSON, so the key order and the explicit null count too.
  // Logs and attachments appear only as their numbers.
  EXPECT_EQ(envelope,
            QByteArray(R"({"schema_version":1,"id":"0f8e2a4c-1b3d-4e5f-9a7b-c6d5e4f3a2b1",)"
                       R"("created_at":"2025-03-01T09:30:05.123Z","text":"Upload hangs; write to [REDACTED_EMAIL]",)"
                       R"("reporter_uid":null,"contact":"bob@example.com",)"
                       R"("signals":{"app.version":"1.4.0","auth.role":"admin"},)"
                       R"("breadcrumbs":[{"ts":"2025-03-01T09:29:00.005Z","kind":"navigation","area":"nav",)"
                       R"("message":"push /files"}],"remote_ids":{"nas":"r-17"},)"
                       R"("attachment_count":1,"log_count":1,"previous_session_log_count":1})"));
}

TEST(BugReport, StorageFormAddsLogsAndAttachmentMetadataAfterTheEnvelope) {
  const BugReport report = sampleReport();
  const QByteArray storage = report.toStorageJson().toText();
  const QByteArray envelope = report.toEnvelopeJson().toText();
  // chopped(1) takes off the envelope's closing brace; the storage text must go on with a comma at
  // exactly that place.
  ASSERT_TRUE(storage.startsWith(envelope.chopped(1) + ','));
  // The attachment is stored by kind, mime and name only, without its bytes.
  EXPECT_TRUE(storage.endsWith(QByteArray(R"("logs":{"current":[)") + report.currentLogs().first().toJson().toUtf8() +
                               R"(],"previous_session":[)" + report.previousSessionLogs().first().toJson().toUtf8() +
                               R"(]},"attachments":[{"kind":"screenshot","mime":"image/png","name":"screen.png"}]})"))
      << storage.toStdString();
}

TEST(BugReport, StorageRoundTripGivesAnEqualReport) {
  const BugReport report = sampleReport();
  // The stored text has no attachment bytes, so the attachments are passed in beside it; without
  // them the two reports could not be equal.
  const BugReport back = BugReport::fromStorageJson(report.toStorageJson().toText(), report.attachments());
  EXPECT_EQ(back, report);
  EXPECT_EQ(back.createdAt(), utc(9, 30, 5, 123));
  // Looked up by position, to see that the signals keep their order through storage.
  EXPECT_EQ(back.signalValues().entries().first().first, QStringLiteral("app.version"));
}

// The storage text of the sample with one member replaced (or removed when value is empty).
QByteArray withMember(const QByteArray& key, const QByteArray& value) {
  const QByteArray storage = sampleReport().toStorageJson().toText();
  // Taken in stored order, so the members that are not replaced stay where they were.
  QList<json_read::OrderedMember> members = json_read::orderedMembers(storage);
  QByteArray out("{");
  bool replaced = false;
  for (const auto& member : members) {
    QByteArray text = member.text;
    if (member.key.toUtf8() == key) {
      replaced = true;
      // Leaving before the comma is written keeps the object valid whichever member is removed,
      // the first and last included.
      if (value.isEmpty()) continue;
      text = value;
    }
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    out += '"' + member.key.toUtf8() + "\":" + text;
  }
  // A key the sample lacks is appended at the end; removing such a key changes nothing.
  if (!replaced && !value.isEmpty()) out += ",\"" + key + "\":" + value;
  return out + '}';
}

// An absent or null version is accepted. A higher one gets its own exception carrying the number
// found, while a fraction or a string is a format error.
TEST(BugReport, SchemaVersionTable) {
  EXPECT_NO_THROW(BugReport::fromStorageJson(withMember("schema_version", {}), {}));
  EXPECT_NO_THROW(BugReport::fromStorageJson(withMember("schema_version", "null"), {}));
  try {
    BugReport::fromStorageJson(withMember("schema_version", "2"), {});
    FAIL() << "schema 2 was read";
  } catch (const BugReportSchemaTooNewException& e) {
    EXPECT_STREQ(e.what(), "BugReport schema_version 2 is newer than the max supported version 1");
    EXPECT_EQ(e.found(), 2);
  }
  EXPECT_THROW(BugReport::fromStorageJson(withMember("schema_version", "1.5"), {}), JsonFormatError);
  EXPECT_THROW(BugReport::fromStorageJson(withMember("schema_version", "\"1\""), {}), JsonFormatError);
}

TEST(BugReport, RemoteIdsAbsentOrNullReadAsEmpty) {
  // The empty value makes withMember drop the key, so the loop covers both the absent and the null
  // form.
  for (const QByteArray& value : {QByteArray(), QByteArray("null")}) {
    const BugReport report = BugReport::fromStorageJson(withMember("remote_ids", value), {});
    EXPECT_TRUE(report.remoteIds().isEmpty()) << value.toStdString();
  }
  const BugReport absentOptionals = BugReport::fromStorageJson(withMember("contact", "null"), {});
  EXPECT_FALSE(absentOptionals.contact());
}

// An empty value removes the member, so "id" and "signals" are tried both with a wrong type and
// missing. The type of the exception is left open for these cases.
TEST(BugReport, StrictReadingRefusesWrongShapes) {
  const std::pair<QByteArray, QByteArray> cases[] = {
      {"id", "7"},
      {"id", {}},
      {"created_at", "\"yesterday\""},
      {"text", "null"},
      {"signals", "{\"a\":1}"},
      {"signals", "[]"},
      {"signals", {}},
      {"breadcrumbs", "[1]"},
      {"breadcrumbs", "[{\"ts\":\"2025-03-01T09:00:00Z\",\"kind\":\"odd\",\"area\":\"a\",\"message\":\"m\"}]"},
      {"remote_ids", "{\"nas\":3}"},
      {"logs", "{\"current\":[]}"},
      {"logs", "{\"current\":[{\"level\":\"info\"}],\"previous_session\":[]}"},
      {"contact", "5"},
      {"reporter_uid", "false"},
  };
  for (const auto& [key, value] : cases) {
    EXPECT_ANY_THROW(BugReport::fromStorageJson(withMember(key, value), {}))
        << key.toStdString() << "=" << value.toStdString();
  }
  // A top level that is not an object cannot be made with withMember, so it is tried apart.
  EXPECT_THROW(BugReport::fromStorageJson("[1]", {}), JsonFormatError);
}

TEST(BugReport, ReadingMasksMessagesAgainAndIgnoresStoredAttachmentsAndCounts) {
  // The stored count says 99 and the text still lists a screenshot, yet no attachments are passed
  // in, so the report must end up with none.
  QByteArray storage = withMember("attachment_count", "99");
  // Edits the raw text, as if storage held unmasked messages. The quotes in the pattern limit the
  // match to the whole string value.
  storage.replace("\"slow\"", "\"slow for Bearer abc.def\"");
  storage.replace("\"push /files\"", "\"push /s/Zt9kQ2xYz\"");
  const BugReport report = BugReport::fromStorageJson(storage, {});
  EXPECT_EQ(report.currentLogs().first().message(), QStringLiteral("slow for Bearer [REDACTED]"));
  EXPECT_EQ(report.breadcrumbs().first().message(), QStringLiteral("push /s/<redacted>"));
  EXPECT_TRUE(report.attachments().isEmpty());
}

// "nas" is in the sample as r-17 and must become r-18; "cloud" is new.
TEST(BugReport, CopyWithAddsOrReplacesRemoteIds) {
  const BugReport report = sampleReport().copyWith(
      TextMap{{QStringLiteral("cloud"), QStringLiteral("c-1")}, {QStringLiteral("nas"), QStringLiteral("r-18")}});
  EXPECT_EQ(report.remoteIds(), (TextMap{{QStringLiteral("nas"), QStringLiteral("r-18")},
                                         {QStringLiteral("cloud"), QStringLiteral("c-1")}}));
}

TEST(BugReport, ShortIdDropsDashesAndKeepsSix) {
  EXPECT_EQ(sampleReport().shortId(), QStringLiteral("0f8e2a"));
  BugReport::Fields f;
  // Only three characters remain without the dashes, fewer than six, and they come back without
  // padding.
  f.id = QStringLiteral("a-b-c");
  EXPECT_EQ(BugReport(f).shortId(), QStringLiteral("abc"));
}

TEST(NewReportId, IsARandomVersion4Uuid) {
  // The third group starts with the version digit 4; the fourth starts with 8, 9, a or b, the four
  // digits whose top two bits are the variant 10.
  static const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> seen;
  for (int i = 0; i < 1000; ++i) {
    const QString id = newReportId();
    ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  // A set drops duplicates, so a single repeated id would leave fewer than 1000.
  EXPECT_EQ(seen.size(), 1000);
}

}  // namespace
}  // namespace lk
