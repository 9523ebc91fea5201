// The direct-connection counts as secure storage holds them: any keys and values. A
// count that is no decimal number reads as 0; a bump writes the next count as its
// decimal text (the top of the range stays) and touches no other key; a count the
// store wrote reads back as written.
#include <cstdlib>
#include <limits>

#include "core/network/p2p_stats.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

namespace {

// What a bump of a count leaves.
qint64 bumped(qint64 count) { return count == std::numeric_limits<qint64>::max() ? count : count + 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  using Stats = lk::P2PStats;
  const QString attemptsKey = QString::fromLatin1(Stats::kAttemptsKey);
  const QString successKey = QString::fromLatin1(Stats::kSuccessKey);
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  Stats stats(storage);

  const Stats::Counters before = lk::fuzz::runTask(stats.counters());
  for (const auto& [key, count] : {std::pair{attemptsKey, before.attempts}, std::pair{successKey, before.successes}}) {
    bool ok = false;
    const qint64 value = stored.value(key).toLongLong(&ok, 10);
    if (count != (ok ? value : 0)) std::abort();
    if (count != 0 && !ok) std::abort();
  }

  lk::fuzz::runTask(stats.recordAttempt());
  const Stats::Counters attempted = lk::fuzz::runTask(stats.counters());
  if (attempted != Stats::Counters{bumped(before.attempts), before.successes}) std::abort();
  QMap<QString, QString> expected = stored;
  if (before.attempts != std::numeric_limits<qint64>::max())
    expected.insert(attemptsKey, QString::number(attempted.attempts));
  if (storage->values() != expected) std::abort();

  lk::fuzz::runTask(stats.recordSuccess());
  const Stats::Counters succeeded = lk::fuzz::runTask(stats.counters());
  if (succeeded != Stats::Counters{attempted.attempts, bumped(before.successes)}) std::abort();
  if (before.successes != std::numeric_limits<qint64>::max())
    expected.insert(successKey, QString::number(succeeded.successes));
  if (storage->values() != expected) std::abort();
  return 0;
}
