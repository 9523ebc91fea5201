/*
 * Builds the dashboard's controller and repository on demand and connects them to the core
 * services through small callbacks. A request for the NAS list or for details runs a lambda that
 * asks for the current repository, so clients are looked up per call and not when the controller
 * is built. State flows the other way: the controller hands it to publishState, which stores it
 * and then reports what changed. Callbacks that reach back into the module test a life token of
 * scope_ before they touch it.
 */
#include "features/dashboard/dashboard_module.h"

#include <utility>

#include "core/account/account_card_store.h"
#include "core/api/api_exception.h"
#include "core/api/realtime_signals.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/network/device_connectivity.h"
#include "core/storage/secure_storage.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/dashboard_repository.h"

namespace lk {
namespace {

// The pointer is taken by value, so the coroutine frame keeps the store alive while the read is
// suspended. The helpers below do the same for theirs.
QCoro::Task<CardReadResult> readCardOf(std::shared_ptr<AccountCardStore> store) {
  if (!store) co_return CardReadResult{};
  auto read = co_await store->readDetailed(false);
  co_return read;
}

QCoro::Task<std::optional<ConnectionProfile>> cachedProfileOf(std::shared_ptr<SecureStorage> storage) {
  if (!storage) co_return std::nullopt;
  auto profile = co_await ConnectionProfile::loadCached(*storage);
  co_return profile;
}

QCoro::Task<CardReadResult> readCardOf(std::shared_ptr<AccountCardStore> store, bool preferCache) {
  if (!store) co_return CardReadResult{};
  auto read = co_await store->readDetailed(preferCache);
  co_return read;
}

ApiException notConnected() {
  return ApiException(QString::fromLatin1(api_codes::kNotConnected),
                      QString::fromLatin1(api_codes::kNotConnectedMessage));
}

QCoro::Task<QList<NasSummary>> nasListOf(std::shared_ptr<DashboardRepository> repository) {
  if (!repository) throw notConnected();
  auto list = co_await repository->getNasList();
  co_return list;
}

QCoro::Task<NasDetails> detailsOf(std::shared_ptr<DashboardRepository> repository, QString nasId) {
  if (!repository) throw notConnected();
  auto details = co_await repository->getDetails(std::move(nasId));
  co_return details;
}

}  // namespace

DashboardModule::DashboardModule(DashboardDeps deps) : deps_(std::move(deps)) {}

// Members are destroyed in reverse order of declaration, so without this reset scope_ would go
// before the controller. Here the controller is torn down while the module's state and callbacks
// still exist.
DashboardModule::~DashboardModule() { controller_.reset(); }

DashboardController& DashboardModule::dashboardController() {
  if (controller_) return *controller_;
  TaskScope::Life life = scope_.life();
  ConnectionManager* connection = deps_.connection;
  DashboardController::Deps d;
  d.timers = deps_.timers;
  // Asks for the repository at call time: after a client change the same controller reaches the
  // new repository without being rebuilt.
  d.getNasList = [this, life] { return nasListOf(life ? dashboardRepository() : nullptr); };
  d.getDetails = [this, life](QString nasId) {
    return detailsOf(life ? dashboardRepository() : nullptr, std::move(nasId));
  };
  d.listRecentFiles = deps_.listRecentFiles;
  d.currentProfile = [connection]() -> std::optional<ConnectionProfile> {
    return connection ? connection->profile() : std::nullopt;
  };
  d.connectionState = [connection] { return connection ? connection->state() : NasConnectionState::offline(); };
  // Without a connection these four callbacks stay empty, while the two above still answer with no
  // profile and offline.
  if (connection) {
    d.configure = [connection](std::optional<ConnectionProfile> profile) {
      return connection->configure(std::move(profile));
    };
    d.reconnect = [connection] { return connection->reconnect(); };
    d.watchConnectionState = [connection](QObject* context, std::function<void()> fn) {
      QObject::connect(connection, &ConnectionManager::stateChanged, context, std::move(fn));
    };
    d.setSelectedNasId = [connection, life](const QString& id) {
      if (life) connection->setDashboardSelectedNasId(id);
    };
  }
  d.resetP2pCooldowns = deps_.resetP2pCooldowns;
  if (RealtimeSignals* signals_ = deps_.realtimeSignals) {
    d.watchDriveEvents = [signals_](QObject* context, std::function<void()> fn) {
      QObject::connect(signals_, &RealtimeSignals::driveEventsChanged, context, std::move(fn));
    };
  }
  if (DeviceConnectivity* connectivity = deps_.connectivity) {
    d.watchDeviceOnline = [connectivity](QObject* context, std::function<void(bool)> fn) {
      // Reports the present value first, because the signal tells of later changes. The call has
      // to come before fn is moved into the connection.
      fn(connectivity->online());
      QObject::connect(connectivity, &DeviceConnectivity::onlineChanged, context, std::move(fn));
    };
  }
  d.readCard = [this, life](bool preferCache) {
    return readCardOf(life && deps_.accountCardStore ? deps_.accountCardStore() : nullptr, preferCache);
  };
  d.identityProbe = deps_.identityProbe;
  d.syncFromNasSession = deps_.syncFromNasSession;
  d.background = deps_.background;
  d.pendingFocus = &pendingFocus_;
  d.publishState = [this, life](const DashboardState& state) {
    if (life) publishState(state);
  };
  controller_ = std::make_unique<DashboardController>(std::move(d));
  return *controller_;
}

void DashboardModule::invalidateDashboardController() { controller_.reset(); }

// With no user reported yet, an empty uid leaves a built controller in place, while "u1" drops it.
// Repeating the same uid changes nothing.
void DashboardModule::cloudUserChanged(const QString& uid) {
  // Before any report the controller counts as built for no user.
  const bool changed = cloudUser_.value_or(QString()) != uid;
  cloudUser_ = uid;
  if (changed) invalidateDashboardController();
}

std::shared_ptr<DashboardRepository> DashboardModule::dashboardRepository() {
  std::shared_ptr<HttpClient> client = deps_.mainClient ? deps_.mainClient() : nullptr;
  std::shared_ptr<P2PClient> p2p = deps_.p2pClient ? deps_.p2pClient() : nullptr;
  // A new main client or P2P client: a new repository, without the old counters.
  if (repository_ && repositoryClient_.lock() == client && repositoryP2p_.lock() == p2p) return repository_;
  // Weak references let the module notice a replaced client without keeping the old one alive. An
  // expired one locks to null, which equals "no client"; that is why the check above also needs
  // repository_ to be set.
  repositoryClient_ = client;
  repositoryP2p_ = p2p;
  TaskScope::Life life = scope_.life();
  DashboardRepository::Deps d;
  d.activeClient = [this, life]() -> std::shared_ptr<HttpClient> {
    return life && deps_.mainClient ? deps_.mainClient() : nullptr;
  };
  d.readCard = [this, life] { return readCardOf(life && deps_.accountCardStore ? deps_.accountCardStore() : nullptr); };
  d.activeId = [this, life]() -> std::optional<QString> {
    return life && deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  };
  d.sessionClient = [this, life](const QString& nasId) -> std::shared_ptr<HttpClient> {
    return life && deps_.sessionClient ? deps_.sessionClient(nasId) : nullptr;
  };
  // Fixed for the repository's life, unlike the callbacks around it, so a changed P2P client needs
  // a new repository.
  d.hasP2pClient = p2p != nullptr;
  d.loadCachedProfile = [this, life] {
    return cachedProfileOf(life && deps_.secureStorage ? deps_.secureStorage() : nullptr);
  };
  d.timers = deps_.timers;
  repository_ = std::make_shared<DashboardRepository>(std::move(d));
  return repository_;
}

void DashboardModule::publishState(DashboardState state) {
  // Must be compared before the move below replaces the old list.
  const bool listChanged = state.nasList != state_.nasList;
  state_ = std::move(state);
  const DashboardSummary summary = dashboardSummaryOf(state_);
  // An empty summary_ differs from every summary, so the first one goes out even if it equals a
  // default one.
  if (summary != summary_ && deps_.summaryChanged) {
    // Stored before the call, so a publish made from inside the callback compares with the new
    // summary.
    summary_ = summary;
    deps_.summaryChanged(summary);
  }
  if (listChanged && deps_.nasListChanged) deps_.nasListChanged();
}

}  // namespace lk
