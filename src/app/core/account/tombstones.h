#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class CloudApiClient;
class SecureStorage;

// The registry's record that a NAS was factory-reset ("reset") or uninstalled (any
// other kind).
struct TombstoneInfo {
  QString kind;
  QString deviceName;  // empty when the registry gives none
  bool operator==(const TombstoneInfo&) const = default;
};

class TombstoneChecker {
public:
  explicit TombstoneChecker(std::shared_ptr<CloudApiClient> cloud);
  // None without a tombstone, for one without a text kind, and on any error.
  QCoro::Task<std::optional<TombstoneInfo>> check(QString registryKey);

private:
  std::shared_ptr<CloudApiClient> cloud_;
  TaskScope scope_;
};

// Which tombstone notices were shown already, one mark per device.
class TombstoneNotifiedStore {
public:
  virtual ~TombstoneNotifiedStore() = default;
  virtual QCoro::Task<bool> wasNotified(QString deviceId) = 0;
  virtual QCoro::Task<void> markNotified(QString deviceId) = 0;
  virtual QCoro::Task<void> clearAll() = 0;
};

// The marks in secure storage: "tombstone_notified_" + device id, value "true".
// Storage errors never surface.
class SecureTombstoneNotifiedStore final : public TombstoneNotifiedStore {
public:
  static constexpr const char* kKeyPrefix = "tombstone_notified_";

  explicit SecureTombstoneNotifiedStore(std::shared_ptr<SecureStorage> storage);

  QCoro::Task<bool> wasNotified(QString deviceId) override;
  QCoro::Task<void> markNotified(QString deviceId) override;
  // Deletes the marks one after another from a snapshot of the keys; the first error
  // stops it. Other keys stay.
  QCoro::Task<void> clearAll() override;

private:
  std::shared_ptr<SecureStorage> storage_;
  TaskScope scope_;
};

}  // namespace lk
