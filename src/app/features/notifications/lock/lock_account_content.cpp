/*
 * Carries an account lock from the user's confirmation to its outcome as a small state machine.
 * start() leads from confirm or error through working to done or error, and changed() after each
 * step makes bound properties read again. Once done, a lock whose cloud half failed can have that
 * half alone retried, with phase_ staying at done. Both coroutines run through scope_ and let
 * OwnerGone pass, so neither writes a member after it.
 */
#include "features/notifications/lock/lock_account_content.h"

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

constexpr const char* kComponent = "account_lock";

// The dialog's text for a failed lock.
QString failureText(const std::exception_ptr& failure) {
  // Rethrown only to sort it by type: an ApiException has a message of its own, while the other
  // two branches use fixed texts.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    if (e.code() == QLatin1String(LockAccountContent::kInstallTooNewCode))
      return QString::fromLatin1(LockAccountContent::kInstallTooNewText);
    return e.message();
  } catch (const LockNasMismatch&) {
    return QString::fromLatin1(LockAccountContent::kMismatchText);
  } catch (...) {
    return QString::fromLatin1(LockAccountContent::kUnreachableText);
  }
}

}  // namespace

LockAccountContent::LockAccountContent(std::shared_ptr<const AccountLockService> service, QString notificationId,
                                       std::optional<QString> nasId, QObject* parent)
    : QObject(parent),
      service_(std::move(service)),
      notificationId_(std::move(notificationId)),
      nasId_(std::move(nasId)) {}

LockAccountContent::~LockAccountContent() = default;

QString LockAccountContent::phase() const {
  switch (phase_) {
    case Phase::confirm:
      return QStringLiteral("confirm");
    case Phase::working:
      return QStringLiteral("working");
    case Phase::done:
      return QStringLiteral("done");
    case Phase::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("confirm");
}

void LockAccountContent::start() {
  // Lets only confirm and error through, so a second click can't start a parallel lock and a
  // finished one isn't repeated.
  if (phase_ == Phase::working || phase_ == Phase::done) return;
  scope_.start(runLock());
}

void LockAccountContent::retryCloudHalf() {
  if (retrying_ || phase_ != Phase::done || !cloudHalfFailed()) return;
  scope_.start(runRetry());
}

QCoro::Task<void> LockAccountContent::runLock() {
  phase_ = Phase::working;
  error_.reset();
  emit changed();
  std::optional<AccountLockResult> result;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing service ends in the error phase like a failed lock.
    if (!service_) throw std::runtime_error("no lock service");
    auto locked = co_await scope_(service_->lock(notificationId_, nasId_));
    result = locked;
  } catch (const OwnerGone&) {
    // Must stand before the catch-all, which would otherwise turn it into a failure and go on to
    // write members.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    failure = std::current_exception();
  }
  if (result) {
    result_ = *result;
    phase_ = Phase::done;
  } else {
    error_ = failureText(failure);
    phase_ = Phase::error;
  }
  emit changed();
}

QCoro::Task<void> LockAccountContent::runRetry() {
  retrying_ = true;
  emit changed();
  bool failed = false;
  try {
    co_await scope_(service_->retryCloudHalf());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    failed = true;
  }
  retrying_ = false;
  // A failed retry sets no error text; cloudHalfFailed stays true, which keeps retryCloudHalf()
  // open for another try.
  result_ = AccountLockResult{.recoveryWasOn = true, .cloudHalfFailed = failed};
  emit changed();
}

}  // namespace lk
