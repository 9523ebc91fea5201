/*
 * Turns the NAS's JSON replies into the settings value types. Small readers at the top supply
 * fallbacks for absent keys, and settings_json::objects checks list replies before their elements
 * are parsed. Parsers that need a present moment take it as `now`, so the caller's clock decides.
 * Notification preferences go through two stages: the reply becomes rows with unique types, then
 * the master and per-event settings are looked up in those rows.
 */
#include "features/settings/settings_models.h"

#include <QJsonArray>

#include <algorithm>

#include "core/nas_plane/card_time.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// Only a missing value takes the fallback; an empty string that was read stays empty.
QString textOr(const QJsonObject& json, const char* key, const QString& fallback = QString()) {
  return json_read::text(json, QLatin1String(key)).value_or(fallback);
}

bool flagOr(const QJsonObject& json, const char* key, bool fallback) {
  return json_read::flag(json, QLatin1String(key)).value_or(fallback);
}

qint64 wholeOr(const QJsonObject& json, const char* key) {
  return json_read::truncatedInteger(json, QLatin1String(key)).value_or(0);
}

}  // namespace

namespace settings_json {

// Absent, empty and unparseable text all give nullopt, so callers cannot tell them apart. Required
// dates then take `now`, while optional ones such as last_used_at stay unset.
std::optional<QDateTime> dateTime(const QJsonObject& json, const QString& key) {
  const std::optional<QString> text = json_read::text(json, key);
  if (!text || text->isEmpty()) return std::nullopt;
  const std::optional<CardTime> time = CardTime::tryParse(*text);
  if (!time) return std::nullopt;
  return time->toDateTime();
}

// One element of the wrong kind fails the whole list instead of being skipped, so a caller never
// gets a partial list. `what` only names the list in the error message.
QList<QJsonObject> objects(const QJsonValue& json, const char* what) {
  QList<QJsonObject> out;
  // Null is an empty list; no JSON at all (an empty or non-JSON body) is no list.
  if (json.isNull()) return out;
  if (!json.isArray()) throw JsonFormatError(QStringLiteral("the %1 is not a JSON array").arg(QLatin1String(what)));
  for (const QJsonValue& element : json.toArray()) {
    if (!element.isObject())
      throw JsonFormatError(QStringLiteral("an element of the %1 is not an object").arg(QLatin1String(what)));
    out.append(element.toObject());
  }
  return out;
}

}  // namespace settings_json

// avatarUrl and registryKey stay optional, so their absence remains visible; the other fields fall
// back to empty text.
UserProfile UserProfile::fromJson(const QJsonObject& json) {
  UserProfile profile;
  profile.id = textOr(json, "id");
  profile.displayName = textOr(json, "display_name");
  profile.email = textOr(json, "email");
  profile.avatarUrl = json_read::text(json, QStringLiteral("avatar_url"));
  profile.role = textOr(json, "role");
  profile.registryKey = json_read::text(json, QStringLiteral("registry_key"));
  return profile;
}

// Both values are always replaced: passing an empty string clears the field, unlike the
// optional-based copyWith methods below.
UserProfile UserProfile::copyWith(QString newDisplayName, QString newEmail) const {
  UserProfile copy = *this;
  copy.displayName = std::move(newDisplayName);
  copy.email = std::move(newEmail);
  return copy;
}

// The match is exact and case-sensitive. Unknown or empty text becomes member, so a role that
// cannot be recognised never grants admin: "Admin" gives member.
DeviceRole deviceRoleFromText(const QString& text) {
  if (text == QLatin1String("admin")) return DeviceRole::admin;
  if (text == QLatin1String("guest")) return DeviceRole::guest;
  return DeviceRole::member;
}

// The switch has no default label, so a compiler that checks enum switches can point out a newly
// added role. Member leaves the switch to share the final return.
QString deviceRoleText(DeviceRole role) {
  switch (role) {
    case DeviceRole::admin:
      return QStringLiteral("admin");
    case DeviceRole::guest:
      return QStringLiteral("guest");
    case DeviceRole::member:
      break;
  }
  return QStringLiteral("member");
}

