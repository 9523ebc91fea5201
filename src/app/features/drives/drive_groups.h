#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/drives/storage_drive.h"

namespace lk {

class DrivesRepository;

// A NAS of the account as the dashboard lists it (what the drive groups read).
struct DriveGroupsNas {
  QString id;  // device id
  QString name;
  bool online = false;
  bool probed = false;
  bool appOnly = false;
  bool operator==(const DriveGroupsNas&) const = default;
};

// One NAS with its available drives.
struct NasDriveGroup {
  QString id;
  QString name;
  bool online = false;
  bool appOnly = false;
  QList<StorageDrive> drives;
  bool isActive = false;  // the NAS of the active connection, online

  qint64 totalBytes() const;
  qint64 usedBytes() const;
  QVariantMap toVariant() const;
  bool operator==(const NasDriveGroup&) const = default;
};

// The key the groups follow of the dashboard's NAS list: id|name|online|probed of
// each NAS, joined by ",".
QString driveGroupsKey(const QList<DriveGroupsNas>& list);

struct DriveGroupsState {
  Q_GADGET
  Q_PROPERTY(QVariantList groups READ groupsForQml)
  Q_PROPERTY(bool hasValue MEMBER hasValue)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(bool failed MEMBER failed)

public:
  QList<NasDriveGroup> groups;
  bool hasValue = false;  // a first computation ended with a list
  bool isLoading = false;
  bool failed = false;  // the NAS list could not be read
  QVariantList groupsForQml() const;
  bool operator==(const DriveGroupsState&) const = default;
};

// The NAS devices of the account with their drives, kept for the container's life.
// Recomputed when the active URL or the dashboard's NAS list key changes, and when
// invalidated; every NAS is read at once and the list keeps the dashboard's order.
class DriveGroupsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::DriveGroupsState state READ state NOTIFY stateChanged)

public:
  struct Deps {
    std::function<std::shared_ptr<DrivesRepository>()> repository;
    // The dashboard state's NAS list (none yet: empty).
    std::function<QList<DriveGroupsNas>()> dashboardNasList;
    // The dashboard repository's list, asked when the dashboard's is empty; throws
    // when it cannot be read. None: empty.
    std::function<QCoro::Task<QList<DriveGroupsNas>>()> getNasList;
    std::function<QString()> activeUrl;
    // The device id of the connection manager's profile.
    std::function<std::optional<QString>()> activeDeviceId;
    // Browses the active NAS's drives not yet cached, in the background.
    std::function<void(const QString& nasId, const QStringList& driveIds)> prefetch;
  };

  explicit DriveGroupsController(Deps deps, QObject* parent = nullptr);
  ~DriveGroupsController() override;

  const DriveGroupsState& state() const { return state_; }
  // The active URL or the dashboard changed: recomputes when what the groups follow
  // changed (the first call always computes).
  Q_INVOKABLE void inputsChanged();
  // Recomputes now (Retry, the pull, switching into Files).
  Q_INVOKABLE void invalidate();
  // Recomputes and resolves once the new value is there.
  QCoro::Task<void> reload();

signals:
  void stateChanged();

private:
  QCoro::Task<void> compute();
  QCoro::Task<void> fillSlot(DriveGroupsNas nas, std::optional<QString> activeId,
                             std::shared_ptr<std::vector<std::optional<NasDriveGroup>>> results, qsizetype index,
                             std::shared_ptr<int> left, std::shared_ptr<Pending<void>> done);
  QCoro::Task<NasDriveGroup> groupOf(DriveGroupsNas nas, std::optional<QString> activeId);
  void setState(DriveGroupsState next);
  void prefetchActive();

  Deps deps_;
  DriveGroupsState state_;
  std::optional<std::pair<QString, QString>> watched_;
  int run_ = 0;
  TaskScope scope_;
};

}  // namespace lk
