#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/notifications/lock/account_lock_service.h"

namespace lk {

// The lock dialog's state for one notification: the phase (confirm, working, done,
// error), the error text, the result and the retrying flag. It lives as long as the
// dialog shows: a lock or a retry still running when it goes finishes unseen.
class LockAccountContent : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(bool recoveryWasOn READ recoveryWasOn NOTIFY changed)
  Q_PROPERTY(bool cloudHalfFailed READ cloudHalfFailed NOTIFY changed)
  Q_PROPERTY(bool retrying READ retrying NOTIFY changed)

public:
  enum class Phase { confirm, working, done, error };

  static constexpr const char* kInstallTooNewCode = "PERMISSION_LOCK_INSTALL_TOO_NEW";
  static constexpr const char* kInstallTooNewText =
      "This device signed in after the alert, so it can't lock the account. Use a device you were already signed in "
      "on.";
  static constexpr const char* kMismatchText =
      "This notice is from a different NAS than the one you are connected to. Switch to that NAS, then try again.";
  static constexpr const char* kUnreachableText = "Could not reach your NAS.";

  LockAccountContent(std::shared_ptr<const AccountLockService> service, QString notificationId,
                     std::optional<QString> nasId, QObject* parent = nullptr);
  ~LockAccountContent() override;

  Phase phaseValue() const { return phase_; }
  QString phase() const;
  QString errorText() const { return error_.value_or(QString()); }
  bool hasError() const { return error_.has_value(); }
  const std::optional<AccountLockResult>& result() const { return result_; }
  bool recoveryWasOn() const { return result_ && result_->recoveryWasOn; }
  bool cloudHalfFailed() const { return result_ && result_->cloudHalfFailed; }
  bool retrying() const { return retrying_; }

  // "Sign out others" and "Try again": the whole lock, NAS check included.
  Q_INVOKABLE void start();
  // "Retry": the cloud removal once more.
  Q_INVOKABLE void retryCloudHalf();

  QCoro::Task<void> runLock();
  QCoro::Task<void> runRetry();

signals:
  void changed();

private:
  std::shared_ptr<const AccountLockService> service_;
  QString notificationId_;
  std::optional<QString> nasId_;
  Phase phase_ = Phase::confirm;
  std::optional<QString> error_;
  std::optional<AccountLockResult> result_;
  bool retrying_ = false;
  TaskScope scope_;  // last
};

}  // namespace lk