namespace settings {

NasMember NasMember::fromJson(const QJsonObject& json, const QDateTime& now) {
  NasMember member;
  member.userId = textOr(json, "user_id");
  member.displayName = textOr(json, "display_name");
  member.email = textOr(json, "email");
  member.role = deviceRoleFromText(textOr(json, "role"));
  member.joinedAt = settings_json::dateTime(json, QStringLiteral("joined_at")).value_or(now);
  return member;
}

}  // namespace settings

DriveIndexStatus DriveIndexStatus::fromJson(const QJsonObject& json) {
  // Read for their type only: nothing here shows them.
  json_read::number(json, QStringLiteral("hash_queue_depth"));
  json_read::number(json, QStringLiteral("journal_pending_count"));
  // A missing scan is read as an empty object, so the defaults below apply: {} gives "pending", 0
  // files and 0 errors.
  const QJsonObject scan = json_read::object(json, QStringLiteral("scan")).value_or(QJsonObject());
  DriveIndexStatus status;
  status.status = textOr(scan, "status", QStringLiteral("pending"));
  status.filesIndexed = wholeOr(scan, "files_indexed");
  status.errorCount = wholeOr(scan, "error_count");
  return status;
}

TotpStatus TotpStatus::fromJson(const QJsonObject& json) {
  return {.enrolled = flagOr(json, "enrolled", false), .required = flagOr(json, "required", false)};
}

// An unset argument keeps the current flag, while an explicit false overwrites it: copyWith(false,
// nullopt) on {true, true} gives {false, true}.
TotpStatus TotpStatus::copyWith(std::optional<bool> newEnrolled, std::optional<bool> newRequired) const {
  return {.enrolled = newEnrolled.value_or(enrolled), .required = newRequired.value_or(required)};
}

TotpSetupResult TotpSetupResult::fromJson(const QJsonObject& json) {
  return {.secret = textOr(json, "secret"), .otpauthUrl = textOr(json, "otpauth_url")};
}

// Leaves `token` unset, since only the creation reply is read for it.
WebDavToken WebDavToken::fromListJson(const QJsonObject& json, const QDateTime& now) {
  WebDavToken token;
  token.id = textOr(json, "id");
  token.label = textOr(json, "label");
  token.createdAt = settings_json::dateTime(json, QStringLiteral("created_at")).value_or(now);
  token.lastUsedAt = settings_json::dateTime(json, QStringLiteral("last_used_at"));
  return token;
}

WebDavToken WebDavToken::fromCreationJson(const QJsonObject& json, const QDateTime& now) {
  WebDavToken token;
  token.id = textOr(json, "id");
  token.label = textOr(json, "label");
  token.token = json_read::text(json, QStringLiteral("token"));
  // The creation time is the caller's clock; a created_at in the reply is not read.
  token.createdAt = now;
  return token;
}

NotificationPrefs NotificationPrefs::copyWith(std::optional<bool> newEmail, std::optional<bool> newPush) const {
  return {.emailEnabled = newEmail.value_or(emailEnabled), .pushEnabled = newPush.value_or(pushEnabled)};
}

NotificationPrefRows notificationPrefRowsFromJson(const QJsonValue& json) {
  NotificationPrefRows rows;
  for (const QJsonObject& row : settings_json::objects(json, "notification preferences")) {
    const std::optional<QString> type = json_read::text(row, QStringLiteral("event_type"));
    // The type is the key of the row, so a missing one fails the whole reply rather than being
    // stored under an empty key.
    if (!type) throw JsonFormatError(QStringLiteral("a notification preference has no \"event_type\""));
    const NotificationPrefs prefs{.emailEnabled = flagOr(row, "email_enabled", true),
                                  .pushEnabled = flagOr(row, "push_enabled", true)};
    // For a repeated type the last row wins but keeps the first one's place: all, report, all
    // gives two rows, with all first and holding the third row's flags.
    auto kept = std::find_if(rows.begin(), rows.end(), [&](const auto& entry) { return entry.first == *type; });
    if (kept != rows.end())
      kept->second = prefs;
    else
      rows.append({*type, prefs});
  }
  return rows;
}

