#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/network/client_link.h"
#include "core/network/connection_profile.h"
#include "core/network/nas_device.h"
#include "core/utils/task_scope.h"
#include "features/auth/auth_repository.h"
#include "features/discovery/discovery_state.h"

namespace lk {

// What the discovery controller is built from.
struct DiscoveryControllerDeps {
  // The sources of a scan; each one's failure counts as finding nothing.
  std::function<QCoro::Task<QList<NasDevice>>()> mdnsScan;
  bool isDesktopPlatform = true;
  std::function<QCoro::Task<std::optional<NasDevice>>()> localNasProbe;
  // The one-shot link check (wifi, ethernet, other, none).
  std::function<QCoro::Task<ClientLink>()> clientLinkCheck;
  // The LAN sweep with no extra ports and no device id to stop at.
  std::function<QCoro::Task<QList<NasDevice>>()> lanSweep;
  std::function<QCoro::Task<bool>(QString baseUrl)> healthProbe;
  // The origin that served a web build; none on the desktop.
  std::function<std::optional<QString>()> servingOrigin;
  std::function<QCoro::Task<bool>(QString baseUrl, QString deviceId)> identityProbe;
  // The scan's cached profile (replaceable) and the profile loader auto-connect reads.
  std::function<QCoro::Task<std::optional<ConnectionProfile>>()> cachedProfile;
  std::function<QCoro::Task<std::optional<ConnectionProfile>>()> loadCachedProfile;

  // Auto-connect.
  std::function<QCoro::Task<void>(ConnectionProfile)> persistProfile;
  std::function<QCoro::Task<void>(std::optional<ConnectionProfile>)> configure;
  // A fresh cloud ID token (empty without a signed-in user); may fail.
  std::function<QCoro::Task<QString>()> refreshIdToken;
  // The active NAS's sign-in endpoints, asked after the manager was configured.
  std::function<std::shared_ptr<AuthRepository>()> authRepository;
  std::function<QCoro::Task<void>(ConnectionProfile)> remember;
  std::function<QCoro::Task<void>(QString deviceId, std::optional<QString> registryKey)> withdrawRevocation;
  std::function<QCoro::Task<void>()> syncFromNasSession;
  std::function<void(bool setupRequired, QString totpToken)> enterTotpGate;

  // Claim, join and live access.
  // The sign-in controller's claim bracket.
  std::function<void()> beginClaim;
  std::function<void()> endClaim;
  // hydrateNasIdentity for a claim or join (its own failures swallowed).
  std::function<QCoro::Task<void>(ConnectionProfile)> hydrateNasIdentity;
  // The account card store's read (prefer-cache flag) and removeNas.
  std::function<QCoro::Task<std::optional<AccountCard>>(bool preferCache)> readCard;
  std::function<QCoro::Task<bool>(QString deviceId)> removeNas;
  // pendingFocusNasIdProvider, and the dashboard controller's invalidation.
  std::function<void(QString deviceId)> setPendingFocus;
  std::function<void()> invalidateDashboard;
};

// The find-and-connect flow's state: a scan over every source of NAS devices merged
// by device id, the device the user picked, and the connection by cloud identity
// alone (auto-connect). Lives as long as the composition root.
class DiscoveryController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::DiscoveryState state READ state NOTIFY stateChanged)

public:
  static constexpr const char* kLogCategory = "DiscoveryController";

  using Deps = DiscoveryControllerDeps;

  explicit DiscoveryController(Deps deps, QObject* parent = nullptr);
  ~DiscoveryController() override;

  const DiscoveryState& state() const { return state_; }

  // Replaces `devices` once, at its end: this computer's NAS first, then mDNS in the
  // scanner's order, then what only the sweep found, then the cached profile's NAS
  // when nothing else found it. One entry per id; a later one replaces the data and
  // keeps the place.
  QCoro::Task<void> scan();
  void select(NasDevice device);
  // True when the selected NAS took the user by the cloud identity alone (a session,
  // or a second-factor step). Never fails.
  QCoro::Task<bool> tryAutoConnect();
  // justClaimed, and false afterwards.
  bool consumeJustClaimed();
  void rearmJustClaimed();

  // Claims the selected NAS when it has no owner, else joins it with code as invite.
  // False without a selection; true once the NAS accepted. A failed token refresh,
  // claim or join raises ClaimFailureException; other failures reach the caller as
  // they are. The claim bracket is closed on every path.
  QCoro::Task<bool> connect(QString code);
  // Asks the selected NAS's admin for live access; nothing without a selection.
  QCoro::Task<void> requestLiveAccess();
  // Confirms live access with the admin's code (the manager is not configured again).
  QCoro::Task<void> confirmLiveAccess(QString code);

  // The address a device is reached at: its own LAN address when it has one.
  static QString realIp(const NasDevice& device);
  // The device on the LAN alone, healthy, with empty remote-access blocks.
  static ConnectionProfile profileFor(const NasDevice& device);
  // The cached profile of the same device with the device's address first (its name
  // and remote-access blocks kept), else profileFor.
  QCoro::Task<ConnectionProfile> profileForAutoConnect(NasDevice device);

signals:
  void stateChanged();

private:
  QCoro::Task<QList<NasDevice>> fromMdns();
  QCoro::Task<std::optional<NasDevice>> fromThisComputer();
  QCoro::Task<QList<NasDevice>> fromSweep();
  QCoro::Task<std::optional<NasDevice>> fromCachedProfile(QList<QString> foundIds);
  QCoro::Task<std::optional<NasDevice>> cachedEntry(ConnectionProfile profile);
  void markConnected();
  // Logs, unconfigures the manager and throws the ClaimFailureException of failure.
  [[noreturn]] void abandonClaim(const std::exception_ptr& failure);
  QCoro::Task<bool> settleClaimedDevice(ConnectionProfile profile, TokenPair tokens);
  QCoro::Task<void> retireStaleEntry(ConnectionProfile profile, std::optional<QString> registryKey);
  QCoro::Task<bool> completeAuth(AuthGateResult gate, ConnectionProfile profile);
  void setState(DiscoveryState next);

  Deps deps_;
  DiscoveryState state_;
  TaskScope scope_;
};

}  // namespace lk
