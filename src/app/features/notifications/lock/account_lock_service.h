#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

struct AccountLockResult {
  bool recoveryWasOn = false;
  bool cloudHalfFailed = false;
  bool operator==(const AccountLockResult&) const = default;
};

// The alert belongs to another NAS than the active one.
class LockNasMismatch : public std::runtime_error {
public:
  LockNasMismatch() : std::runtime_error("the alert belongs to another NAS") {}
};

// Locks the account from a security alert: every other device signed out at the NAS,
// then the cloud's recovery half removed when phone recovery was on. The operations
// are asked for at each call; a lock copies them when it starts, so it runs to its end
// even when the service (or whoever waits for it) goes meanwhile.
class AccountLockService {
public:
  struct Operations {
    // The device id of the active connection profile; none without one.
    std::function<std::optional<QString>()> currentNasId;
    std::function<QCoro::Task<std::optional<QString>>()> pushToken;
    // POST /api/v1/auth/lock: stores the new pair, answers recovery_was_on.
    std::function<QCoro::Task<bool>(QString notificationId, std::optional<QString> pushToken)> lockCall;
    std::function<QCoro::Task<void>()> deleteCloudHalf;
  };

  explicit AccountLockService(Operations operations) : ops_(std::move(operations)) {}

  QCoro::Task<AccountLockResult> lock(QString notificationId, std::optional<QString> nasId) const;
  QCoro::Task<void> retryCloudHalf() const;

private:
  static QCoro::Task<AccountLockResult> run(Operations ops, QString notificationId, std::optional<QString> nasId);
  static QCoro::Task<void> deleteHalf(Operations ops);

  Operations ops_;
};

}  // namespace lk
