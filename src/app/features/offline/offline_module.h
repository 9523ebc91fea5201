#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/network/client_link.h"
#include "features/offline/offline_settings.h"

namespace lk {

class FilesRepository;
class OfflineStore;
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
  // The user's offline settings now; empty: the defaults.
  std::function<OfflineSettings()> settings;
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

private:
  OfflineDeps deps_;
  std::unique_ptr<OfflineStore> store_;
  std::unique_ptr<OfflineUploadService> uploadService_;  // goes before the store it uses
};

}  // namespace lk
