#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// The groups of the client's own operating-system notifications.
enum class LocalNotificationChannel { phoneBackupResults, serverPush, offlineSync, backupReview };

struct LocalChannelInfo {
  const char* id;
  const char* name;
  const char* description;
  int notificationId;
};

// The channel's fixed id, name, description and notification id.
const LocalChannelInfo& localChannelInfo(LocalNotificationChannel channel);

// The id a notification is shown under: a review notice with a route has its own
// (from 1000 to 100,999, by the route's UTF-16 code units); everything else the
// channel's, so a newer one replaces the older.
int notificationIdFor(LocalNotificationChannel channel, const std::optional<QString>& route);

// Shows one operating-system notification; a tap hands `route` to the
// application's payload opener. Never fails: a failure is logged and swallowed.
class LocalNotifier {
public:
  virtual ~LocalNotifier() = default;
  virtual QCoro::Task<void> show(QString title, QString body, LocalNotificationChannel channel,
                                 std::optional<QString> route = std::nullopt) = 0;
};

}  // namespace lk
