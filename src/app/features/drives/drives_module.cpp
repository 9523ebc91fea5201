/*
 * Creates the drive repository and the drive groups controller on first request and connects the
 * controller to the rest of the program through callbacks. Callbacks that use the module check its
 * life first; those that only read the connection keep a pointer to the manager, which must
 * outlive the module. Afterwards the manager's state signal leads the controller to recompute.
 */
#include "features/drives/drives_module.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "features/drives/drive_groups.h"
#include "features/drives/drives_repository.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_repository.h"

namespace lk {
namespace {

// Wraps a finished list as a task. The list is a by-value parameter and so lives in the coroutine
// itself, which lets the calling lambda stay an ordinary function whose captures are not needed
// once it returns.
QCoro::Task<QList<DriveGroupsNas>> readyNasList(QList<DriveGroupsNas> list) { co_return list; }

}  // namespace

DrivesModule::DrivesModule(DrivesDeps deps) : deps_(std::move(deps)) {}

DrivesModule::~DrivesModule() = default;

std::shared_ptr<DrivesRepository> DrivesModule::drivesRepository() {
  if (!repository_) repository_ = std::make_shared<DrivesRepository>(deps_.mainClient, deps_.sessionClient);
  return repository_;
}

DriveGroupsController& DrivesModule::driveGroups() {
  if (groups_) return *groups_;
  // Copied into the callbacks, which can be called later than the module exists.
  TaskScope::Life life = scope_.life();
  ConnectionManager* manager = deps_.connection;
  groups_ = std::make_unique<DriveGroupsController>(DriveGroupsController::Deps{
      .repository = [this, life]() -> std::shared_ptr<DrivesRepository> { return life ? drivesRepository() : nullptr; },
      // The dashboard's NAS list when the graph gives it; else the list is the active
      // NAS of the connection profile.
      .dashboardNasList = deps_.dashboardNasList,
      .getNasList = deps_.getNasList ? deps_.getNasList : [manager]() -> QCoro::Task<QList<DriveGroupsNas>> {
        QList<DriveGroupsNas> list;
        // Without a profile the list stays empty, which the controller shows as a value with no
        // groups and not as a failure.
        if (const std::optional<ConnectionProfile>& profile = manager->profile()) {
          list.append({.id = profile->deviceId,
                       .name = profile->deviceName,
                       .online = manager->state().transport != ConnTransport::offline,
                       .probed = true});
        }
        return readyNasList(std::move(list));
      },
      .activeUrl = [manager] { return manager->activeUrl(); },
      .activeDeviceId = [manager]() -> std::optional<QString> {
        if (!manager->profile()) return std::nullopt;
        return manager->profile()->deviceId;
      },
      .prefetch =
          [this, life](const QString& nasId, const QStringList& driveIds) {
            if (!life || !deps_.filesRepository || !deps_.driveBrowseCache) return;
            std::shared_ptr<FilesRepository> files = deps_.filesRepository();
            DriveBrowseCache* cache = deps_.driveBrowseCache();
            if (!files || !cache) return;
            // The lambda holds the repository's shared pointer, so the repository lasts as long as
            // the browsing needs it.
            cache->prefetchDrives(
                nasId, driveIds, [files](std::optional<QString> driveId) { return files->browse(std::move(driveId)); });
          },
  });
  // With the controller as receiver, Qt drops the connection when the controller is destroyed.
  // Nothing is computed yet at this point: that takes a signal or a call such as reload().
  QObject::connect(manager, &ConnectionManager::stateChanged, groups_.get(), &DriveGroupsController::inputsChanged);
  return *groups_;
}

}  // namespace lk
