#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card_store.h"
#include "core/http/recoverable_error.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class CloudApiClient;
class SecureStorage;
class TimerSource;

// A failed revocation write or withdrawal. permanent is false only for a transient
// cloud failure (no answer, 404, 429, 500 and above).
class RevocationWriteException : public RecoverableError {
public:
  RevocationWriteException(QString message, bool permanent);
  const QString& message() const { return message_; }
  bool permanent() const { return permanent_; }
  // "RevocationWriteException(<true|false>): <message>"
  QString toString() const { return QString::fromUtf8(what()); }

private:
  QString message_;
  bool permanent_;
};

// One queued revocation request.
struct PendingRevocation {
  QString deviceId;  // never empty
  std::optional<QString> registryKey;
  bool operator==(const PendingRevocation&) const = default;
};

// The queue of revocation requests still to be sent, oldest first, in secure storage
// under "pending_revocations". add and remove read the whole queue and write it back:
// they run one at a time through one queue, so two of them never lose each other's
// change. Storage errors never surface; a corrupt queue reads as empty.
class RevocationPendingStore {
public:
  static constexpr const char* kKey = "pending_revocations";

  explicit RevocationPendingStore(std::shared_ptr<SecureStorage> storage);

  QCoro::Task<QList<PendingRevocation>> read();
  // Unless that device is queued already (its stored key is kept).
  QCoro::Task<void> add(QString deviceId, std::optional<QString> registryKey);
  // Every request of that device; written only when one was dropped.
  QCoro::Task<void> remove(QString deviceId);
  QCoro::Task<void> clear();

private:
  using Edit = std::function<std::optional<QList<PendingRevocation>>(const QList<PendingRevocation>&)>;
  // Reads, applies edit and writes what it gives (nothing for none), after the edits
  // before it.
  QCoro::Task<void> edit(Edit change);
  QCoro::Task<void> runEdit(Edit change);

  std::shared_ptr<SecureStorage> storage_;
  std::shared_ptr<Pending<>> tail_;
  TaskScope scope_;
};

// The user's own revocation records at the cloud registry.
class RevocationStore {
public:
  virtual ~RevocationStore() = default;
  // Completes when the revocation is written; raises RevocationWriteException.
  virtual QCoro::Task<void> request(QString deviceId, std::optional<QString> registryKey) = 0;
  // Completes when it is gone or there was nothing to withdraw; raises
  // RevocationWriteException on a cloud failure. Never touches the queue.
  virtual QCoro::Task<void> withdraw(QString deviceId, std::optional<QString> registryKey) = 0;
};

// The test run's default: does nothing.
class NoopRevocationStore final : public RevocationStore {
public:
  QCoro::Task<void> request(QString deviceId, std::optional<QString> registryKey) override;
  QCoro::Task<void> withdraw(QString deviceId, std::optional<QString> registryKey) override;
};

class RestRevocationStore final : public RevocationStore {
public:
  static constexpr qint64 kExpirySeconds = 15'552'000;  // 180 days

  struct Deps {
    CurrentUidFn currentUid;
    std::shared_ptr<CloudApiClient> cloud;
    std::shared_ptr<AccountCardStore> store;  // where registry keys are looked up
    std::shared_ptr<RevocationPendingStore> pending;
    TimerSource* timers = nullptr;  // the current time; must outlive the store's work
  };

  explicit RestRevocationStore(Deps deps);

  QCoro::Task<void> request(QString deviceId, std::optional<QString> registryKey) override;
  QCoro::Task<void> withdraw(QString deviceId, std::optional<QString> registryKey) override;

private:
  QCoro::Task<std::optional<QString>> registryKeyOf(QString deviceId, std::optional<QString> given);

  Deps deps_;
  TaskScope scope_;
};

// Transient: no status, 404, 429 or 500 and above.
bool isTransientCloudStatus(const std::optional<int>& status);

// Re-sends every queued request, one at a time in queue order, ignoring every error.
QCoro::Task<void> retryPendingRevocationsBestEffort(std::shared_ptr<RevocationStore> store,
                                                    std::shared_ptr<RevocationPendingStore> pending);
// withdraw, every error ignored.
QCoro::Task<void> withdrawRevocationBestEffort(std::shared_ptr<RevocationStore> store, QString deviceId,
                                               std::optional<QString> registryKey);

}  // namespace lk
