#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

#include "features/drives/storage_drive.h"

// The records a NAS's settings endpoints answer with. Every reader is strict: an
// absent or null key takes its default, a value of another JSON type fails the whole
// reply with JsonFormatError. Readers that fall back to "now" take it from the caller.
namespace lk {

// The signed-in user as the NAS knows them (GET /api/v1/me).
struct UserProfile {
  QString id;  // empty: not read from the NAS
  QString displayName;
  QString email;
  std::optional<QString> avatarUrl;
  QString role;  // the raw role word
  std::optional<QString> registryKey;

  static UserProfile fromJson(const QJsonObject& json);
  UserProfile copyWith(QString newDisplayName, QString newEmail) const;
  bool operator==(const UserProfile&) const = default;
};

// The role of a member on a NAS.
enum class DeviceRole { admin, member, guest };
// Exactly "admin" or "guest"; anything else (other cases included) is member.
DeviceRole deviceRoleFromText(const QString& text);
QString deviceRoleText(DeviceRole role);

// A member of the settings' member list. Its own namespace: sharing has a NasMember
// of another shape (its folder-member rows).
namespace settings {
struct NasMember {
  QString userId;
  QString displayName;
  QString email;
  DeviceRole role = DeviceRole::member;
  QDateTime joinedAt;

  // joined_at absent, empty or no date: now.
  static NasMember fromJson(const QJsonObject& json, const QDateTime& now);
  bool operator==(const NasMember&) const = default;
};

// The code of a new invite: the reply's `code`, empty when absent or null; a `code`
// of another type is JsonFormatError.
QString inviteCodeFromJson(const QJsonObject& reply);
}  // namespace settings

// The NAS's file indexer for one drive: the reply's `scan` object (absent: empty).
struct DriveIndexStatus {
  QString status = QStringLiteral("pending");
  qint64 filesIndexed = 0;
  qint64 errorCount = 0;

  static DriveIndexStatus fromJson(const QJsonObject& json);
  bool operator==(const DriveIndexStatus&) const = default;
};

// Two-factor authentication of the signed-in user on this NAS.
struct TotpStatus {
  bool enrolled = false;
  bool required = false;

  static TotpStatus fromJson(const QJsonObject& json);
  TotpStatus copyWith(std::optional<bool> newEnrolled, std::optional<bool> newRequired) const;
  bool operator==(const TotpStatus&) const = default;
};

// The start of a TOTP enrolment: the shared secret and its otpauth:// address (both
// secrets: never logged).
struct TotpSetupResult {
  QString secret;
  QString otpauthUrl;

  static TotpSetupResult fromJson(const QJsonObject& json);
  bool operator==(const TotpSetupResult&) const = default;
};

// A token a WebDAV client signs in with. The secret comes only with the reply that
// created it, so it can be shown once.
struct WebDavToken {
  QString id;
  QString label;
  QDateTime createdAt;
  std::optional<QDateTime> lastUsedAt;  // none: never used
  std::optional<QString> token;

  // An entry of the token list: created_at falls back to now; token is not read.
  static WebDavToken fromListJson(const QJsonObject& json, const QDateTime& now);
  // The creation reply: id, label and token; created now, never used.
  static WebDavToken fromCreationJson(const QJsonObject& json, const QDateTime& now);
  bool operator==(const WebDavToken&) const = default;
};

// The two delivery channels of one kind of NAS notification.
struct NotificationPrefs {
  bool emailEnabled = true;
  bool pushEnabled = true;

  NotificationPrefs copyWith(std::optional<bool> newEmail, std::optional<bool> newPush) const;
  bool operator==(const NotificationPrefs&) const = default;
};

// The kinds of notification in the order screens list them, with the channels that
// apply while the NAS has no row for a kind.
struct NotificationEventDefault {
  const char* eventType;
  bool emailEnabled;
  bool pushEnabled;
};
inline constexpr std::array<NotificationEventDefault, 8> kNotificationEventDefaults = {{
    {"drive_alert", false, true},
    {"storage_warning", false, true},
    {"share_access", true, false},
    {"sync_conflict", false, true},
    {"trash.rescue_e2ee", true, true},
    {"backup_result", true, true},
    {"report", true, true},
    {"update_network", false, true},
}};
// The row of the master switches.
inline constexpr const char* kAllNotificationsEventType = "all";

// The rows of GET /api/v1/notifications/prefs by event type, a later row replacing
// an earlier one of the same type, in the order each type first came.
using NotificationPrefRows = QList<std::pair<QString, NotificationPrefs>>;
// A JSON array of rows (null or absent: none); each row needs its event_type as text.
NotificationPrefRows notificationPrefRowsFromJson(const QJsonValue& json);
// The master row, else both channels on.
NotificationPrefs masterNotificationPrefs(const NotificationPrefRows& rows);
// Exactly the eight kinds, in table order: each one's row, else its default.
NotificationPrefRows eventNotificationPrefs(const NotificationPrefRows& rows);

// A task the NAS runs on a schedule.
struct ScheduledTask {
  QString id;
  QString name;
  QString cronExpr;
  bool enabled = false;
  std::optional<QDateTime> lastRunAt;  // none: never ran
  QJsonObject config;                  // empty also when the NAS sends no object

  static ScheduledTask fromJson(const QJsonObject& json);
  // A JSON array of tasks (null: none).
  static QList<ScheduledTask> listFromJson(const QJsonValue& json);
  bool operator==(const ScheduledTask&) const = default;
};

// One row of the NAS's audit log.
struct AuditLogEntry {
  qint64 id = 0;
  std::optional<QString> userId;  // none: the NAS itself
  QString action;
  QString targetType;
  QString targetId;
  std::optional<QString> ipAddress;
  QDateTime createdAt;

  // request_id must be text or null and is not kept; created_at falls back to now.
  static AuditLogEntry fromJson(const QJsonObject& json, const QDateTime& now);
  bool operator==(const AuditLogEntry&) const = default;
};

// The NAS's answer to a reset to its unclaimed state.
struct DeviceResetResult {
  QString claimCode;  // empty when the reply has none

  // claim_code and device_id (not kept) must be text when present; anything else,
  // a reply that is no object included, throws JsonFormatError.
  static DeviceResetResult fromJson(const QJsonValue& json);
  bool operator==(const DeviceResetResult&) const = default;
};

// The name the NAS confirms in its answer to a rename: the reply's `name`, or `sent`
// when it has none. A reply that is no object, or a `name` that is not text, throws
// JsonFormatError.
QString confirmedDeviceName(const QJsonValue& reply, const QString& sent);

namespace settings_json {
// An ISO-8601 date-time member read as text (a zone gives UTC, none local time): none
// when absent, null, empty or no date; a value that is no text throws JsonFormatError.
std::optional<QDateTime> dateTime(const QJsonObject& json, const QString& key);
// The objects of a whole reply that is a list (null: none); anything else, an empty
// or non-JSON body included, throws JsonFormatError.
QList<QJsonObject> objects(const QJsonValue& json, const char* what);
}  // namespace settings_json

}  // namespace lk
