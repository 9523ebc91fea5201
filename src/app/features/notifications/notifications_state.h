#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <optional>

#include "features/notifications/app_notification.h"

namespace lk {

// The in-app notification list as the bell, the panel and the dashboard show it.
struct NotificationsState {
  Q_GADGET
  Q_PROPERTY(QVariantList items READ itemsForQml)
  Q_PROPERTY(int unread READ unreadForQml)
  Q_PROPERTY(int page MEMBER page)
  Q_PROPERTY(bool hasMore MEMBER hasMore)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(bool isLoadingMore MEMBER isLoadingMore)
  Q_PROPERTY(QString error READ errorForQml)

public:
  QList<AppNotification> items;  // first on top
  qint64 unread = 0;
  int page = 0;  // the last history page loaded
  bool hasMore = true;
  bool isLoading = false;
  bool isLoadingMore = false;
  std::optional<QString> error;

  // Every field that is passed replaces the current one; `error` is always the one
  // passed, so a change that sets none clears it.
  struct Changes {
    std::optional<QList<AppNotification>> items;
    std::optional<qint64> unread;
    std::optional<int> page;
    std::optional<bool> hasMore;
    std::optional<bool> isLoading;
    std::optional<bool> isLoadingMore;
    std::optional<QString> error;
  };
  NotificationsState copyWith(Changes changes) const;

  QVariantList itemsForQml() const;
  int unreadForQml() const { return static_cast<int>(unread); }
  QString errorForQml() const { return error.value_or(QString()); }

  bool operator==(const NotificationsState&) const = default;
};

}  // namespace lk

Q_DECLARE_METATYPE(lk::NotificationsState)
