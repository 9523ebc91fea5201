// The settings records read from NAS JSON: the tables' defaults, the drive-name and
// role rules, the strict types (a present value of another kind fails the reply) and
// the notification rows.

#include "features/settings/settings_models.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

#include "core/utils/json/json_read.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// Parses a JSON literal for the tests below. The check is an EXPECT because a function that
// returns a value can't use ASSERT, so a malformed literal is recorded as a failure and the test
// goes on with an empty object.
QJsonObject objectOf(const char* text) {
  const QJsonDocument document = QJsonDocument::fromJson(text);
  EXPECT_TRUE(document.isObject()) << text;
  return document.object();
}

// Passed in wherever a reader needs the current time. No JSON date in these tests equals it, so
// finding it in a record proves that the fallback was taken.
const QDateTime kNow = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);

TEST(SettingsModels, ProfilesMembersAndRoles) {
  EXPECT_EQ(UserProfile::fromJson(objectOf("{}")), UserProfile{});
  const UserProfile read = UserProfile::fromJson(objectOf(
      R"({"id":"u1","display_name":"Ada","email":"a@x.test","role":"admin","avatar_url":null,"registry_key":"rk"})"));
  // An explicit null reads as no value. Another type under the same key, such as false, throws
  // instead.
  EXPECT_EQ(read.avatarUrl, std::nullopt);
  EXPECT_EQ(read.registryKey, QStringLiteral("rk"));
  // Replaces the name and the email; id, registry key and role must come through unchanged.
  const UserProfile renamed = read.copyWith(QStringLiteral("Ada L"), QStringLiteral("l@x.test"));
  EXPECT_EQ(renamed.displayName, QStringLiteral("Ada L"));
  EXPECT_EQ(renamed.email, QStringLiteral("l@x.test"));
  EXPECT_EQ(renamed.id, read.id);
  EXPECT_EQ(renamed.registryKey, read.registryKey);
  EXPECT_EQ(renamed.role, read.role);

  struct Role {
    const char* json;
    DeviceRole role;
  };
  // Role text is matched exactly, case included: "Admin", the unknown "owner" and a missing key
  // all end as member, and none of them fails the reply.
  for (const Role& c : {Role{R"({"role":"admin"})", DeviceRole::admin}, Role{R"({"role":"guest"})", DeviceRole::guest},
                        Role{R"({"role":"Admin"})", DeviceRole::member},
                        Role{R"({"role":"owner"})", DeviceRole::member}, Role{"{}", DeviceRole::member}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(settings::NasMember::fromJson(objectOf(c.json), kNow).role, c.role);
  }
  // Text that is no date, empty text and a missing key all fall back to the time passed in. A
  // number under the same key throws instead.
  for (const char* joined : {R"({"joined_at":"no date"})", R"({"joined_at":""})", "{}"})
    EXPECT_EQ(settings::NasMember::fromJson(objectOf(joined), kNow).joinedAt, kNow) << joined;
  // The offset is applied: 09:30:05 at +02:00 is 07:30:05 UTC.
  EXPECT_EQ(settings::NasMember::fromJson(objectOf(R"({"joined_at":"2026-03-01T09:30:05+02:00"})"), kNow).joinedAt,
            QDateTime(QDate(2026, 3, 1), QTime(7, 30, 5), Qt::UTC));
  EXPECT_EQ(deviceRoleText(DeviceRole::guest), QStringLiteral("guest"));
}

TEST(SettingsModels, ATimeWithoutAZoneIsLocalTime) {
  // POSIX-style zone names count the other way round, so GMT-2 lies two hours ahead of UTC and
  // 12:00 there is 10:00 UTC. The guard must exist before the read, because the conversion uses
  // the zone set at that moment.
  const test::ZoneGuard zone("Etc/GMT-2");  // UTC+2
  const settings::NasMember member =
      settings::NasMember::fromJson(objectOf(R"({"joined_at":"2026-07-01T12:00:00"})"), kNow);
  EXPECT_EQ(member.joinedAt, QDateTime(QDate(2026, 7, 1), QTime(10, 0), Qt::UTC));
}

TEST(SettingsModels, DrivesAndTheirIndex) {
  struct Name {
    const char* json;
    const char* name;
  };
  // A label gets the letter added only when the path is a drive letter: "Backup" on "E:/" becomes
  // "Backup (E:)", while "Media" on "/mnt/media" stays as it is. Without a label the path is the
  // name, with a drive letter raised to upper case. A lone "e" has no colon, so it counts as a
  // plain path and keeps its case.
  for (const Name& c : {Name{R"({"label":"Backup","mount_path":"E:/"})", "Backup (E:)"},
                        Name{R"({"label":"Media","mount_path":"/mnt/media"})", "Media"},
                        Name{R"({"mount_path":"/mnt/usb1"})", "/mnt/usb1"}, Name{R"({"mount_path":"e:"})", "E:"},
                        Name{R"({"mount_path":"e"})", "e"}, Name{"{}", ""}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(StorageDrive::fromJson(objectOf(c.json)).name, QString::fromUtf8(c.name));
  }
  // Upper-case "FAILING" is still recognised, and the fraction of a size is cut, not rounded:
  // 1000.9 gives 1000, not 1001.
  const StorageDrive drive =
      StorageDrive::fromJson(objectOf(R"({"smart_status":"FAILING","total_bytes":1000.9,"is_available":true})"));
  EXPECT_EQ(drive.health, DriveHealth::failing);
  EXPECT_EQ(drive.totalBytes, 1000);
  EXPECT_TRUE(drive.isAvailable);
  // An unlisted status word maps to unknown instead of failing the reply.
  EXPECT_EQ(StorageDrive::fromJson(objectOf(R"({"smart_status":"degraded"})")).health, DriveHealth::unknown);
  // A null list is an empty list; an object in its place throws.
  EXPECT_EQ(StorageDrive::listFromJson(QJsonValue(QJsonValue::Null)), QList<StorageDrive>());

  // Without a "scan" member the status stays at its defaults, whatever the queue counters say.
  // Those counters are still type-checked.
  EXPECT_EQ(DriveIndexStatus::fromJson(objectOf(R"({"hash_queue_depth":3,"journal_pending_count":0})")),
            DriveIndexStatus{});
  const DriveIndexStatus scan =
      DriveIndexStatus::fromJson(objectOf(R"({"scan":{"status":"running","files_indexed":12.7,"error_count":2}})"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(scan, (DriveIndexStatus{QStringLiteral("running"), 12, 2}));
}

TEST(SettingsModels, TokensTasksAndLogRows) {
  const WebDavToken listed =
      WebDavToken::fromListJson(objectOf(R"({"id":"t1","label":"Finder","token":"leaked"})"), kNow);
  // A missing creation time becomes the time passed in, but a missing last use stays empty, so
  // "not used yet" is not shown as "used just now".
  EXPECT_EQ(listed.createdAt, kNow);
  EXPECT_EQ(listed.lastUsedAt, std::nullopt);
  EXPECT_EQ(listed.token, std::nullopt) << "a listed token never carries its secret";
  // Tests only that a time is present, not which one.
  EXPECT_TRUE(WebDavToken::fromListJson(objectOf(R"({"last_used_at":"2026-11-30T10:00:00Z"})"), kNow).lastUsedAt);

  // The creation reader keeps the secret but ignores both dates in the reply: the 2020 creation
  // time gives way to the time passed in, and the last use stays empty.
  const WebDavToken created = WebDavToken::fromCreationJson(
      objectOf(R"({"id":"t2","label":"Mount","token":"s3cret","created_at":"2020-01-01T00:00:00Z",
                   "last_used_at":"2020-01-02T00:00:00Z"})"),
      kNow);
  EXPECT_EQ(created,
            (WebDavToken{QStringLiteral("t2"), QStringLiteral("Mount"), kNow, std::nullopt, QStringLiteral("s3cret")}));

  // The array under "config" becomes an empty object here, an exception to the strict types. An
  // empty last run reads as no run.
  const ScheduledTask task = ScheduledTask::fromJson(
      objectOf(R"({"id":"k","name":"scrub","cron_expr":"0 3 * * *","enabled":true,"config":[1],"last_run_at":""})"));
  EXPECT_TRUE(task.config.isEmpty());
  EXPECT_EQ(task.lastRunAt, std::nullopt);
  EXPECT_TRUE(task.enabled);
  EXPECT_EQ(ScheduledTask::fromJson(objectOf(R"({"config":{"keep":7}})")).config, objectOf(R"({"keep":7})"));
  EXPECT_TRUE(ScheduledTask::listFromJson(QJsonValue(QJsonValue::Null)).isEmpty());

  // Covers three lenient paths at once: the id 41.9 is cut to 41, a null request id is accepted,
  // and an unreadable date becomes the time passed in.
  const AuditLogEntry row =
      AuditLogEntry::fromJson(objectOf(R"({"id":41.9,"action":"user.login","ip_address":"10.0.0.5",
                                          "request_id":null,"created_at":"bad"})"),
                              kNow);
  EXPECT_EQ(row.id, 41);
  EXPECT_EQ(row.userId, std::nullopt);
  EXPECT_EQ(row.ipAddress, QStringLiteral("10.0.0.5"));
  EXPECT_EQ(row.createdAt, kNow);
}

// A present value of another JSON type fails the whole reply, whatever the key.
TEST(SettingsModels, AValueOfAnotherTypeFailsTheReply) {
  // The read is stored as a callable so that it runs inside EXPECT_THROW and not while the table
  // is being built.
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"display_name 5", [] { UserProfile::fromJson(objectOf(R"({"display_name":5})")); }},
      {"avatar_url false", [] { UserProfile::fromJson(objectOf(R"({"avatar_url":false})")); }},
      {"is_available 1", [] { StorageDrive::fromJson(objectOf(R"({"is_available":1})")); }},
      {"total_bytes \"10\"", [] { StorageDrive::fromJson(objectOf(R"({"total_bytes":"10"})")); }},
      {"a drive list object", [] { StorageDrive::listFromJson(objectOf("{}")); }},
      {"role 1", [] { settings::NasMember::fromJson(objectOf(R"({"role":1})"), kNow); }},
      {"joined_at 5", [] { settings::NasMember::fromJson(objectOf(R"({"joined_at":5})"), kNow); }},
      {"scan a list", [] { DriveIndexStatus::fromJson(objectOf(R"({"scan":[]})")); }},
      {"hash_queue_depth \"3\"", [] { DriveIndexStatus::fromJson(objectOf(R"({"hash_queue_depth":"3"})")); }},
      {"enrolled \"yes\"", [] { TotpStatus::fromJson(objectOf(R"({"enrolled":"yes"})")); }},
      {"secret 7", [] { TotpSetupResult::fromJson(objectOf(R"({"secret":7})")); }},
      {"token 1", [] { WebDavToken::fromCreationJson(objectOf(R"({"token":1})"), kNow); }},
      {"enabled 1", [] { ScheduledTask::fromJson(objectOf(R"({"enabled":1})")); }},
      {"a task list element", [] { ScheduledTask::listFromJson(QJsonDocument::fromJson("[1]").array()); }},
      {"request_id 3", [] { AuditLogEntry::fromJson(objectOf(R"({"request_id":3})"), kNow); }},
      {"log id \"1\"", [] { AuditLogEntry::fromJson(objectOf(R"({"id":"1"})"), kNow); }},
  };
  // Any other exception type, or none, fails the row, and the trace names it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.read(), JsonFormatError);
  }
}

