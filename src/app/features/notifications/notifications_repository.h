#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/notifications/app_notification.h"

namespace lk {

class HttpClient;
class TimerSource;

// The NAS's notification history of the signed-in user, on the client of the NAS
// that was active when the repository was made, with that NAS's device id. HTTP
// failures are ApiException (no client: RUNTIME_NOT_CONNECTED); a reply of the
// wrong shape is JsonFormatError.
class NotificationsRepository {
public:
  NotificationsRepository(std::weak_ptr<HttpClient> client, std::optional<QString> nasId, TimerSource& timers)
      : client_(std::move(client)), nasId_(std::move(nasId)), timers_(timers) {}
  virtual ~NotificationsRepository() = default;

  const std::optional<QString>& nasId() const { return nasId_; }

  // GET /api/v1/notifications?page=N (pages count from 1).
  virtual QCoro::Task<NotificationHistoryPage> listHistory(int page);
  // GET /api/v1/notifications/unread-count.
  virtual QCoro::Task<qint64> unreadCount();
  // POST /api/v1/notifications/read {"id": id}.
  virtual QCoro::Task<void> markRead(QString id);
  // POST /api/v1/notifications/read {"all": true}.
  virtual QCoro::Task<void> markAllRead();

private:
  std::shared_ptr<HttpClient> client() const;

  std::weak_ptr<HttpClient> client_;
  std::optional<QString> nasId_;
  TimerSource& timers_;
};

}  // namespace lk
