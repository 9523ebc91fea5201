#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;
class NotificationsController;
class NotificationsRepository;
class RealtimeDispatcher;
class TimerSource;

// What the notifications feature takes: core services and the graph's signals.
struct NotificationsDeps {
  TimerSource* timers = nullptr;  // required; outlives the module
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The device id of the active connection profile (none without one).
  std::function<std::optional<QString>()> activeDeviceId;
  // The dispatcher of the active NAS's events: the controller is its notification
  // sink while the module lives. None: no realtime rows.
  RealtimeDispatcher* dispatcher = nullptr;
  // The signed-in cloud user's id (none: nobody), asked after each change that
  // watchUser reports; watchSignedOut reports every sign-out.
  std::function<QCoro::Task<std::optional<QString>>()> currentUserId;
  std::function<void(QObject* context, std::function<void()> changed)> watchUser;
  std::function<void(QObject* context, std::function<void()> signedOut)> watchSignedOut;
};

// Builds the notification list and its repository and owns them; the controller
// is the dispatcher's notification sink from the start, and starts afresh when
// another cloud user signs in or the user signs out.
class NotificationsModule {
public:
  explicit NotificationsModule(NotificationsDeps deps);
  ~NotificationsModule();
  NotificationsModule(const NotificationsModule&) = delete;
  NotificationsModule& operator=(const NotificationsModule&) = delete;

  // The repository of the NAS active now: a new one (with that NAS's device id)
  // whenever the main client was replaced; none without a client.
  std::shared_ptr<NotificationsRepository> notificationsRepository();
  NotificationsController& notificationsController() { return *controller_; }

private:
  QCoro::Task<void> checkUser();
  void userMaybeChanged();
  void signedOut();

  NotificationsDeps deps_;
  std::shared_ptr<NotificationsRepository> repository_;
  const HttpClient* repositoryClient_ = nullptr;
  std::weak_ptr<HttpClient> repositoryClientAlive_;
  // The user the list belongs to; none until the first is seen.
  std::optional<QString> user_;
  int userRun_ = 0;
  std::unique_ptr<NotificationsController> controller_;
  TaskScope scope_;  // last
};

}  // namespace lk
