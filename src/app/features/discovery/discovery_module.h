#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"
#include "core/network/local_claim_info.h"
#include "core/network/nas_device.h"
#include "core/utils/controller_family.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"

namespace lk {

class AccountCardStore;
class AuthController;
class AuthRepository;
class ConnectionManager;
class ConnectivityService;
class DeviceRegistry;
class DiscoveryController;
struct DiscoveryControllerDeps;
struct DiscoveryScreenDeps;
class FirebaseTokenNotifier;
class LanSweep;
class LocalClaimInfoController;
class LocalNasPortNotifier;
class MdnsScanner;
class NasIdentityHydrator;
class NasProbes;
class QrScanner;
class RecoveryAcknowledgement;
struct RecoveryRouteDeps;
class RevocationStore;
class SecureStorage;
class TimerSource;

// What the discovery feature takes: core services that outlive the module, and
// providers of what is built lazily or by another feature (none once the graph is gone).
struct DiscoveryDeps {
  MdnsScanner* mdns = nullptr;
  LanSweep* sweep = nullptr;
  NasProbes* probes = nullptr;
  LocalNasPortNotifier* localNasPort = nullptr;
  // The link check's platform side.
  ConnectivityService* connectivity = nullptr;
  ConnectionManager* connection = nullptr;
  // The local claim information's polling, and where this computer's NAS is looked for.
  TimerSource* timers = nullptr;
  LocalNasEndpoint localNas;
  std::function<std::shared_ptr<SecureStorage>()> secureStorage;
  std::function<FirebaseTokenNotifier*()> firebaseToken;
  std::function<std::shared_ptr<AuthRepository>()> authRepository;
  std::function<AuthController*()> authController;
  std::function<std::shared_ptr<DeviceRegistry>()> deviceRegistry;
  std::function<std::shared_ptr<RevocationStore>()> revocationStore;
  // discoveryCachedProfileProvider: the scan's cached profile; empty: the stored one.
  std::function<QCoro::Task<std::optional<ConnectionProfile>>()> cachedProfile;
  // Claim and join: the card's tidying, the NAS's remote-access details, and the
  // dashboard pointed at the new NAS (pendingFocusNasIdProvider, then the dashboard
  // controller's invalidation).
  std::function<std::shared_ptr<AccountCardStore>()> accountCardStore;
  std::function<std::shared_ptr<NasIdentityHydrator>()> hydrator;
  std::function<void(const QString& deviceId)> setPendingFocus;
  std::function<void()> invalidateDashboard;
  // The screens' navigation.
  std::function<void(const QString& location)> routerGo;
  std::function<void(const QString& location)> routerPush;
  // The channels' messenger (the scanner's); null: the application object's.
  QObject* messenger = nullptr;
  // The recovery screen: the acknowledgement it sets, and the release page it opens.
  RecoveryAcknowledgement* recoveryAcknowledgement = nullptr;
  UrlOpener urlOpener;
  QString releasePageUrl;
};

// Builds the discovery feature's objects on first use and owns them: the one
// discovery controller, kept as long as the module (the graph's life).
class DiscoveryModule {
public:
  explicit DiscoveryModule(DiscoveryDeps deps);
  ~DiscoveryModule();
  DiscoveryModule(const DiscoveryModule&) = delete;
  DiscoveryModule& operator=(const DiscoveryModule&) = delete;

  DiscoveryController& discoveryController();
  // What the controller is built from (a test replaces a step and builds its own).
  DiscoveryControllerDeps controllerDeps();

  // localClaimInfoFetcherProvider: one read of this computer's claim information (the
  // sign-in screen's and the connect screen's source).
  std::function<QCoro::Task<std::optional<LocalClaimInfo>>()> localClaimInfoFetcher();
  // localClaimInfoProvider: polls only while watched; a new watcher starts afresh.
  ControllerFamily<std::monostate, LocalClaimInfoController>& localClaimInfo() { return localClaimInfo_; }
  // What the discovery and connect screens' flows take.
  DiscoveryScreenDeps screenDeps();
  // qrScannerProvider: the channel's scanner unless one was put in its place.
  std::shared_ptr<QrScanner> qrScanner();
  void overrideQrScanner(std::shared_ptr<QrScanner> scanner) { qrScanner_ = std::move(scanner); }
  // What the recovery route builds its screen from (recoveryRouteInputs).
  RecoveryRouteDeps recoveryRouteDeps();

private:
  DiscoveryDeps deps_;
  std::unique_ptr<DiscoveryController> controller_;
  ControllerFamily<std::monostate, LocalClaimInfoController> localClaimInfo_;
  std::shared_ptr<QrScanner> qrScanner_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
