#pragma once

#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// Status codes of a failing platform store. The first three mean that access was
// refused (see RefusalRememberingStorage); every other code is an ordinary failure.
namespace secure_storage_status {
// A prompt was dismissed or the call was cancelled.
inline constexpr int kCancelled = 1;
// The collection is locked and stayed locked.
inline constexpr int kLocked = 2;
// No Secret Service answers on the session bus (or there is no session bus).
inline constexpr int kNoService = 3;
// Anything else the store reported.
inline constexpr int kFailed = 100;
}  // namespace secure_storage_status

// A failure reported by the platform store, with its status code.
class SecureStorageError : public std::runtime_error {
public:
  SecureStorageError(int status, const QString& message);
  int status() const { return status_; }
  QString message() const { return QString::fromUtf8(what()); }

private:
  int status_;
};

// Text values under text keys, kept between runs. All calls come from the UI
// thread's event loop; implementations may do their work elsewhere.
class SecureStorage {
public:
  virtual ~SecureStorage() = default;

  // The value under key, or none.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Stores value under key, replacing what was there.
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Deletes key; a missing key is not an error.
  virtual QCoro::Task<void> remove(QString key) = 0;
  // Every key with its value.
  virtual QCoro::Task<QMap<QString, QString>> readAll() = 0;

  // Whether read(key) gives a value.
  QCoro::Task<bool> containsKey(QString key);
};

}  // namespace lk
