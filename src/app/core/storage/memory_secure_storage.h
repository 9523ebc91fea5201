#pragma once

#include <QMap>

#include <memory>
#include <optional>

#include "core/storage/secure_storage.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

// Secure storage in memory, for tests: it can be told to fail (with a platform
// status code, or with an error that is not a platform error), counts the calls
// that reached it, and can hold calls until the test releases them, so that
// interleavings of awaited storage steps can be set up exactly.
class MemorySecureStorage final : public SecureStorage {
public:
  enum Op : int { kRead = 1, kWrite = 2, kRemove = 4, kReadAll = 8, kAllOps = 15 };

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<QMap<QString, QString>> readAll() override;

  // The stored values, for set-up and checks (bypasses faults and counters).
  QMap<QString, QString>& values() { return values_; }

  // Calls of the given operations fail with SecureStorageError(status) until cleared.
  void failWith(int status, int ops = kAllOps);
  // Calls of the given operations fail with an error that is not a platform error.
  void failWithOther(int ops = kAllOps);
  void clearFailure() { faultOps_ = 0; }

  // How many calls of op reached this store (held and failed calls included).
  int calls(Op op) const;
  int totalCalls() const { return calls(kRead) + calls(kWrite) + calls(kRemove) + calls(kReadAll); }

  // Calls of the given operations (on the given key only, when one is given) wait,
  // before doing anything, until release().
  void hold(int ops, std::optional<QString> key = std::nullopt) {
    heldOps_ = ops;
    heldKey_ = std::move(key);
  }
  // Number of calls now waiting.
  int waiting() const { return waiting_; }
  // Stops holding; every waiting call goes on, in arrival order, from the event loop.
  void release();

private:
  // Counts the call, waits while held, then throws the configured fault.
  QCoro::Task<void> enter(Op op, QString key = QString());

  QMap<QString, QString> values_;
  int counts_[4] = {0, 0, 0, 0};
  int faultOps_ = 0;
  int faultStatus_ = 0;
  bool faultIsPlatform_ = true;
  int heldOps_ = 0;
  std::optional<QString> heldKey_;
  // What the calls held now wait for.
  std::shared_ptr<Pending<>> held_ = Pending<>::create();
  int waiting_ = 0;
  TaskScope scope_;
};

}  // namespace lk
