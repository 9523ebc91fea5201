// Push messaging and the account lock: what they read of the main client, the local
// notifier, the notification list, the connection, sign-in and phone recovery.
#include "app/app_graph.h"
#include "app/app_graph_detail.h"
#include "core/api/api_exception.h"
#include "core/network/connection_manager.h"
#include "core/notifications/platform_local_notifier.h"
#include "features/auth/auth_repository.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_recovery_service.h"
#include "features/notifications/lock/account_lock_service.h"
#include "features/notifications/notifications_controller.h"

namespace lk {

namespace {

// Builds the push module and the account lock service on first use and keeps them, joined to the
// rest of the graph by callbacks. The lambdas test a life token of the graph's scope before they
// touch a service, so a late call gets an empty answer, does nothing or ends in an exception. The
// lock service takes its push token from the push module, so the two are linked through the graph
// and not directly.
QCoro::Task<std::optional<QString>> noPushToken() { co_return std::nullopt; }

// The repository stays alive while its call runs.
QCoro::Task<bool> lockAt(std::shared_ptr<AuthRepository> repository, QString notificationId,
                         std::optional<QString> pushToken) {
  // Thrown inside the coroutine, so the error reaches whoever awaits the task.
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  const bool recoveryWasOn = co_await repository->lockAccount(std::move(notificationId), std::move(pushToken));
  co_return recoveryWasOn;
}

QCoro::Task<void> deleteCloudHalfOf(std::shared_ptr<E2eeRecoveryService> recovery) {
  if (!recovery) throw E2eeRecoveryDisableException();
  co_await recovery->deleteCloudHalf();
}

}  // namespace

PushModule& AppGraph::push() {
  if (push_) return *push_;
  TaskScope::Life life = scope_.life();
  PushDeps d;
  d.timers = c_->timers_.get();
  d.mainClient = dioProvider();
  d.notifier = [this, life]() -> LocalNotifier* { return life ? &localNotifier() : nullptr; };
  d.append = [this, life](AppNotification notification) {
    if (life) notifications().notificationsController().append(std::move(notification));
  };
  push_ = std::make_unique<PushModule>(std::move(d));
  return *push_;
}

std::shared_ptr<AccountLockService> AppGraph::accountLockService() {
  if (accountLock_) return accountLock_;
  TaskScope::Life life = scope_.life();
  ConnectionManager* manager = &connectionManager();
  AccountLockService::Operations ops;
  ops.currentNasId = [manager, life]() -> std::optional<QString> {
    // The life test must stay first: the raw manager pointer is followed only while the graph's
    // scope lives.
    if (!life || !manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  // Both paths return the same task type, so the caller awaits either alike. push() makes the
  // module here if nothing has used it yet.
  ops.pushToken = [this, life] {
    if (!life) return noPushToken();
    return push().fcmService().currentTokenForLogout();
  };
  ops.lockCall = [this, life](QString notificationId, std::optional<QString> pushToken) {
    // The repository is asked for at each call, because it is rebuilt with the main client. Once
    // the scope has ended a null goes in, and lockAt turns it into the not-connected error.
    return lockAt(life ? auth().authRepository() : nullptr, std::move(notificationId), std::move(pushToken));
  };
  ops.deleteCloudHalf = [this, life] { return deleteCloudHalfOf(life ? e2ee().e2eeRecoveryService() : nullptr); };
  accountLock_ = std::make_shared<AccountLockService>(std::move(ops));
  return accountLock_;
}

}  // namespace lk
