#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class ConnectionManager;
class HttpClient;
class DriveBrowseCache;  // files
class FilesRepository;   // files
class DriveGroupsController;
struct DriveGroupsNas;
class DrivesRepository;

// What the drives feature takes: core services and other features' interfaces, never the graph.
struct DrivesDeps {
  // The route to the active NAS (required); outlives the module.
  ConnectionManager* connection = nullptr;
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The client of another NAS's existing data-plane session (none without one).
  std::function<std::shared_ptr<HttpClient>(const QString& nasId)> sessionClient;
  // The files feature's repository and browse cache, reached when the active NAS's
  // drives are prefetched (none once the graph is gone).
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  std::function<DriveBrowseCache*()> driveBrowseCache;
  // The dashboard's NAS list now, and its repository's list (which the groups read
  // when the dashboard's is empty); none: the active NAS of the connection profile.
  std::function<QList<DriveGroupsNas>()> dashboardNasList;
  std::function<QCoro::Task<QList<DriveGroupsNas>>()> getNasList;
};

// Builds the drives feature's objects on first use and owns them: the drive list of a
// NAS and the drive groups of every NAS of the account (kept for the module's life).
class DrivesModule {
public:
  explicit DrivesModule(DrivesDeps deps);
  ~DrivesModule();

  std::shared_ptr<DrivesRepository> drivesRepository();
  DriveGroupsController& driveGroups();

private:
  DrivesDeps deps_;
  std::shared_ptr<DrivesRepository> repository_;
  // The groups go before the repository they read.
  std::unique_ptr<DriveGroupsController> groups_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
