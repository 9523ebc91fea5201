/*
 * Turns the notification list state into changed copies and into a form QML can read. copyWith
 * starts from the current values and lays the passed ones over them, leaving the original
 * untouched, while itemsForQml flattens each notification into a variant map.
 */
#include "features/notifications/notifications_state.h"

#include <QVariantMap>

namespace lk {

NotificationsState NotificationsState::copyWith(Changes changes) const {
  NotificationsState next = *this;
  if (changes.items) next.items = std::move(*changes.items);
  if (changes.unread) next.unread = *changes.unread;
  if (changes.page) next.page = *changes.page;
  if (changes.hasMore) next.hasMore = *changes.hasMore;
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  if (changes.isLoadingMore) next.isLoadingMore = *changes.isLoadingMore;
  next.error = std::move(changes.error);
  return next;
}

QVariantList NotificationsState::itemsForQml() const {
  QVariantList list;
  list.reserve(items.size());
  for (const AppNotification& n : items) {
    QVariantMap row;
    row.insert(QStringLiteral("id"), n.id);
    row.insert(QStringLiteral("subject"), n.subject);
    row.insert(QStringLiteral("body"), n.body);
    row.insert(QStringLiteral("createdAt"), n.createdAt);
    // The enum goes out as a plain number, so QML compares integers here.
    row.insert(QStringLiteral("tone"), static_cast<int>(n.tone));
    row.insert(QStringLiteral("read"), n.read);
    // An absent optional and an empty string look the same to QML: both arrive as "". The same
    // holds for nasId and dest.
    row.insert(QStringLiteral("action"), n.action.value_or(QString()));
    row.insert(QStringLiteral("nasId"), n.nasId.value_or(QString()));
    row.insert(QStringLiteral("dest"), n.dest ? push_dest::wireValue(*n.dest) : QString());
    row.insert(QStringLiteral("fromServer"), n.fromServer);
    list.append(row);
  }
  return list;
}

}  // namespace lk
