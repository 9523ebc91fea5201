#include "core/bugreport/shake_to_report.h"

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"
#include "core/utils/detached.h"

namespace lk {

QCoro::Task<bool> SecureShakeToReportStore::read() {
  // Kept across the await even if the store goes meanwhile.
  std::shared_ptr<SecureStorage> storage = storage_;
  try {
    const std::optional<QString> value = co_await storage->read(QString::fromLatin1(kKey));
    co_return !(value && *value == QLatin1String("false"));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("shake"));
    // Unreadable storage: the gesture stays on.
  }
  co_return true;
}

QCoro::Task<void> SecureShakeToReportStore::write(bool enabled) {
  std::shared_ptr<SecureStorage> storage = storage_;
  try {
    co_await storage->write(QString::fromLatin1(kKey), enabled ? QStringLiteral("true") : QStringLiteral("false"));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("shake"));
    // The switch still changes for this run; the next start reads the old value.
  }
}

std::shared_ptr<ShakeSwitch> shakeEnabledFrom(ShakeSwitch& provider, std::shared_ptr<ShakeToReportStore> store) {
  auto enabled = std::make_shared<ShakeSwitch>(provider.value());
  QObject::connect(&provider, &ShakeSwitch::changed, enabled.get(), [target = enabled.get(), store](bool value) {
    target->setValue(value);
    if (store) runDetached(store->write(value));
  });
  return enabled;
}

}  // namespace lk
