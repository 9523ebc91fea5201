#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

#include "core/theme/app_status_tone.h"

namespace lk {

// The screen a notification leads to, by its wire value in JSON and payloads.
enum class PushDest { reports, diskHealth, drives, sharedWithMe, myShares, sync, backup, notifications, trash, update };

namespace push_dest {
QString wireValue(PushDest dest);
// The member with exactly this wire value (case-sensitive); `notifications` for
// anything else, none included. Member names are not wire values.
PushDest parse(const std::optional<QString>& value);
}  // namespace push_dest

// One notification of the client, from the NAS history, a realtime event or a push.
struct AppNotification {
  QString id;
  QString subject;
  QString body;
  QDateTime createdAt;
  AppStatusTone tone = AppStatusTone::info;
  bool read = false;
  std::optional<QString> action;
  std::optional<QString> nasId;
  std::optional<PushDest> dest;
  bool fromServer = false;

  // The read copy. It keeps `action`: a security alert still offers its action once
  // read, as it does again after the next reload from the NAS.
  AppNotification asRead() const;

  // One history item of the NAS. Strict: a value of the wrong type throws
  // JsonFormatError (and fails the page it is on). Times that are missing or do not
  // parse become `now`.
  static AppNotification fromHistoryJson(const QJsonValue& item, const std::optional<QString>& nasId,
                                         const QDateTime& now);

  bool operator==(const AppNotification&) const = default;
};

// The tone of a NAS event type (exact, case-sensitive); info for anything else.
AppStatusTone toneForEventType(const std::optional<QString>& eventType);

// An ISO 8601 date-time of the NAS (fractions, "Z", offsets; no zone is local time),
// or none.
std::optional<QDateTime> parseNotificationTime(const QString& text);

// One answer of the history call.
struct NotificationHistoryPage {
  static constexpr int kFullPage = 20;

  QList<AppNotification> items;
  bool hasMore = false;

  // The reply must be a JSON object; `items` absent or null is an empty page, any
  // other non-list throws JsonFormatError, as does an item that fails.
  static NotificationHistoryPage fromJson(const QJsonValue& reply, const std::optional<QString>& nasId,
                                          const QDateTime& now);

  bool operator==(const NotificationHistoryPage&) const = default;
};

// The unread-count reply: `count`, 0 when absent or null; not an object or not an
// integer throws JsonFormatError.
qint64 unreadCountFromJson(const QJsonValue& reply);

}  // namespace lk
