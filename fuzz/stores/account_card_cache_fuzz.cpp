// The cached account card as secure storage holds it: any keys and values. It reads
// as a card or none (never failing), for a user only when it is that user's; a card
// written back reads as the same card; clearing it leaves every other key.
#include <cstdlib>

#include "core/account/account_card_cache.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  using Cache = lk::AccountCardCache;
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  Cache cache(storage);

  const std::optional<lk::AccountCard> card = lk::fuzz::runTask(cache.read());
  const std::optional<QString> owner = stored.contains(QLatin1String(Cache::kOwnerKey))
                                           ? std::optional<QString>(stored.value(QLatin1String(Cache::kOwnerKey)))
                                           : std::nullopt;
  if (owner) {
    if (lk::fuzz::runTask(cache.read(*owner)) != card) std::abort();
    if (lk::fuzz::runTask(cache.read(*owner + QStringLiteral("-other")))) std::abort();
  }
  if (card) {
    lk::fuzz::runTask(cache.write(*card, QStringLiteral("fuzz-uid")));
    if (lk::fuzz::runTask(cache.read(QStringLiteral("fuzz-uid"))) != card) std::abort();
  }
  lk::fuzz::runTask(cache.clear());
  QMap<QString, QString> others = stored;
  others.remove(QLatin1String(Cache::kCardKey));
  others.remove(QLatin1String(Cache::kOwnerKey));
  if (storage->values() != others) std::abort();
  return 0;
}
