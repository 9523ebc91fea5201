#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/client_link.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_mandate_drainer.h"
#include "features/offline/offline_namespaces.h"
#include "features/offline/offline_settings.h"
#include "core/network/connection_profile.h"
#include "core/theme/sheets/unsaved_data.h"

class QObject;
class QQuickItem;

namespace lk {

class FilesRepository;
class LocalNotifier;
class MandateStore;
class OfflineNamespaceDeleter;
class RescueStateStore;
class UploadGate;
class UserNamespace;
class UsersRegistry;
class OfflineCacheService;
class OfflineController;
class OfflineEditHandoff;
class OfflineSettingsController;
class OfflineSettingsStore;
class OfflineStore;
class SecureStorage;
class OfflineUploadQueue;
class OfflineUploadService;
class TimerSource;
class LogoutDataService;
class LogoutGate;
struct TokenPair;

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
  LocalNotifier* notifier = nullptr;  // outlives the module
  // none: the logout data service's deletion.
  OfflineNamespaceDeleter* namespaceDeleter = nullptr;

  // The logout data: a detached NAS session (AuthRepository::issueDetachedSession),
  // the connection manager's profile now, and clearOpenCacheIn of a folder (the files
  // that stayed). Each empty: no mandate, no profile, nothing cleared.
  std::function<QCoro::Task<TokenPair>()> issueDetachedSession;
  std::function<std::optional<ConnectionProfile>()> currentProfile;
  std::function<QCoro::Task<int>(QString folder)> clearOpenCacheIn;
  // The screen the gates' sheets open over (none once it is gone) and the 4 s notices.
  std::function<QQuickItem*()> screen;
  std::function<void(const QString& text)> notice;
  // The platform's URL opener: the edit hand-off's default application.
  UrlOpener urlOpener;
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
  // Drops the controller; the next offlineController() starts with a fresh state.
  void invalidateOfflineController();
  // The file's local copy to open: none online, offline the cached copy or
  // NotAvailableOfflineException.
  QCoro::Task<std::optional<QString>> offlineLocalPath(QString fileId, QString fileName, bool online);
  // offlineEditHandoffProvider.
  OfflineEditHandoff& offlineEditHandoff();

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

  // logoutDataServiceProvider, and the gate of every sign-out the user starts.
  LogoutDataService& logoutDataService();
#if LK_OFFLINE_GATES
  // Only with the UI: they ask through the kit's sheets.
  LogoutGate& logoutGate();
  // Before an action that would delete unsaved edits: what became of them. Any
  // failure answers keep.
  QCoro::Task<DirtyDataDecision> presentDestructivePreflightGate(QQuickItem* context);
#endif

private:
  QCoro::Task<void> deleteSyncedEntriesAfterLogout(QString slug);

public:
private:
  OfflineDeps deps_;
  std::unique_ptr<OfflineStore> store_;
  std::unique_ptr<OfflineUploadService> uploadService_;  // goes before the store it uses
  std::shared_ptr<OfflineSettingsStore> settingsStore_;
  std::unique_ptr<OfflineSettingsController> settings_;
  std::unique_ptr<MandateStore> mandates_;
  std::unique_ptr<RescueStateStore> rescues_;
  std::unique_ptr<LogoutDataService> logoutData_;
  std::unique_ptr<OfflineMandateDrainer> drainer_;
  std::unique_ptr<OfflineController> controller_;  // goes first: it uses all of the above
#if LK_OFFLINE_GATES
  std::unique_ptr<LogoutGate> gate_;
#endif
  // The save-first engines' upload service, over the store and the current repository.
  std::unique_ptr<OfflineUploadService> preflightUploads_;
  // Lookups of cached copies only: it never downloads.
  std::shared_ptr<OfflineCacheService> lookupCache_;
  std::unique_ptr<OfflineEditHandoff> editHandoff_;
  TaskScope scope_;
};

}  // namespace lk
