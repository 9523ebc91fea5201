/*
 * Gathers NAS devices from several sources into one list and tries to sign in to the selected one
 * without asking the user. scan() awaits the sources in turn, merges their results by device id
 * and publishes them in a single state change. tryAutoConnect() works on the device set by
 * select(): it configures the connection, asks the NAS to recognize the ID token, and stores the
 * profile only once the NAS has answered favourably. The outside work comes in through the
 * functions in deps_, and state changes pass through setState(). A source that fails counts as
 * having found nothing, unless rethrowIfProgrammingError() passes the error on.
 */
#include "features/discovery/discovery_controller.h"

#include <QHash>
#include <QUrl>

#include "core/bugreport/programming_error.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "features/auth/auth_repository.h"
#include "features/discovery/discovery_log.h"

namespace lk {
namespace {

// Devices by id in the order of first insertion; a later device with a known id
// replaces the data in place.
class DeviceMerge {
public:
  // Putting A, B and then a newer A gives the newer A followed by B. The stored positions stay
  // valid because devices are appended or replaced but never removed.
  void put(NasDevice device) {
    const auto found = index_.constFind(device.id);
    if (found != index_.cend()) {
      devices_[found.value()] = std::move(device);
      return;
    }
    // The insert comes before the append: size() is then the position the device is about to take,
    // and its id is read before the device is moved from.
    index_.insert(device.id, devices_.size());
    devices_.append(std::move(device));
  }
  bool contains(const QString& id) const { return index_.contains(id); }
  const QList<NasDevice>& devices() const { return devices_; }

private:
  QList<NasDevice> devices_;
  QHash<QString, qsizetype> index_;
};

QString recognizeStatusName(RecognizeResultStatus status) {
  switch (status) {
    case RecognizeResultStatus::found:
      return QStringLiteral("RecognizeResultStatus.found");
    case RecognizeResultStatus::totpRequired:
      return QStringLiteral("RecognizeResultStatus.totpRequired");
    case RecognizeResultStatus::totpSetupRequired:
      return QStringLiteral("RecognizeResultStatus.totpSetupRequired");
    // Leaves the switch so that the final return also covers a value outside the enumerators.
    case RecognizeResultStatus::notFound:
      break;
  }
  return QStringLiteral("RecognizeResultStatus.notFound");
}

}  // namespace

DiscoveryController::DiscoveryController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

DiscoveryController::~DiscoveryController() = default;

void DiscoveryController::setState(DiscoveryState next) {
  // An unchanged state emits no signal, so a rescan that finds the same list does not disturb
  // listeners. The new state is stored before the signal, so a slot already reads it.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

QString DiscoveryController::realIp(const NasDevice& device) {
  // An empty lanIp counts as missing and falls back to ip.
  if (device.lanIp && !device.lanIp->isEmpty()) return *device.lanIp;
  return device.ip;
}

ConnectionProfile DiscoveryController::profileFor(const NasDevice& device) {
  ConnectionProfile profile;
  profile.deviceId = device.id;
  profile.deviceName = device.name;
  profile.lan.ips = {realIp(device)};
  profile.lan.port = device.port;
  profile.lan.healthy = true;
  // The remote-access blocks stay empty (disabled, no addresses or keys).
  return profile;
}

// Puts the address just seen in front of those known from before. With cached addresses a, b, c
// and the device now at b, the result is b, a, c, with the device's current port. A cached profile
// of another device is ignored in favour of a new one.
QCoro::Task<ConnectionProfile> DiscoveryController::profileForAutoConnect(NasDevice device) {
  std::optional<ConnectionProfile> cached;
  if (deps_.loadCachedProfile) cached = co_await scope_(deps_.loadCachedProfile());
  if (!cached || cached->deviceId != device.id) co_return profileFor(device);
  const QString address = realIp(device);
  QStringList ips{address};
  for (const QString& ip : cached->lan.ips) {
    if (ip != address) ips.append(ip);
  }
  co_return cached->copyWithLanIps(ips, device.port);
}

QCoro::Task<QList<NasDevice>> DiscoveryController::fromMdns() {
  QList<NasDevice> devices;
  if (!deps_.mdnsScan) co_return devices;
  try {
    devices = co_await scope_(deps_.mdnsScan());
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
  }
  co_return devices;
}

QCoro::Task<std::optional<NasDevice>> DiscoveryController::fromThisComputer() {
  std::optional<NasDevice> device;
  if (!deps_.isDesktopPlatform || !deps_.localNasProbe) co_return device;
  try {
    device = co_await scope_(deps_.localNasProbe());
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
  }
  co_return device;
}

// Sweeps the LAN only over Wi-Fi or Ethernet. Without a link check the link stays other, which
// also means no sweep.
QCoro::Task<QList<NasDevice>> DiscoveryController::fromSweep() {
  QList<NasDevice> devices;
  // A failed check reads as other: no sweep.
  ClientLink link = ClientLink::other;
  if (deps_.clientLinkCheck) {
    try {
      link = co_await scope_(deps_.clientLinkCheck());
    } catch (...) {
      rethrowIfProgrammingError(kDiscoveryComponent);
      link = ClientLink::other;
    }
  }
  if ((link != ClientLink::wifi && link != ClientLink::ethernet) || !deps_.lanSweep) co_return devices;
  try {
    devices = co_await scope_(deps_.lanSweep());
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
  }
  co_return devices;
}

QCoro::Task<std::optional<NasDevice>> DiscoveryController::fromCachedProfile(QList<QString> foundIds) {
  std::optional<ConnectionProfile> profile;
  if (deps_.cachedProfile) {
    try {
      profile = co_await scope_(deps_.cachedProfile());
    } catch (...) {
      rethrowIfProgrammingError(kDiscoveryComponent);
    }
  }
  // A device already found needs no cached entry, so its addresses are not probed again.
  if (!profile || foundIds.contains(profile->deviceId)) co_return std::nullopt;
  auto entry = co_await scope_(cachedEntry(std::move(*profile)));
  co_return entry;
}

// Builds a list entry from the cached profile even when the NAS does not answer; it is then shown
// as offline. A profile without LAN candidates yields no entry.
QCoro::Task<std::optional<NasDevice>> DiscoveryController::cachedEntry(ConnectionProfile profile) {
  const QStringList candidates = candidateUrlsFor(profile.lan);
  if (candidates.isEmpty()) co_return std::nullopt;
  qsizetype healthy = -1;
  // Probes one candidate at a time and stops at the first that answers. Without a health probe the
  // loop does not run and healthy stays -1.
  for (qsizetype i = 0; i < candidates.size() && healthy < 0 && deps_.healthProbe; ++i) {
    bool answered = false;
    try {
      answered = co_await scope_(deps_.healthProbe(candidates[i]));
    } catch (...) {
      rethrowIfProgrammingError(kDiscoveryComponent);
    }
    if (answered) healthy = i;
  }
  bool online = healthy >= 0;
  const std::optional<QString> origin = deps_.servingOrigin ? deps_.servingOrigin() : std::nullopt;
  if (origin && deps_.identityProbe) {
    bool sameDevice = false;
    try {
      sameDevice = co_await scope_(deps_.identityProbe(*origin, profile.deviceId));
    } catch (...) {
      rethrowIfProgrammingError(kDiscoveryComponent);
    }
    // The NAS also counts as online if the serving origin proves to be the same device, even when
    // no LAN candidate answered.
    online = online || sameDevice;
  }
  NasDevice device;
  device.id = profile.deviceId;
  device.name = profile.deviceName;
  // If the second candidate answered, healthy is 1 and its host is used; if none did, the first
  // is. Index 0 exists because an empty list returned earlier.
  device.ip = QUrl(candidates[healthy >= 0 ? healthy : 0]).host();
  device.port = profile.lan.port;
  device.platform = NasPlatform::desktop;  // the profile does not record it
  device.claimed = true;
  device.online = online;
  co_return device;
}

QCoro::Task<void> DiscoveryController::scan() {
  // One source after the other, each awaited before the next.
  QList<NasDevice> announced = co_await fromMdns();
  std::optional<NasDevice> local = co_await fromThisComputer();
  DeviceMerge merged;
  // The device on this computer goes in first and therefore heads the list. The isLocal checks
  // below keep the network sources from replacing its data, which put() would otherwise do for the
  // same id.
  if (local) merged.put(*local);
  const auto isLocal = [&local](const NasDevice& device) { return local && device.id == local->id; };
  for (NasDevice& device : announced) {
    if (!isLocal(device)) merged.put(std::move(device));
  }
  QList<NasDevice> swept = co_await fromSweep();
  for (NasDevice& device : swept) {
    if (!isLocal(device)) merged.put(std::move(device));
  }
  QList<QString> foundIds;
  for (const NasDevice& device : merged.devices()) foundIds.append(device.id);
  std::optional<NasDevice> cached = co_await fromCachedProfile(std::move(foundIds));
  if (cached) merged.put(std::move(*cached));
  DiscoveryStateChanges changes;
  changes.devices = merged.devices();
  // The change is applied to state_ as it stands after all the awaits, so a selection made during
  // the scan is kept.
  setState(state_.copyWith(changes));
}

void DiscoveryController::select(NasDevice device) { setState(state_.copyWith({.selected = std::move(device)})); }

QCoro::Task<bool> DiscoveryController::tryAutoConnect() {
  if (!state_.selected) co_return false;
  // Works on a copy, since the selection may change while the steps below are awaited.
  const NasDevice device = *state_.selected;
  ConnectionProfile profile = co_await profileForAutoConnect(device);
  try {
    const QString idToken = co_await scope_(deps_.refreshIdToken());
    // The sign-in endpoints belong to the active NAS, so the manager must be configured before
    // authRepository() is asked for them. If there are none, the throw below ends in this
    // function's own catch block.
    co_await scope_(deps_.configure(profile));
    std::shared_ptr<AuthRepository> auth = deps_.authRepository();
    if (!auth) throw std::runtime_error("no sign-in endpoints for the active NAS");
    // The ID token goes to the NAS as its protocol asks (plain HTTP on the LAN); it is
    // never logged.
    const RecognizeResult result = co_await scope_(auth->recognize(idToken));
    if (result.status == RecognizeResultStatus::found) {
      co_await scope_(deps_.persistProfile(profile));
      co_await scope_(deps_.remember(profile));
      const std::optional<QString> registryKey = result.tokens ? result.tokens->registryKey : std::nullopt;
      co_await scope_(deps_.withdrawRevocation(device.id, registryKey));
      markConnected();
      co_await scope_(deps_.syncFromNasSession());
      co_return true;
    }
    // A second factor is still due: the profile is stored and remembered, but the withdrawal and
    // the session sync are left out, as there is no session yet.
    if (result.status == RecognizeResultStatus::totpRequired ||
        result.status == RecognizeResultStatus::totpSetupRequired) {
      co_await scope_(deps_.persistProfile(profile));
      co_await scope_(deps_.remember(profile));
      markConnected();
      const bool setup = result.status == RecognizeResultStatus::totpSetupRequired;
      deps_.enterTotpGate(setup, result.totpToken.value_or(QString()));
      co_return true;
    }
    qCDebug(lcDiscovery).noquote() << QStringLiteral("tryAutoConnect: recognize returned %1 for %2")
                                          .arg(recognizeStatusName(result.status), device.id);
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
    qCDebug(lcDiscovery).noquote() << QStringLiteral("tryAutoConnect failed for %1: %2")
                                          .arg(device.id, describeDiscoveryFailure(std::current_exception()));
  }
  // Not awaited: it clears the active NAS of the token store.
  scope_.start(deps_.configure(std::nullopt));
  co_return false;
}

void DiscoveryController::markConnected() {
  DiscoveryStateChanges changes;
  changes.connected = true;
  setState(state_.copyWith(changes));
}

// Returns true once for each time the flag is set, so that two callers do not both act on the same
// claim. rearmJustClaimed() sets the flag again.
bool DiscoveryController::consumeJustClaimed() {
  if (!state_.justClaimed) return false;
  setState(state_.copyWith({.justClaimed = false}));
  return true;
}

void DiscoveryController::rearmJustClaimed() {
  if (!state_.justClaimed) setState(state_.copyWith({.justClaimed = true}));
}

}  // namespace lk
