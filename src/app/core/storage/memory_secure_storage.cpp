/*
 * Stores values in a map and sends each operation through enter() first, which counts it, parks it
 * while held, then throws any configured fault. The map is touched only afterwards, so a failed
 * call changes nothing. A held read sees the values present when it resumes.
 */
#include "core/storage/memory_secure_storage.h"

#include <utility>

namespace lk {

namespace {
// Maps a single flag to its slot in counts_: kReadAll (8) gives 3, while kRead and combined masks
// give 0.
int indexOf(MemorySecureStorage::Op op) {
  switch (op) {
    case MemorySecureStorage::kWrite:
      return 1;
    case MemorySecureStorage::kRemove:
      return 2;
    case MemorySecureStorage::kReadAll:
      return 3;
    default:
      return 0;
  }
}
}  // namespace

int MemorySecureStorage::calls(Op op) const { return counts_[indexOf(op)]; }

void MemorySecureStorage::failWith(int status, int ops) {
  faultOps_ = ops;
  faultStatus_ = status;
  faultIsPlatform_ = true;
}

void MemorySecureStorage::failWithOther(int ops) {
  faultOps_ = ops;
  faultIsPlatform_ = false;
}

void MemorySecureStorage::release() {
  heldOps_ = 0;
  heldKey_.reset();
  waiting_ = 0;
  // The new Pending is in place before the old one is set, so calls held later wait for the next
  // release().
  std::exchange(held_, Pending<>::create())->set();
}

QCoro::Task<void> MemorySecureStorage::enter(Op op, QString key) {
  ++counts_[indexOf(op)];
  // readAll() passes an empty key, so a hold on a non-empty key lets it through.
  if ((heldOps_ & op) && (!heldKey_ || *heldKey_ == key)) {
    ++waiting_;
    co_await scope_(*held_);
  }
  // Checked after the wait, so a fault set or cleared meanwhile decides the outcome.
  if (faultOps_ & op) {
    if (faultIsPlatform_) throw SecureStorageError(faultStatus_, QStringLiteral("memory storage: injected failure"));
    throw std::runtime_error("memory storage: injected non-platform failure");
  }
}

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key) {
  co_await enter(kRead, key);
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) co_return std::nullopt;
  const QString value = *it;
  co_return value;
}

QCoro::Task<void> MemorySecureStorage::write(QString key, QString value) {
  co_await enter(kWrite, key);
  values_.insert(key, value);
}

QCoro::Task<void> MemorySecureStorage::remove(QString key) {
  co_await enter(kRemove, key);
  values_.remove(key);
}

QCoro::Task<QMap<QString, QString>> MemorySecureStorage::readAll() {
  co_await enter(kReadAll);
  // A copy: QCoro moves from an lvalue given to co_return.
  QMap<QString, QString> copy = values_;
  co_return copy;
}

}  // namespace lk
