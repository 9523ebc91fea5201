#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/client_link.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_mandate_drainer.h"
#include "features/offline/offline_namespaces.h"
#include "features/offline/offline_settings.h"

class QObject;

namespace lk {

class FilesRepository;
class LocalNotifier;
class MandateStore;
class OfflineNamespaceDeleter;
class RescueStateStore;
class UploadGate;
class UserNamespace;
class UsersRegistry;
class OfflineController;
class OfflineSettingsController;
class OfflineSettingsStore;
class OfflineStore;
class SecureStorage;
class OfflineUploadQueue;
class OfflineUploadService;
class TimerSource;

// What the offline feature takes: core services and other features' interfaces.
struct OfflineDeps {
  // Required; outlives the module.
  TimerSource* timers = nullptr;
  // The current per-user root (UserNamespace::currentAppSupportRoot), asked at every
  // store operation.
  std::function<QCoro::Task<QString>()> appSupportRoot;
  // The active NAS's file API (none once the graph is gone: uploads fail).
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  // The device's network link now; empty: `other`.
  std::function<QCoro::Task<ClientLink>()> clientLink;
  // The user's offline settings now; empty: the settings controller's.
  std::function<OfflineSettings()> settings;
  // The settings' storage (AppGraph::secureStorage); none: the defaults, never stored.
  std::function<std::shared_ptr<SecureStorage>()> secureStorage;
  // The delete guard's root of the cache folders: the application-support folder.
  QString appSupportDir;
  // A connection check, then the active URL; none when there is no route.
  std::function<QCoro::Task<std::optional<QString>>()> resolveNasUrl;
  // The link's changes (ClientLinkMonitor) and the link now (none: no value yet).
  std::function<void(QObject* context, std::function<void(ClientLink)> changed)> watchLink;
  std::function<std::optional<ClientLink>()> currentLink;
  // The background-save mandates' drain; empty: nothing.
  std::function<QCoro::Task<void>()> drainMandates;

  // Background-save mandates and namespaces. The namespaces and the registry outlive
  // the module; none: no mandate work and no namespaces.
  const UserNamespace* userNamespace = nullptr;
  UsersRegistry* usersRegistry = nullptr;
  // Endpoint resolution without a P2P dial, and buildNasDio.
  EndpointResolveFn resolveEndpoint;
  OfflineMandateDrainer::ClientFactory makeNasClient;
  // nasUploadGateProvider; empty: a gate of the mandate's own.
  std::function<std::shared_ptr<UploadGate>(const QString& nasDeviceId)> uploadGate;
  LocalNotifier* notifier = nullptr;                    // outlives the module
  OfflineNamespaceDeleter* namespaceDeleter = nullptr;  // none: every deletion refused
};

// Builds the offline feature's objects on first use and owns them: the one offline
// store of the run and the upload service over it.
class OfflineModule {
public:
  explicit OfflineModule(OfflineDeps deps);
  ~OfflineModule();

  // offlineStoreProvider: the one store every offline part shares.
  OfflineStore& offlineStore();
  OfflineUploadService& offlineUploadService();
  // A queue of its own (its busy flag and hold set are its own), as each caller that
  // drains makes one; it must outlive its drains.
  std::unique_ptr<OfflineUploadQueue> makeUploadQueue();
  // offlineSettingsProvider and offlineControllerProvider.
  OfflineSettingsController& offlineSettings();
  OfflineController& offlineController();
  OfflineController* offlineControllerIfMade() { return controller_.get(); }

  // mandateStoreProvider, rescueStateStoreProvider, offlineMandateDrainerProvider.
  MandateStore& mandateStore();
  RescueStateStore& rescueStateStore();
  OfflineMandateDrainer& mandateDrainer();
  // The identity guard's two steps at every binding of a uid.
  QCoro::Task<void> migrateNamespace(QString uid, std::optional<QString> previousOwner);
  QCoro::Task<void> cancelMandateForOwner(QString uid);
  // Each waits while a drain works on that namespace first.
  QCoro::Task<void> reclaimCleanEntries(QString namespaceFolder);
  QCoro::Task<void> deleteNamespaceAfterLogout(QString slug);
  // offlineRescueOutcomeProvider: the bound owner's rescue outcome; none while no
  // user is bound.
  std::optional<RescueOutcome> offlineRescueOutcome();
  // The other accounts' namespaces of the bound owner (none bound: empty).
  QList<DormantNamespace> dormantNamespaces();
  // The signed-in user's pins and saved copies (unsaved edits stay).
  QCoro::Task<void> clearOfflineData();

private:
  OfflineDeps deps_;
  std::unique_ptr<OfflineStore> store_;
  std::unique_ptr<OfflineUploadService> uploadService_;  // goes before the store it uses
  std::shared_ptr<OfflineSettingsStore> settingsStore_;
  std::unique_ptr<OfflineSettingsController> settings_;
  std::unique_ptr<MandateStore> mandates_;
  std::unique_ptr<RescueStateStore> rescues_;
  std::unique_ptr<OfflineNamespaceDeleter> refusingDeleter_;
  std::unique_ptr<OfflineMandateDrainer> drainer_;
  std::unique_ptr<OfflineController> controller_;  // goes first: it uses all of the above
  TaskScope scope_;
};

}  // namespace lk
