#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/network/connection_profile.h"
#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;
class NasPurgeGenerations;
class TimerSource;

// After the client freshly touched a NAS (a claim or join, a returning sign-in, a
// data-plane session): asks the NAS how it can be reached from outside, merges that
// into the client's profile and records the NAS in the account card. Runs on the UI
// event loop beside sign-out and NAS removal: the NAS's purge generation is checked
// after every step that waits, so a forgotten NAS is never written back into the
// cached profile, the connection manager or the card. Never fails.
class NasIdentityHydrator {
public:
  static constexpr const char* kDefaultRole = "member";
  static constexpr const char* kLogComponent = "account";

  struct Deps {
    NasPurgeGenerations* purge = nullptr;  // must outlive the hydrator's work
    TimerSource* timers = nullptr;         // the current time; must outlive the hydrator's work
    // The NAS's own connection profile, through that client (null: the active NAS's
    // main client); throws on failure.
    std::function<QCoro::Task<ConnectionProfile>(std::shared_ptr<HttpClient>)> fetchProfile;
    // The cached connection profile: store, and delete.
    std::function<QCoro::Task<void>(ConnectionProfile)> persist;
    std::function<QCoro::Task<void>()> clearCached;
    // The connection manager's configure.
    std::function<QCoro::Task<void>(ConnectionProfile)> configure;
    std::shared_ptr<AccountCardStore> store;
  };

  explicit NasIdentityHydrator(Deps deps);

  // The merged profile, or none when asking the NAS failed or the NAS was forgotten
  // (or the hydrator went) meanwhile. Only a claim or join after a fetch that worked
  // persists and configures; every touch but a data-plane one makes the NAS active.
  QCoro::Task<std::optional<ConnectionProfile>> hydrate(ConnectionProfile profile, NasTouch touch,
                                                        std::shared_ptr<HttpClient> client = nullptr,
                                                        std::optional<QString> registryKey = std::nullopt,
                                                        QString role = QString::fromLatin1(kDefaultRole));

private:
  std::shared_ptr<const Deps> deps_;
  TaskScope scope_;
};

// Whether the active NAS offers company sign-in, and under which name.
struct SsoLoginInfo {
  bool enabled = false;
  QString displayName;
  bool operator==(const SsoLoginInfo&) const = default;
  static SsoLoginInfo notAvailable() { return {}; }
  // The "sso" block of a device-information answer; not available without one.
  // Throws JsonFormatError for text that is not JSON and for mistyped values.
  static SsoLoginInfo fromDeviceInfo(const QByteArray& body);
};

// GET /api/v1/device/info on baseUrl (a P2P path token kept) within kSsoInfoLimitMs,
// through the given plain client; its "sso" block. Every failure, an empty address
// (nothing is sent) and a missing client read as not available.
inline constexpr qint64 kSsoInfoLimitMs = 5000;
QCoro::Task<SsoLoginInfo> fetchSsoLoginInfo(QString baseUrl, std::shared_ptr<HttpClient> client);

}  // namespace lk
