#include "root_application.h"

#include "app/app_graph.h"
#include "app_lifecycle.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/network/connection_manager.h"
#include "core/p2p/p2p_client.h"
#include "core/tray/app_tray.h"
#include "core/utils/detached.h"
#include "features/auth/auth_controller.h"
#include "features/notifications/opener/push_opener.h"

namespace lk {

namespace {

RootApplication::PayloadOpener& payloadSlot() {
  static auto* slot = new RootApplication::PayloadOpener;
  return *slot;
}

// A job of a later subsystem, started and not awaited; an empty one does nothing.
void startJob(const AppSeams::Job& job) {
  if (job) runDetached(job());
}

QCoro::Task<void> closeAllSessions(std::shared_ptr<P2PClient> p2p) { co_await p2p->closeAll(); }

}  // namespace

const RootApplication::PayloadOpener& RootApplication::payloadOpener() { return payloadSlot(); }

RootApplication::RootApplication(AppGraph& graph, AppLifecycle& lifecycle,
                                 std::function<void(const QString&)> openRoute, QObject* parent)
    : QObject(parent), graph_(graph), lifecycle_(&lifecycle), openRoute_(std::move(openRoute)) {
  AppSeams& seams = graph_.seams();
  // 1. The background-backup schedule follows the list of local photo backups.
  if (seams.syncBackupSchedule) seams.syncBackupSchedule();
  // 2. Queued registry revocations.
  startJob(seams.retryPendingRevocations);
  // 3. Desktop: the folder-sync agent and the tray.
  if (seams.syncAgentStart) {
    seams.syncAgentStart();
    syncAgentStarted_ = true;
  }
  if (seams.trayInit)
    startJob(seams.trayInit);
  else
    runDetached(graph_.appTray().init());
  trayStarted_ = true;
  // 4. Tapped notifications open through this root.
  payloadSlot() = [this](const QString& payload) { openPayload(payload); };
  // 5. The data plane and the P2P client live as long as the root.
  dataPlane_ = &graph_.nasDataPlane();
  p2p_ = graph_.p2pClient();
  // 6. The backup-on-open check on every change into full sign-in (firing at once).
  AuthController& auth = graph_.auth().authController();
  connect(&auth, &AuthController::stateChanged, this, &RootApplication::onAuthState);
  onAuthState();
  // 7. The lifecycle hooks.
  resumeLink_ = connect(lifecycle_, &AppLifecycle::resumed, this, &RootApplication::resume);
  pauseLink_ = connect(lifecycle_, &AppLifecycle::paused, this, &RootApplication::pause);
}

RootApplication::~RootApplication() {
  payloadSlot() = nullptr;
  disconnect(resumeLink_);
  disconnect(pauseLink_);
  AppSeams& seams = graph_.seams();
  if (syncAgentStarted_ && seams.syncAgentStop) seams.syncAgentStop();
  // Not awaited: the tray checks it is still active after each of its awaits.
  if (trayStarted_ && seams.trayDispose)
    startJob(seams.trayDispose);
  else if (trayStarted_)
    runDetached(graph_.appTray().dispose());
  // The library closes its sessions on its own worker; nobody waits for it.
  if (p2p_) runDetached(closeAllSessions(p2p_));
}

void RootApplication::onAuthState() {
  const AuthStatus status = graph_.auth().authController().state().status;
  const bool entered = status == AuthStatus::fullyAuthenticated && (!authSeen_ || lastStatus_ != status);
  authSeen_ = true;
  lastStatus_ = status;
  if (entered && graph_.seams().backupOnAuthenticated) graph_.seams().backupOnAuthenticated(lifecycle_->state());
}

void RootApplication::resume() {
  // Six independent jobs, started in this order; none waits for another.
  AppSeams& seams = graph_.seams();
  if (seams.resumeConnection) {
    startJob(seams.resumeConnection);
  } else {
    runDetached(graph_.connectionManager().resume());
  }
  startJob(seams.refreshAccountCard);
  startJob(seams.ensureMounted);
  startJob(seams.syncOfflineEdits);
  startJob(seams.drainMandates);
  startJob(seams.backupOnResume);
}

void RootApplication::pause() {
  if (graph_.seams().suspendP2pSessions) {
    startJob(graph_.seams().suspendP2pSessions);
  } else if (dataPlane_) {
    runDetached(dataPlane_->suspendP2pSessions());
  }
}

void RootApplication::openPayload(const QString& payload) {
  // Push payloads go to the push opener; any other payload is a route, pushed on top
  // of the current page.
  runDetached(openNotificationPayload(payload, graph_.pushOpener(), openRoute_));
}

}  // namespace lk
