/*
 * Implements containsKey() on the virtual read(), so an implementation's own rules for reading
 * decide the answer and its errors reach the caller.
 */
#include "core/storage/secure_storage.h"

namespace lk {

SecureStorageError::SecureStorageError(int status, const QString& message)
    : std::runtime_error(message.toStdString()), status_(status) {}

QCoro::Task<bool> SecureStorage::containsKey(QString key) {
  const auto value = co_await read(std::move(key));
  co_return value.has_value();
}

}  // namespace lk
