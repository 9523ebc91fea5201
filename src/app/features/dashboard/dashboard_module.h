#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card_store.h"
#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/dashboard/dashboard_background_probe.h"
#include "features/dashboard/dashboard_state.h"

namespace lk {

class ConnectionManager;
class DashboardController;
class DashboardRepository;
class DeviceConnectivity;
class HttpClient;
class P2PClient;
class RealtimeSignals;
class SecureStorage;
class TimerSource;

// What the dashboard feature takes: core services and providers (none once the graph
// is gone), and where the dashboard's state goes out to the shell and the drive groups.
struct DashboardDeps {
  TimerSource* timers = nullptr;  // outlives the module
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  std::function<std::shared_ptr<HttpClient>(const QString& nasId)> sessionClient;
  // The device id of the connection manager's profile now.
  std::function<std::optional<QString>()> activeDeviceId;
  std::function<std::shared_ptr<AccountCardStore>()> accountCardStore;
  // Only whether there is one matters.
  std::function<std::shared_ptr<P2PClient>()> p2pClient;
  std::function<std::shared_ptr<SecureStorage>()> secureStorage;
  // The sidebar's admin tile and storage bar; the drive groups' view of the NAS list.
  std::function<void(DashboardSummary summary)> summaryChanged;
  std::function<void()> nasListChanged;

  // The controller's: the live connection, what it listens to, the recent files of
  // the active NAS, the identity probe and the NAS sign-in.
  ConnectionManager* connection = nullptr;     // outlives the module
  RealtimeSignals* realtimeSignals = nullptr;  // outlives the module
  DeviceConnectivity* connectivity = nullptr;  // outlives the module
  std::function<void()> resetP2pCooldowns;
  std::function<QCoro::Task<QList<FileEntry>>()> listRecentFiles;
  std::function<QCoro::Task<bool>(QString baseUrl, QString deviceId)> identityProbe;
  std::function<QCoro::Task<void>()> syncFromNasSession;
  // The other NAS devices' checks, their rediscovery, tombstones and removal.
  DashboardBackgroundDeps background;
};

// Builds the dashboard's objects on first use and owns them: the repository (a new one
// for a new main or P2P client), the pending-focus slot, and the state as the
// dashboard last published it.
class DashboardModule {
public:
  explicit DashboardModule(DashboardDeps deps);
  ~DashboardModule();
  DashboardModule(const DashboardModule&) = delete;
  DashboardModule& operator=(const DashboardModule&) = delete;

  std::shared_ptr<DashboardRepository> dashboardRepository();
  // pendingFocusNasIdProvider, kept for the module's life.
  PendingFocusNasId& pendingFocusNasId() { return pendingFocus_; }

  // The dashboard's state as its owner last published it (the initial state before).
  const DashboardState& dashboardState() const { return state_; }
  // Takes the owner's new state and tells the sidebar and the drive groups what changed.
  void publishState(DashboardState state);

  // dashboardControllerProvider: built (and loading) on first read.
  DashboardController& dashboardController();
  DashboardController* dashboardControllerIfMade() { return controller_.get(); }
  // Disposes the controller; the next read builds a fresh one.
  void invalidateDashboardController();
  // The signed-in cloud user (empty: none): another one than before disposes the
  // controller, so that no NAS list of the previous account stays.
  void cloudUserChanged(const QString& uid);

private:
  DashboardDeps deps_;
  std::shared_ptr<DashboardRepository> repository_;
  std::weak_ptr<HttpClient> repositoryClient_;
  std::weak_ptr<P2PClient> repositoryP2p_;
  PendingFocusNasId pendingFocus_;
  DashboardState state_;
  std::optional<DashboardSummary> summary_;
  std::optional<QString> cloudUser_;
  std::unique_ptr<DashboardController> controller_;  // goes before the repository it reads
  TaskScope scope_;
};

}  // namespace lk