TEST(SettingsModels, NotificationRows) {
  // The rows include a type of no known event and share_access twice, to show which of two rows
  // counts.
  const NotificationPrefRows rows = notificationPrefRowsFromJson(QJsonDocument::fromJson(R"([
      {"event_type":"share_access","email_enabled":true},
      {"event_type":"all","push_enabled":false},
      {"event_type":"elsewhere","email_enabled":false},
      {"event_type":"share_access","email_enabled":false,"push_enabled":true}])")
                                                                     .array());
  // The "all" row sets only push, so the missing email flag reads as true. Without such a row the
  // defaults apply.
  EXPECT_EQ(masterNotificationPrefs(rows), (NotificationPrefs{true, false}));
  EXPECT_EQ(masterNotificationPrefs({}), NotificationPrefs{});

  const NotificationPrefRows events = eventNotificationPrefs(rows);
  // Must stop the test on a mismatch, since the loop uses the same index in the defaults table.
  ASSERT_EQ(events.size(), 8);
  for (qsizetype i = 0; i < events.size(); ++i) {
    const NotificationEventDefault& kind = kNotificationEventDefaults[static_cast<size_t>(i)];
    SCOPED_TRACE(kind.eventType);
    EXPECT_EQ(events[i].first, QLatin1String(kind.eventType));
    // The later of the two share_access rows wins, giving email off and push on. Every other event
    // keeps its own default, and the row of the unknown type has no place in the result.
    const NotificationPrefs expected = events[i].first == QLatin1String("share_access")
                                           ? NotificationPrefs{false, true}
                                           : NotificationPrefs{kind.emailEnabled, kind.pushEnabled};
    EXPECT_EQ(events[i].second, expected);
  }
  // An empty optional keeps the current value, so push stays at its default of true.
  EXPECT_EQ(NotificationPrefs{}.copyWith(false, std::nullopt), (NotificationPrefs{false, true}));
  EXPECT_EQ(TotpStatus{}.copyWith(std::nullopt, true), (TotpStatus{false, true}));

  EXPECT_TRUE(notificationPrefRowsFromJson(QJsonValue(QJsonValue::Null)).isEmpty());
  // A row must name its event: a missing or null type throws, as do a number for a flag, an
  // element that is no object, and an object in place of the list.
  for (const char* bad : {R"([{"email_enabled":true}])", R"([{"event_type":null}])",
                          R"([{"event_type":"all","push_enabled":0}])", "[1]", R"({"event_type":"all"})"}) {
    SCOPED_TRACE(bad);
    const QJsonDocument document = QJsonDocument::fromJson(bad);
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    EXPECT_THROW(notificationPrefRowsFromJson(value), JsonFormatError);
  }
}

}  // namespace
}  // namespace lk
