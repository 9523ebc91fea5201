#include "features/notifications/notifications_module.h"

#include "core/api/realtime_dispatcher.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_repository.h"

namespace lk {

NotificationsModule::NotificationsModule(NotificationsDeps deps) : deps_(std::move(deps)) {
  TaskScope::Life life = scope_.life();
  controller_ = std::make_unique<NotificationsController>(
      [this, life]() -> std::shared_ptr<NotificationsRepository> { return life ? notificationsRepository() : nullptr; },
      *deps_.timers);
  if (deps_.dispatcher) deps_.dispatcher->setNotificationSink(controller_.get());
  if (deps_.watchUser)
    deps_.watchUser(controller_.get(), [this, life] {
      if (life) userMaybeChanged();
    });
  if (deps_.watchSignedOut)
    deps_.watchSignedOut(controller_.get(), [this, life] {
      if (life) signedOut();
    });
  userMaybeChanged();
}

NotificationsModule::~NotificationsModule() {
  if (deps_.dispatcher) deps_.dispatcher->setNotificationSink(nullptr);
  controller_.reset();
}

std::shared_ptr<NotificationsRepository> NotificationsModule::notificationsRepository() {
  std::shared_ptr<HttpClient> client = deps_.mainClient ? deps_.mainClient() : nullptr;
  if (!client) return nullptr;
  // A replaced client (another NAS, another route) gets a repository of its own,
  // carrying the device id active now.
  if (!repository_ || client.get() != repositoryClient_ || repositoryClientAlive_.expired()) {
    std::optional<QString> nasId = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
    repository_ = std::make_shared<NotificationsRepository>(client, std::move(nasId), *deps_.timers);
    repositoryClient_ = client.get();
    repositoryClientAlive_ = client;
  }
  return repository_;
}

void NotificationsModule::userMaybeChanged() {
  if (deps_.currentUserId) scope_.start(checkUser());
}

QCoro::Task<void> NotificationsModule::checkUser() {
  const int run = ++userRun_;
  std::optional<QString> uid;
  try {
    uid = co_await scope_(deps_.currentUserId());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("notifications"));
    co_return;
  }
  if (run != userRun_) co_return;  // a newer change is being read
  const QString user = uid.value_or(QString());
  // Rows and counts of one user's NAS are never shown to the next. Nobody before
  // (a sign-out reset the list already) or the first user seen: nothing to drop.
  const bool another = user_ && !user_->isEmpty() && *user_ != user;
  user_ = user;
  if (another) controller_->resetForUserChange();
}

void NotificationsModule::signedOut() {
  ++userRun_;
  user_ = QString();
  controller_->resetForUserChange();
}

}  // namespace lk
