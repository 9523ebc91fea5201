/*
 * Keeps the application's memory of NAS devices as entries of the account card, so that nothing is
 * stored here. The registry turns a connection profile into a card entry for the store and turns
 * the active entry back into a profile. The free functions read the same card to look up one
 * device or to list the live ones in order of preference. A missing card gives none or an empty
 * list, not an error.
 */
#include "core/account/device_registry.h"

#include <algorithm>

#include "core/utils/timer_source.h"

namespace lk {

QString toString(NasTouch touch) {
  switch (touch) {
    case NasTouch::claimOrJoin:
      return QStringLiteral("NasTouch.claimOrJoin");
    case NasTouch::dataPlane:
      return QStringLiteral("NasTouch.dataPlane");
    case NasTouch::returningLogin:
      return QStringLiteral("NasTouch.returningLogin");
  }
  // Reached only with a value outside the enumerators; it gives the function a result on that path
  // too.
  return QString();
}

QCoro::Task<void> NoopDeviceRegistry::remember(ConnectionProfile) { co_return; }

QCoro::Task<bool> NoopDeviceRegistry::forget(QString) { co_return false; }

QCoro::Task<std::optional<ConnectionProfile>> NoopDeviceRegistry::lastKnown() { co_return std::nullopt; }

CardDeviceRegistry::CardDeviceRegistry(std::shared_ptr<AccountCardStore> store, TimerSource& timers)
    : store_(std::move(store)), timers_(timers) {}

QCoro::Task<void> CardDeviceRegistry::remember(ConnectionProfile profile) {
  const CardNasEntry entry =
      CardNasEntry::fromConnectionProfile(profile, timers_.now().toUTC(), QString::fromLatin1(kRememberedRole));
  // The copy in the coroutine frame keeps the store alive while the call is suspended, even if the
  // registry goes meanwhile.
  auto store = store_;
  // The true makes this NAS the card's active one.
  co_await scope_(store->upsertNas(entry, true));
}

QCoro::Task<bool> CardDeviceRegistry::forget(QString deviceId) {
  auto store = store_;
  const bool reached = co_await scope_(store->removeNas(std::move(deviceId)));
  co_return reached;
}

QCoro::Task<std::optional<ConnectionProfile>> CardDeviceRegistry::lastKnown() {
  auto store = store_;
  const std::optional<AccountCard> card = co_await scope_(store->read(false));
  if (!card) co_return std::nullopt;
  const std::optional<CardNasEntry> active = card->activeNas();
  if (!active) co_return std::nullopt;
  co_return active->toConnectionProfile();
}

QList<ConnectionProfile> registeredCandidatesFromCard(const AccountCard& card) {
  QList<CardNasEntry> live;
  for (const CardNasEntry& entry : card.nases)
    if (!entry.tombstoneKind) live.append(entry);
  std::stable_sort(live.begin(), live.end(),
                   [](const CardNasEntry& a, const CardNasEntry& b) { return a.lastSeen > b.lastSeen; });
  QList<ConnectionProfile> out;
  const std::optional<CardNasEntry> active = card.activeNas();
  // activeNas can return a tombstoned entry, which lastKnown accepts but a candidate list must
  // not.
  if (active && !active->tombstoneKind) out.append(active->toConnectionProfile());
  // The active entry is already in front, so it is skipped here. Without an active id the
  // comparison holds for every live entry and none is dropped.
  for (const CardNasEntry& entry : live)
    if (entry.deviceId != card.activeDeviceId) out.append(entry.toConnectionProfile());
  return out;
}

QCoro::Task<std::optional<ConnectionProfile>> cardNasProfile(std::shared_ptr<AccountCardStore> store,
                                                             QString deviceId) {
  const std::optional<AccountCard> card = co_await store->read(true);
  if (!card) co_return std::nullopt;
  // Points into the local card, so it is used up before the coroutine returns.
  const CardNasEntry* entry = card->find(deviceId);
  if (!entry || entry->tombstoneKind) co_return std::nullopt;
  co_return entry->toConnectionProfile();
}

QCoro::Task<QList<ConnectionProfile>> registeredNasProfiles(std::shared_ptr<AccountCardStore> store) {
  const std::optional<AccountCard> card = co_await store->read(false);
  if (!card) co_return QList<ConnectionProfile>();
  co_return registeredCandidatesFromCard(*card);
}

}  // namespace lk
