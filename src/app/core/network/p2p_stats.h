#pragma once

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace lk {

class SecureStorage;

// How often a direct connection to the active NAS was tried and how often one came
// up, kept across runs as decimal text in secure storage. Counting never fails the
// caller: an unreadable count is 0 and a failed write leaves the old value.
class P2PStats {
public:
  static constexpr const char* kAttemptsKey = "p2p_attempts";
  static constexpr const char* kSuccessKey = "p2p_success";

  struct Counters {
    qint64 attempts = 0;
    qint64 successes = 0;
    bool operator==(const Counters&) const = default;
  };

  // storage: the application's refusal-remembering storage; it must outlive every call.
  explicit P2PStats(std::shared_ptr<SecureStorage> storage);

  QCoro::Task<void> recordAttempt();
  QCoro::Task<void> recordSuccess();
  QCoro::Task<Counters> counters();

private:
  QCoro::Task<qint64> read(QString key);
  QCoro::Task<void> bump(QString key);

  std::shared_ptr<SecureStorage> storage_;
};

}  // namespace lk
