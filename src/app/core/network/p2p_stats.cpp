/*
 * Keeps two lifetime counters as text under fixed storage keys. Each recording goes through
 * bump(), which reads the stored number, adds one and writes it back; counters() reads both keys
 * in turn.
 */
#include "core/network/p2p_stats.h"

#include <limits>

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

namespace lk {

P2PStats::P2PStats(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

QCoro::Task<qint64> P2PStats::read(QString key) {
  // The local copy shares ownership, so the storage lives on while this coroutine is suspended.
  auto storage = storage_;
  std::optional<QString> text;
  try {
    text = co_await storage->read(key);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("p2p"));
    co_return 0;
  }
  if (!text) co_return 0;
  bool ok = false;
  // The whole text must be a base-10 number: "41" gives 41, while "12x" clears ok and counts as 0.
  const qint64 value = text->toLongLong(&ok, 10);
  co_return ok ? value : 0;
}

QCoro::Task<void> P2PStats::bump(QString key) {
  auto storage = storage_;
  const qint64 value = co_await read(key);
  // At the top of the range the count stays where it is rather than wrapping.
  if (value == std::numeric_limits<qint64>::max()) co_return;
  const QString next = QString::number(value + 1);
  try {
    co_await storage->write(key, next);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("p2p"));
    // The count keeps its old value.
  }
}

QCoro::Task<void> P2PStats::recordAttempt() { return bump(QString::fromLatin1(kAttemptsKey)); }

QCoro::Task<void> P2PStats::recordSuccess() { return bump(QString::fromLatin1(kSuccessKey)); }

QCoro::Task<P2PStats::Counters> P2PStats::counters() {
  Counters out;
  out.attempts = co_await read(QString::fromLatin1(kAttemptsKey));
  out.successes = co_await read(QString::fromLatin1(kSuccessKey));
  co_return out;
}

}  // namespace lk
