/*
 * Carries out the account lock in a fixed order: compare the alert's NAS with the current one, ask
 * for a push token, call the NAS, then delete the cloud half if recovery was on. lock() and
 * retryCloudHalf() pass ops_ by value to static coroutines, so nothing after that touches the
 * service object.
 */
#include "features/notifications/lock/account_lock_service.h"

#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

constexpr const char* kComponent = "account_lock";

}  // namespace

QCoro::Task<AccountLockResult> AccountLockService::lock(QString notificationId, std::optional<QString> nasId) const {
  return run(ops_, std::move(notificationId), std::move(nasId));
}

QCoro::Task<void> AccountLockService::retryCloudHalf() const { return deleteHalf(ops_); }

QCoro::Task<void> AccountLockService::deleteHalf(Operations ops) {
  if (!ops.deleteCloudHalf) throw std::runtime_error("no cloud recovery service");
  co_await ops.deleteCloudHalf();
}

QCoro::Task<AccountLockResult> AccountLockService::run(Operations ops, QString notificationId,
                                                       std::optional<QString> nasId) {
  if (nasId) {
    const std::optional<QString> current = ops.currentNasId ? ops.currentNasId() : std::nullopt;
    // With no current NAS the two differ as well, so the alert is refused before anything is sent.
    if (current != nasId) throw LockNasMismatch();
  }
  std::optional<QString> token;
  if (ops.pushToken) {
    try {
      auto got = co_await ops.pushToken();
      token = std::move(got);
    } catch (...) {
      rethrowIfProgrammingError(QString::fromLatin1(kComponent));
      // The token is optional: a failed read must not stop the lock.
      token.reset();
    }
  }
  if (!ops.lockCall) throw std::runtime_error("no NAS to lock the account at");
  const bool recoveryWasOn = co_await ops.lockCall(notificationId, token);
  if (!recoveryWasOn) co_return AccountLockResult{};
  AccountLockResult result{.recoveryWasOn = true, .cloudHalfFailed = false};
  try {
    // The task in a local: an aggregate copied under co_await corrupts the heap on GCC 12.
    QCoro::Task<void> deleting = deleteHalf(ops);
    co_await std::move(deleting);
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    // The NAS has answered the lock already, so this failure is a flag in the result, not an
    // exception; retryCloudHalf() can repeat just this step.
    result.cloudHalfFailed = true;
  }
  co_return result;
}

}  // namespace lk
