/*
 * Turns the NAS's JSON replies into notification values. NotificationHistoryPage::fromJson passes
 * each list entry to AppNotification::fromHistoryJson, which reads the fields through json_read
 * and maps the raw strings with toneForEventType, parseNotificationTime and push_dest::parse.
 * Broken structure throws, and one bad entry loses the whole page; unknown event types,
 * destinations and times fall back to defaults instead. The functions keep no state, and the
 * fallback time is handed in by the caller.
 */
#include "features/notifications/app_notification.h"

#include <QJsonArray>

#include <array>
#include <utility>

#include "core/nas_plane/card_time.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// Serves both directions, wireValue and parse. A new PushDest member needs a row here and a larger
// array size; without the row it would be sent as "notifications" and never parsed back.
constexpr std::array<std::pair<PushDest, const char*>, 10> kDests{{
    {PushDest::reports, "reports"},
    {PushDest::diskHealth, "disk_health"},
    {PushDest::drives, "drives"},
    {PushDest::sharedWithMe, "shared_with_me"},
    {PushDest::myShares, "my_shares"},
    {PushDest::sync, "sync"},
    {PushDest::backup, "backup"},
    {PushDest::notifications, "notifications"},
    {PushDest::trash, "trash"},
    {PushDest::update, "update"},
}};

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

QString push_dest::wireValue(PushDest dest) {
  for (const auto& [member, wire] : kDests)
    if (member == dest) return QString::fromLatin1(wire);
  return QStringLiteral("notifications");
}

PushDest push_dest::parse(const std::optional<QString>& value) {
  if (!value) return PushDest::notifications;
  for (const auto& [member, wire] : kDests)
    if (*value == QLatin1String(wire)) return member;
  return PushDest::notifications;
}

AppNotification AppNotification::asRead() const {
  AppNotification copy = *this;
  copy.read = true;
  return copy;
}

AppStatusTone toneForEventType(const std::optional<QString>& eventType) {
  if (!eventType) return AppStatusTone::info;
  const QString& t = *eventType;
  if (t == QLatin1String("drive_alert") || t == QLatin1String("storage_warning") || t == QLatin1String("sync_conflict"))
    return AppStatusTone::warning;
  if (t == QLatin1String("security")) return AppStatusTone::danger;
  if (t == QLatin1String("backup_result")) return AppStatusTone::success;
  return AppStatusTone::info;
}

std::optional<QDateTime> parseNotificationTime(const QString& text) {
  const std::optional<CardTime> time = CardTime::tryParse(text);
  if (!time) return std::nullopt;
  const QDateTime instant = time->toDateTime();
  if (!instant.isValid()) return std::nullopt;  // outside what QDateTime holds
  return instant;
}

AppNotification AppNotification::fromHistoryJson(const QJsonValue& item, const std::optional<QString>& nasId,
                                                 const QDateTime& now) {
  if (!item.isObject()) throw JsonFormatError(QStringLiteral("a notification is not an object"));
  const QJsonObject json = item.toObject();
  AppNotification n;
  const std::optional<QString> id = json_read::text(json, key("id"));
  if (!id) throw JsonFormatError(QStringLiteral("a notification has no id"));
  n.id = *id;
  n.subject = json_read::text(json, key("subject")).value_or(QString());
  n.body = json_read::text(json, key("body")).value_or(QString());
  const std::optional<QString> created = json_read::text(json, key("created_at"));
  // A missing time and one that does not parse both end as nullopt here and become now, the same
  // instant for the whole page.
  n.createdAt = (created ? parseNotificationTime(*created) : std::nullopt).value_or(now);
  n.tone = toneForEventType(json_read::text(json, key("event_type")));
  const QJsonValue readAt = json.value(key("read_at"));
  // Only presence counts: any value other than null marks the entry read, and the time in it is
  // not parsed.
  n.read = !readAt.isUndefined() && !readAt.isNull();
  if (const std::optional<QJsonObject> data = json_read::object(json, key("data"))) {
    n.action = json_read::text(*data, key("action"));
    const QJsonValue dest = data->value(key("dest"));
    // An unknown string gives notifications, but a dest that is missing or no string leaves n.dest
    // empty, so callers can tell the two apart.
    if (dest.isString()) n.dest = push_dest::parse(dest.toString());
  }
  n.nasId = nasId;
  n.fromServer = true;
  return n;
}

NotificationHistoryPage NotificationHistoryPage::fromJson(const QJsonValue& reply, const std::optional<QString>& nasId,
                                                          const QDateTime& now) {
  if (!reply.isObject()) throw JsonFormatError(QStringLiteral("the notification history is not an object"));
  NotificationHistoryPage page;
  if (const std::optional<QJsonArray> items = json_read::array(reply.toObject(), key("items"))) {
    page.items.reserve(items->size());
    for (const QJsonValue& item : *items) page.items.append(AppNotification::fromHistoryJson(item, nasId, now));
  }
  // The number of items is the only sign of a further page: 20 items give true, 19 give false.
  // When the last page holds exactly 20, hasMore is still true.
  page.hasMore = page.items.size() == kFullPage;
  return page;
}

qint64 unreadCountFromJson(const QJsonValue& reply) {
  if (!reply.isObject()) throw JsonFormatError(QStringLiteral("the unread count is not an object"));
  return json_read::integer(reply.toObject(), key("count")).value_or(0);
}

}  // namespace lk
