/*
 * Builds the list of NAS devices with their drives and publishes it as one state value. Each
 * trigger starts compute(), which takes the dashboard's list or fetches one, starts a fillSlot()
 * for every NAS, waits until the last has finished and replaces the state in one step. Every run
 * takes a number from run_, and a run that finds a newer number after waiting leaves the state
 * alone. The tasks run through scope_, which ties them to the controller. A finished list ends
 * with the active NAS's drives being handed to the prefetch callback.
 */
#include "features/drives/drive_groups.h"

#include <vector>

#include "core/bugreport/programming_error.h"
#include "core/utils/pending.h"
#include "features/drives/drives_repository.h"

namespace lk {

// Counts just the drives in the group, from which groupOf() has left out the unavailable ones;
// without drives the sum is 0.
qint64 NasDriveGroup::totalBytes() const {
  qint64 sum = 0;
  for (const StorageDrive& drive : drives) sum += drive.totalBytes;
  return sum;
}

qint64 NasDriveGroup::usedBytes() const {
  qint64 sum = 0;
  for (const StorageDrive& drive : drives) sum += drive.usedBytes;
  return sum;
}

QVariantMap NasDriveGroup::toVariant() const {
  QVariantList driveList;
  for (const StorageDrive& drive : drives) {
    driveList.append(QVariantMap{{QStringLiteral("id"), drive.id},
                                 {QStringLiteral("name"), drive.name},
                                 {QStringLiteral("totalBytes"), drive.totalBytes},
                                 {QStringLiteral("usedBytes"), drive.usedBytes},
                                 {QStringLiteral("isRemovable"), drive.isRemovable},
                                 {QStringLiteral("readOnly"), drive.readOnly}});
  }
  return {{QStringLiteral("id"), id},
          {QStringLiteral("name"), name},
          {QStringLiteral("online"), online},
          {QStringLiteral("appOnly"), appOnly},
          {QStringLiteral("isActive"), isActive},
          {QStringLiteral("totalBytes"), totalBytes()},
          {QStringLiteral("usedBytes"), usedBytes()},
          {QStringLiteral("drives"), driveList}};
}

// For example "n1|Home|true|false,n2|Office|false|false". The appOnly flag is not part of the key,
// so a change in it alone starts no computation.
QString driveGroupsKey(const QList<DriveGroupsNas>& list) {
  QStringList parts;
  for (const DriveGroupsNas& nas : list) {
    parts.append(QStringList{nas.id, nas.name, nas.online ? QStringLiteral("true") : QStringLiteral("false"),
                             nas.probed ? QStringLiteral("true") : QStringLiteral("false")}
                     .join(QLatin1Char('|')));
  }
  return parts.join(QLatin1Char(','));
}

QVariantList DriveGroupsState::groupsForQml() const {
  QVariantList out;
  for (const NasDriveGroup& group : groups) out.append(group.toVariant());
  return out;
}

DriveGroupsController::DriveGroupsController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

DriveGroupsController::~DriveGroupsController() = default;

void DriveGroupsController::inputsChanged() {
  const QString url = deps_.activeUrl ? deps_.activeUrl() : QString();
  const QString key = driveGroupsKey(deps_.dashboardNasList ? deps_.dashboardNasList() : QList<DriveGroupsNas>());
  std::pair<QString, QString> now{url, key};
  // An empty watched_ equals no pair, so the first call gets past this line.
  if (watched_ == now) return;
  watched_ = std::move(now);
  invalidate();
}

// Does not wait, and does not stop a run already under way; that run sees from run_ that it has
// been overtaken.
void DriveGroupsController::invalidate() { scope_.start(compute()); }

QCoro::Task<void> DriveGroupsController::reload() { co_await scope_(compute()); }

QCoro::Task<void> DriveGroupsController::compute() {
  const int run = ++run_;
  // A reload() or invalidate() may come before any inputsChanged(). Noting the inputs here keeps a
  // later signal with the same inputs from computing again.
  if (!watched_) {
    watched_ = std::pair{deps_.activeUrl ? deps_.activeUrl() : QString(),
                         driveGroupsKey(deps_.dashboardNasList ? deps_.dashboardNasList() : QList<DriveGroupsNas>())};
  }
  // Copied from the current state so that the earlier groups stay visible while loading.
  DriveGroupsState loading = state_;
  loading.isLoading = true;
  setState(std::move(loading));

  QList<DriveGroupsNas> list = deps_.dashboardNasList ? deps_.dashboardNasList() : QList<DriveGroupsNas>();
  bool failed = false;
  if (list.isEmpty() && deps_.getNasList) {
    try {
      QList<DriveGroupsNas> fetched = co_await scope_(deps_.getNasList());
      list = std::move(fetched);
    } catch (...) {
      // Programming errors are passed on; other failures become the failed flag.
      rethrowIfProgrammingError(QStringLiteral("drives"));
      failed = true;
    }
  }
  // A newer run began during the wait and now owns the state, its loading flag included.
  if (run != run_) co_return;
  if (failed) {
    // Groups and hasValue of an earlier run are kept; only the flags change.
    DriveGroupsState next = state_;
    next.isLoading = false;
    next.failed = true;
    setState(std::move(next));
    co_return;
  }

  // Read once, so that all groups of this run are compared with the same active device.
  const std::optional<QString> activeId = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  // Every NAS at once; each slot is filled as its read ends.
  auto groups = std::make_shared<std::vector<std::optional<NasDriveGroup>>>(list.size());
  auto remaining = std::make_shared<int>(static_cast<int>(list.size()));
  auto allDone = Pending<void>::create();
  // With no NAS there is no fillSlot() to set this, and the wait below would never end.
  if (list.isEmpty()) allDone->set();
  for (qsizetype i = 0; i < list.size(); ++i)
    scope_.start(fillSlot(list.at(i), activeId, groups, i, remaining, allDone));
  co_await scope_(*allDone);
  if (run != run_) co_return;

  DriveGroupsState next;
  // Each slot has a value here, because allDone is set only after the last one was filled.
  for (std::optional<NasDriveGroup>& group : *groups) next.groups.append(std::move(*group));
  next.hasValue = true;
  setState(std::move(next));
  prefetchActive();
}

// Parameters are taken by value because the task goes on after the loop that started it. With
// three NAS devices the counter goes 3, 2, 1, 0, and the task that reaches 0 wakes compute(). An
// ordinary read failure still yields a group, so it counts down too.
QCoro::Task<void> DriveGroupsController::fillSlot(DriveGroupsNas nas, std::optional<QString> activeId,
                                                  std::shared_ptr<std::vector<std::optional<NasDriveGroup>>> results,
                                                  qsizetype index, std::shared_ptr<int> left,
                                                  std::shared_ptr<Pending<void>> done) {
  NasDriveGroup group = co_await scope_(groupOf(std::move(nas), std::move(activeId)));
  (*results)[static_cast<size_t>(index)] = std::move(group);
  if (--*left == 0) done->set();
}

QCoro::Task<NasDriveGroup> DriveGroupsController::groupOf(DriveGroupsNas nas, std::optional<QString> activeId) {
  NasDriveGroup group;
  group.id = nas.id;
  group.name = nas.name;
  group.appOnly = nas.appOnly;
  group.online = nas.online;
  group.isActive = nas.online && activeId && *activeId == nas.id;
  // An offline NAS is listed without drives and is not asked for them.
  if (!nas.online) co_return group;
  std::shared_ptr<DrivesRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  // The active NAS is read without an id, another one by its own.
  std::optional<QString> target = group.isActive ? std::nullopt : std::optional<QString>(nas.id);
  QList<StorageDrive> drives;
  // A missing repository is treated like a failed read.
  bool readFailed = !repository;
  if (repository) {
    try {
      QList<StorageDrive> read = co_await scope_(repository->getDrives(std::move(target)));
      drives = std::move(read);
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("drives"));
      readFailed = true;
    }
  }
  if (readFailed) {
    // The active NAS whose drives cannot be read shows offline; another stays online.
    if (group.isActive) {
      group.online = false;
      group.isActive = false;
    }
    co_return group;
  }
  // Unavailable drives are dropped here and so reach neither the totals nor the prefetch: of an
  // available 1000 and an unavailable 500 bytes, the group shows 1000.
  for (StorageDrive& drive : drives) {
    if (drive.isAvailable) group.drives.append(std::move(drive));
  }
  co_return group;
}

void DriveGroupsController::prefetchActive() {
  if (!deps_.prefetch) return;
  for (const NasDriveGroup& group : state_.groups) {
    // A failed read has cleared isActive, so that NAS is passed over as well.
    if (!group.isActive || group.drives.isEmpty()) continue;
    QStringList ids;
    for (const StorageDrive& drive : group.drives) ids.append(drive.id);
    deps_.prefetch(group.id, ids);
  }
}

void DriveGroupsController::setState(DriveGroupsState next) {
  // Equal states send no signal, so listeners hear only of real changes.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

}  // namespace lk
