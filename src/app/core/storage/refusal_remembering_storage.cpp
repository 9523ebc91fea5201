/*
 * Wraps another SecureStorage and, once that has refused access, stops asking it for keys not
 * written in this run. The operations forward to the backend and test a caught SecureStorageError
 * with isRefusal(): a refusal goes to remember(), which sets refused_, while other errors pass on
 * to the caller. A successful write records its key in ownKeys_, and blocked() combines the two
 * members to decide whether read and remove may still reach the backend.
 */
#include "core/storage/refusal_remembering_storage.h"

#include <QDebug>

#include <algorithm>

namespace lk {

namespace {
void toDebugConsole(const QString& line) { qDebug().noquote() << line; }
}  // namespace

RefusalRememberingStorage::RefusalRememberingStorage(std::shared_ptr<SecureStorage> backend, ConsoleSink console)
    : backend_(std::move(backend)), console_(console ? std::move(console) : ConsoleSink(toDebugConsole)) {}

const QSet<int>& RefusalRememberingStorage::refusalCodes() {
  static const QSet<int> codes{secure_storage_status::kCancelled, secure_storage_status::kLocked,
                               secure_storage_status::kNoService};
  return codes;
}

bool RefusalRememberingStorage::isRefusal(const SecureStorageError& error) {
  return refusalCodes().contains(error.status());
}

void RefusalRememberingStorage::remember(int status) {
  // Nothing clears refused_, so this return limits the console to one line per instance, carrying
  // the status of the first refusal.
  if (refused_) return;
  refused_ = true;
  console_(QStringLiteral("secure storage: keychain access refused (%1); saved values are treated as absent "
                          "until the app restarts")
               .arg(status));
}

// The storage lives as long as the application graph, so `this` outlives every call.
QCoro::Task<std::optional<QString>> RefusalRememberingStorage::read(QString key) {
  if (blocked(key)) co_return std::nullopt;
  try {
    co_return co_await backend_->read(key);
  } catch (const SecureStorageError& error) {
    if (!isRefusal(error)) throw;
    remember(error.status());
  }
  co_return std::nullopt;
}

QCoro::Task<void> RefusalRememberingStorage::write(QString key, QString value) {
  try {
    // key is copied, not moved, because ownKeys_ needs it after the wait.
    co_await backend_->write(key, std::move(value));
  } catch (const SecureStorageError& error) {
    if (isRefusal(error)) remember(error.status());
    throw;
  }
  // Reached only when the backend accepted the write. A failed overwrite leaves an already own key
  // own.
  ownKeys_.insert(key);
}

QCoro::Task<void> RefusalRememberingStorage::remove(QString key) {
  if (blocked(key)) co_return;
  try {
    co_await backend_->remove(key);
  } catch (const SecureStorageError& error) {
    if (!isRefusal(error)) throw;
    remember(error.status());
    // Leaves before the key is dropped from ownKeys_: the value was not deleted, so it must stay
    // readable.
    co_return;
  }
  ownKeys_.remove(key);
}

QCoro::Task<QMap<QString, QString>> RefusalRememberingStorage::readAll() {
  if (!refused_) {
    try {
      co_return co_await backend_->readAll();
    } catch (const SecureStorageError& error) {
      if (!isRefusal(error)) throw;
      remember(error.status());
    }
  }
  // Refused: answer from the keys written in this run. Copied first, as the set can
  // change while the reads wait.
  QStringList keys = ownKeys_.values();
  std::sort(keys.begin(), keys.end());
  QMap<QString, QString> result;
  for (const QString& key : keys) {
    // Goes through read(), so a key refused again or deleted during the waits gives none and is
    // left out.
    const auto value = co_await read(key);
    if (value) result.insert(key, *value);
  }
  co_return result;
}

}  // namespace lk
