/*
 * Keeps the sync limits as one JSON text in secure storage; a failed read falls back to the
 * default limits, while a failed write throws.
 */
#include "features/sync/sync_throttle_store.h"

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

namespace lk {

SecureSyncThrottleStore::SecureSyncThrottleStore(std::shared_ptr<SecureStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<SyncThrottle> SecureSyncThrottleStore::read() {
  SyncThrottle throttle;
  try {
    const QString key = QString::fromLatin1(kKey);
    auto reading = storage_->read(key);
    const std::optional<QString> text = co_await std::move(reading);
    if (text) throttle = sync_json::decodeThrottle(*text);
  } catch (...) {
    // Must be called inside the handler, while the exception is in flight; whatever it does not
    // rethrow ends as default limits.
    rethrowIfProgrammingError(QStringLiteral("sync"));
    throttle = SyncThrottle();
  }
  co_return throttle;
}

QCoro::Task<void> SecureSyncThrottleStore::write(SyncThrottle throttle) {
  const QString key = QString::fromLatin1(kKey);
  const QString text = sync_json::encodeThrottle(throttle);
  auto writing = storage_->write(key, text);
  co_await std::move(writing);
}

}  // namespace lk
