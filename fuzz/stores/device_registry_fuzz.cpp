// The NAS devices the application remembers, as the cached account card in secure
// storage holds them: any keys and values (no user signed in, so no cloud). The last
// known NAS is the card's active entry; the candidates are its live entries, each
// once, the active one first; a NAS remembered becomes the active one and keeps every
// other entry; forgetting it removes it alone; keys other than the card stay.
#include <QSet>

#include <cstdlib>

#include "core/account/account_card_cache.h"
#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/utils/timer_source.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

namespace {

QStringList idsOf(const lk::AccountCard& card) {
  QStringList ids;
  for (const lk::CardNasEntry& entry : card.nases) ids.append(entry.deviceId);
  return ids;
}

QMap<QString, QString> withoutCard(QMap<QString, QString> values) {
  values.remove(QLatin1String(lk::AccountCardCache::kCardKey));
  values.remove(QLatin1String(lk::AccountCardCache::kOwnerKey));
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  auto store = std::make_shared<lk::RestAccountCardStore>(lk::RestAccountCardStore::Deps{{}, nullptr, storage});
  lk::QtTimerSource timers;
  lk::CardDeviceRegistry registry(store, timers);
  lk::AccountCardCache cache(storage);

  const std::optional<lk::AccountCard> card = lk::fuzz::runTask(cache.read());
  const std::optional<lk::ConnectionProfile> last = lk::fuzz::runTask(registry.lastKnown());
  const std::optional<lk::CardNasEntry> active = card ? card->activeNas() : std::nullopt;
  if (last != (active ? std::optional(active->toConnectionProfile()) : std::nullopt)) std::abort();

  const QList<lk::ConnectionProfile> candidates = lk::fuzz::runTask(lk::registeredNasProfiles(store));
  QSet<QString> seen;
  qsizetype live = 0;
  for (const lk::CardNasEntry& entry : card ? card->nases : QList<lk::CardNasEntry>()) {
    const std::optional<lk::ConnectionProfile> profile = lk::fuzz::runTask(lk::cardNasProfile(store, entry.deviceId));
    if (profile.has_value() == entry.tombstoneKind.has_value()) std::abort();
    if (!entry.tombstoneKind) ++live;
  }
  for (const lk::ConnectionProfile& profile : candidates) {
    const lk::CardNasEntry* entry = card->find(profile.deviceId);
    if (!entry || entry->tombstoneKind || seen.contains(profile.deviceId)) std::abort();
    seen.insert(profile.deviceId);
  }
  if (candidates.size() != live) std::abort();
  if (active && !active->tombstoneKind && candidates.first().deviceId != active->deviceId) std::abort();

  lk::ConnectionProfile found;
  found.deviceId = QStringLiteral("fuzz-nas");
  found.deviceName = QStringLiteral("Attic \u00e9");
  lk::fuzz::runTask(registry.remember(found));
  const std::optional<lk::ConnectionProfile> remembered = lk::fuzz::runTask(registry.lastKnown());
  if (!remembered || remembered->deviceId != found.deviceId || remembered->deviceName != found.deviceName) std::abort();
  const std::optional<lk::AccountCard> after = lk::fuzz::runTask(cache.read());
  if (!after) std::abort();
  QStringList expected = card ? idsOf(*card) : QStringList();
  if (!expected.contains(found.deviceId)) expected.append(found.deviceId);
  if (idsOf(*after) != expected) std::abort();
  if (withoutCard(storage->values()) != withoutCard(stored)) std::abort();

  if (lk::fuzz::runTask(registry.forget(found.deviceId))) std::abort();  // no cloud to reach
  const std::optional<lk::AccountCard> forgotten = lk::fuzz::runTask(cache.read());
  expected.removeAll(found.deviceId);
  if (!forgotten || idsOf(*forgotten) != expected) std::abort();
  if (lk::fuzz::runTask(registry.lastKnown())) std::abort();
  if (withoutCard(storage->values()) != withoutCard(stored)) std::abort();
  return 0;
}
