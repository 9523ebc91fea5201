#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/device_registry.h"
#include "core/network/connection_profile.h"

namespace lk {

class AccountCardStore;
class SettingsRepository;
class TimerSource;

// What auto-login and NAS recognition take beyond the account steps' services. Each
// one left empty is skipped or reads as "nothing there" (no profile, no card, no
// registered NAS, offline probes failing).
struct AutoLoginDeps {
  // The limits of the token refresh and the card read; none: no limits.
  TimerSource* timers = nullptr;
  // A fresh cloud ID token within 6 s, none otherwise; never throws.
  std::function<QCoro::Task<std::optional<QString>>()> freshIdToken;
  // Whether this device has any network.
  std::function<bool()> deviceOnline;
  // The connection manager: its profile, the base address of its connection state,
  // and configure.
  std::function<std::optional<ConnectionProfile>()> connectionProfile;
  std::function<QString()> connectionBaseUrl;
  std::function<QCoro::Task<void>(ConnectionProfile profile)> configure;
  // The id the NAS at baseUrl reports (none when it does not answer as a NAS), and
  // whether it answers as deviceId.
  std::function<QCoro::Task<std::optional<QString>>(QString baseUrl, QString deviceId)> probeDeviceId;
  std::function<QCoro::Task<bool>(QString baseUrl, QString deviceId)> probeIdentity;
  // The device registry and the account's registered NAS profiles, in order of
  // preference.
  std::function<std::shared_ptr<DeviceRegistry>()> registry;
  std::function<QCoro::Task<QList<ConnectionProfile>>()> registeredProfiles;
  std::function<std::shared_ptr<AccountCardStore>()> cardStore;
  // The active NAS's settings (its user profile).
  std::function<std::shared_ptr<SettingsRepository>()> settings;
  // The identity of the connected NAS refreshed for a returning sign-in (role and
  // registry key of the NAS profile).
  std::function<QCoro::Task<void>(ConnectionProfile profile, QString role, std::optional<QString> registryKey)>
      hydrateReturningLogin;
  // The one-shot NAS host hint (none on the desktop).
  std::function<std::optional<QString>()> takeNasHint;
};

}  // namespace lk
