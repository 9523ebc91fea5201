// Leaving, forgetting and resetting a NAS: what the flows read of the settings
// endpoints, the connection, the card, the revocations, the data plane and sign-in.
#include "app/app_graph.h"
#include "app/app_graph_detail.h"
#include "core/account/account_card_notifier.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/network/nas_probes.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/storage/secure_storage.h"
#include "core/utils/shell/notice_queue.h"
#include "features/auth/auth_controller.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

using graph_detail::nothingToDo;

// The shared pointer is taken by value, so the coroutine frame keeps the storage alive until the
// clear ends, even if the graph drops it meanwhile. A null storage completes with nothing cleared.
QCoro::Task<void> clearCachedProfile(std::shared_ptr<SecureStorage> storage) {
  if (storage) co_await ConnectionProfile::clear(*storage);
}

QCoro::Task<void> clearTokens(std::shared_ptr<RevocableTokenStore> store) {
  if (store) co_await store->clear();
}

QCoro::Task<bool> notAnswered() { co_return false; }

QCoro::Task<void> noGate() { co_return; }

#if LK_OFFLINE_GATES
// Awaits the gate's question to its end and drops the decision: the preflight's caller learns that
// it was answered, not how.
QCoro::Task<void> gateAnswered(QCoro::Task<DirtyDataDecision> asking) { co_await std::move(asking); }
#endif

}  // namespace

NasRemovalModule& AppGraph::nasRemoval() {
  if (nasRemoval_) return *nasRemoval_;
  // Each closure below that captures this token tests it before touching the graph; once it reads
  // false they return null, false or a finished task. The test is made when the closure is called,
  // not again while a returned task runs.
  TaskScope::Life life = scope_.life();
  NasRemovalDeps d;
  // A plain lambda that returns a task, not a coroutine itself, so its captures are read during
  // the call and the task does not depend on the closure living on.
  d.preflight = [this, life](QQuickItem* context) -> QCoro::Task<void> {
#if LK_OFFLINE_GATES
    if (life) return gateAnswered(offline().presentDestructivePreflightGate(context));
#else
    Q_UNUSED(context);
#endif
    return noGate();
  };
  // Looked up at each call instead of being stored, so the flow gets the repository current at
  // that moment.
  d.repository = [this, life]() -> std::shared_ptr<SettingsRepository> {
    return life ? settings().settingsRepository() : nullptr;
  };
  // The one dependency handed over as a bare pointer with no life test, so the manager has to
  // outlive the module's use of it.
  d.connection = &connectionManager();
  d.accountCard = [this, life]() -> AccountCardNotifier* { return life ? &accountCard() : nullptr; };
  d.cardStore = [this, life]() -> std::shared_ptr<AccountCardStore> { return life ? accountCardStore() : nullptr; };
  d.revocations = [this, life]() -> std::shared_ptr<RevocationStore> { return life ? revocationStore() : nullptr; };
  d.pendingRevocations = [this, life]() -> std::shared_ptr<RevocationPendingStore> {
    return life ? revocationPendingStore() : nullptr;
  };
  d.clearActiveTokens = [this, life] { return clearTokens(life ? tokenStore() : nullptr); };
  d.clearConnectionCache = [this, life] { return clearCachedProfile(life ? secureStorage() : nullptr); };
  d.beginForget = [this, life](const QString& deviceId) {
    if (life) nasDataPlane().beginForget(deviceId);
  };
  d.purgeNas = [this, life](QString deviceId) -> QCoro::Task<void> {
    if (!life) return nothingToDo();
    return nasDataPlane().purgeNas(std::move(deviceId));
  };
  // With the graph gone the answer is false, which a caller cannot tell from a failed probe.
  d.probeNasHealth = [this, life](QString baseUrl) -> QCoro::Task<bool> {
    if (!life) return notAnswered();
    return nasProbes().probeNasHealth(std::move(baseUrl));
  };
  d.invalidateCardAndDashboard = [this, life] {
    if (!life) return;
    // Started in the graph's scope and not awaited: the closure returns while the card may still
    // be refreshing.
    scope_.start(accountCard().refresh());
    // A dashboard not made yet is left unmade.
    if (dashboard_) dashboard_->invalidateDashboardController();
  };
  d.handleNasLeave = [this, life] {
    if (life) auth().authController().handleNasLeave();
  };
  d.handleDeviceReset = [this, life](QString deviceId) -> QCoro::Task<void> {
    if (!life) return nothingToDo();
    return auth().authController().handleDeviceReset(std::move(deviceId));
  };
  d.notice = [this, life](const QString& text, qint64 durationMs) {
    if (life) notices().show(NoticeQueue::Notice{text, {}, {}, durationMs});
  };
  nasRemoval_ = std::make_unique<NasRemovalModule>(std::move(d));
  return *nasRemoval_;
}

}  // namespace lk
