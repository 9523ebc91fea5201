/*
 * Checks log entries and breadcrumbs at both ends: the exact JSON text they write, and what they
 * accept when read back. Where key order matters the text is compared whole, as parsing it into a
 * QJsonObject would lose the order. Fixed times carry an explicit zone, so the results do not
 * depend on the machine's own.
 */
#include "core/bugreport/log_entry.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/bugreport/breadcrumb.h"
#include "core/bugreport/log_json.h"

namespace lk {
namespace {

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(LogEntry, WritesKeysInOrderWithUtcMilliseconds) {
  // The zone is 3600 seconds ahead of UTC, so 10:30:05.123 must come out as 09:30:05.123Z.
  const QDateTime local(QDate(2025, 3, 1), QTime(10, 30, 5, 123), QTimeZone(3600));
  const LogEntry entry(QStringLiteral("mount"), QStringLiteral("error"), QStringLiteral("failed"), local);
  EXPECT_EQ(
      entry.toJson(),
      QStringLiteral(R"({"ts":"2025-03-01T09:30:05.123Z","level":"error","component":"mount","message":"failed"})"));
}

TEST(LogEntry, MasksOnConstructionAndEscapesText) {
  // The text mixes what needs escaping: quotes, newline, tab, a control character and half a
  // surrogate pair. Masking takes the closing quote along with the token and stops at the newline,
  // so the expected message has one quote only.
  const LogEntry entry(QStringLiteral("auth"), QStringLiteral("warn"),
                       QStringLiteral("header \"Authorization: Bearer abc\"\n\ttab") + QChar(0x01) + QChar(0xD800));
  EXPECT_EQ(entry.message(),
            QStringLiteral("header \"Authorization: Bearer [REDACTED]\n\ttab") + QChar(0x01) + QChar(0xD800));
  EXPECT_TRUE(entry.toJson().endsWith(
      QStringLiteral(R"("message":"header \"Authorization: Bearer [REDACTED]\n\ttab\u0001\ud800"})")))
      << entry.toJson().toStdString();
}

TEST(LogEntry, WithoutTimeCarriesItsCreationTime) {
  // The clock is read on both sides of the construction, so the check holds however long the steps
  // take.
  const QDateTime before = QDateTime::currentDateTimeUtc();
  const LogEntry entry(QStringLiteral("zone"), QStringLiteral("info"), QStringLiteral("x"));
  const QDateTime after = QDateTime::currentDateTimeUtc();
  EXPECT_GE(entry.ts(), before);
  EXPECT_LE(entry.ts(), after);
  EXPECT_TRUE(entry.toJson().contains(QStringLiteral("Z\",\"level\"")));
}

TEST(LogEntry, ReadsBackAndMasksAgain) {
  const LogEntry entry = LogEntry::fromJson(
      object(R"({"message":"token=abc","component":"p2p","level":"info","ts":"2025-03-01T09:30:05.123Z"})"));
  EXPECT_EQ(entry.message(), QStringLiteral("token=[REDACTED]"));
  EXPECT_EQ(entry.component(), QStringLiteral("p2p"));
  EXPECT_EQ(entry.ts(), QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5, 123), QTimeZone::utc()));

  // Quotes and a backslash show that reading undoes the escaping exactly; comparing the JSON also
  // compares the time, to the millisecond.
  const LogEntry original(QStringLiteral("mount"), QStringLiteral("error"), QStringLiteral("a \"b\" \\ c"));
  const LogEntry back = LogEntry::fromJson(QJsonDocument::fromJson(original.toJson().toUtf8()).object());
  EXPECT_EQ(back.toJson(), original.toJson());
}

TEST(LogEntry, RejectsIncompleteObjects) {
  // In turn: no message, a number as message, null as component, a time that does not parse, a
  // number as time.
  const char* bad[] = {
      R"({"component":"a","level":"info","ts":"2025-03-01T09:30:05.123Z"})",
      R"({"message":1,"component":"a","level":"info","ts":"2025-03-01T09:30:05.123Z"})",
      R"({"message":"m","component":null,"level":"info","ts":"2025-03-01T09:30:05.123Z"})",
      R"({"message":"m","component":"a","level":"info","ts":"yesterday"})",
      R"({"message":"m","component":"a","level":"info","ts":12})",
  };
  for (const char* json : bad) EXPECT_THROW(LogEntry::fromJson(object(json)), LogFormatError) << json;
}

TEST(Breadcrumb, JsonOrderKindsAndMasking) {
  const QDateTime ts(QDate(2025, 3, 1), QTime(9, 30, 5, 7), QTimeZone::utc());
  const Breadcrumb crumb(BreadcrumbKind::network, QStringLiteral("net"), QStringLiteral("GET /s/abc -> 200"), ts);
  EXPECT_EQ(
      crumb.toJson(),
      QStringLiteral(
          R"({"ts":"2025-03-01T09:30:05.007Z","kind":"network","area":"net","message":"GET /s/<redacted> -> 200"})"));

  const Breadcrumb stored = Breadcrumb::fromJson(
      object(R"({"ts":"2025-03-01T09:30:05.007Z","kind":"explicit","area":"x","message":"otp=123456"})"));
  EXPECT_EQ(stored.kind(), BreadcrumbKind::explicit_);
  EXPECT_EQ(stored.message(), QStringLiteral("otp=[REDACTED]"));

  // A time without a fraction is readable, so the unknown kind here, and the missing area below,
  // must cause the error.
  EXPECT_THROW(Breadcrumb::fromJson(object(R"({"ts":"2025-03-01T09:30:05Z","kind":"other","area":"x","message":"m"})")),
               LogFormatError);
  EXPECT_THROW(Breadcrumb::fromJson(object(R"({"ts":"2025-03-01T09:30:05Z","kind":"network","message":"m"})")),
               LogFormatError);
}

}  // namespace
}  // namespace lk