namespace {

// Returns nullopt when there is no row, leaving the default to the caller: the master setting and
// the events use different ones.
std::optional<NotificationPrefs> rowOf(const NotificationPrefRows& rows, const QString& type) {
  for (const auto& [rowType, prefs] : rows)
    if (rowType == type) return prefs;
  return std::nullopt;
}

}  // namespace

NotificationPrefs masterNotificationPrefs(const NotificationPrefRows& rows) {
  return rowOf(rows, QLatin1String(kAllNotificationsEventType)).value_or(NotificationPrefs{});
}

// The defaults table decides order and length, so rows of types it does not list are dropped. Its
// flags apply only when the whole row is missing. A row
// {"event_type":"report","email_enabled":false} was already parsed with push on, so it yields
// email off and push on whatever the table says.
NotificationPrefRows eventNotificationPrefs(const NotificationPrefRows& rows) {
  NotificationPrefRows out;
  for (const NotificationEventDefault& kind : kNotificationEventDefaults) {
    const QString type = QLatin1String(kind.eventType);
    const NotificationPrefs fallback{.emailEnabled = kind.emailEnabled, .pushEnabled = kind.pushEnabled};
    out.append({type, rowOf(rows, type).value_or(fallback)});
  }
  return out;
}

ScheduledTask ScheduledTask::fromJson(const QJsonObject& json) {
  ScheduledTask task;
  task.id = textOr(json, "id");
  task.name = textOr(json, "name");
  task.cronExpr = textOr(json, "cron_expr");
  // A task without the flag counts as disabled, whereas absent notification flags count as on.
  task.enabled = flagOr(json, "enabled", false);
  task.lastRunAt = settings_json::dateTime(json, QStringLiteral("last_run_at"));
  // The one lenient key: a config of another kind is an empty configuration.
  const QJsonValue config = json.value(QLatin1String("config"));
  if (config.isObject()) task.config = config.toObject();
  return task;
}

QList<ScheduledTask> ScheduledTask::listFromJson(const QJsonValue& json) {
  QList<ScheduledTask> tasks;
  for (const QJsonObject& task : settings_json::objects(json, "task list")) tasks.append(fromJson(task));
  return tasks;
}

AuditLogEntry AuditLogEntry::fromJson(const QJsonObject& json, const QDateTime& now) {
  json_read::text(json, QStringLiteral("request_id"));  // text or null; not kept
  AuditLogEntry entry;
  entry.id = wholeOr(json, "id");
  entry.userId = json_read::text(json, QStringLiteral("user_id"));
  entry.action = textOr(json, "action");
  entry.targetType = textOr(json, "target_type");
  entry.targetId = textOr(json, "target_id");
  entry.ipAddress = json_read::text(json, QStringLiteral("ip_address"));
  entry.createdAt = settings_json::dateTime(json, QStringLiteral("created_at")).value_or(now);
  return entry;
}

// An absent name means the sent one stands. A name that is present must be text, so null throws,
// and an empty string is returned as it is.
QString confirmedDeviceName(const QJsonValue& reply, const QString& sent) {
  if (!reply.isObject()) throw JsonFormatError(QStringLiteral("The rename reply is not an object"));
  const QJsonObject object = reply.toObject();
  const auto name = object.constFind(QStringLiteral("name"));
  if (name == object.constEnd()) return sent;
  if (!name->isString()) throw JsonFormatError(QStringLiteral("The rename reply's name is not text"));
  return name->toString();
}

DeviceResetResult DeviceResetResult::fromJson(const QJsonValue& json) {
  if (!json.isObject()) throw JsonFormatError(QStringLiteral("The reset reply is not an object"));
  const QJsonObject reply = json.toObject();
  // Absent keys pass, but a present null throws. device_id is checked only for its type and not
  // kept; an absent claim_code ends up as an empty string.
  for (const QString& key : {QStringLiteral("claim_code"), QStringLiteral("device_id")}) {
    if (reply.contains(key) && !reply.value(key).isString())
      throw JsonFormatError(QStringLiteral("The reset reply's ") + key + QStringLiteral(" is not text"));
  }
  DeviceResetResult result;
  result.claimCode = reply.value(QStringLiteral("claim_code")).toString();
  return result;
}

}  // namespace lk
