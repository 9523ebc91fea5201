#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/network/client_link.h"
#include "core/network/nas_connection_state.h"
#include "core/utils/task_scope.h"
#include "features/dashboard/dashboard_screen_rules.h"

namespace lk {

class DashboardController;

// What the home screen takes. Watches take a context (the model) and a callback that
// stops with it.
struct DashboardScreenDeps {
  // dashboardControllerProvider: built on first read; none once the graph is gone.
  std::function<DashboardController*()> controller;
  // activeShellBranchProvider.
  std::function<int()> activeBranch;
  std::function<void(QObject* context, std::function<void()>)> watchActiveBranch;
  std::function<NasConnectionState()> connectionState;
  std::function<void(QObject* context, std::function<void()>)> watchConnection;
  std::function<ClientLink()> clientLink;
  std::function<void(QObject* context, std::function<void()>)> watchClientLink;
  // The device id of the connection manager's profile, read at each build.
  std::function<std::optional<QString>()> activeDeviceId;
  // nasDriveGroupsProvider, awaited; it may throw.
  std::function<QCoro::Task<QList<DiskDriveGroup>>()> driveGroups;
  FilesRoutes routes;
  std::function<QString(const QString& folderId)> filesFolderPath;
  // The router's go and push.
  std::function<void(const QString& location, const QVariant& extra)> go;
  std::function<void(const QString& location)> push;
  std::function<QDate()> today;
};

// The home screen's side in C++: it keeps nothing of its own but the controller it
// read, renders the controller's state and the live connection as records for QML,
// polls while the dashboard branch is shown, and runs the screen's navigations.
class DashboardScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString transport READ transport NOTIFY connectionChanged)
  Q_PROPERTY(QString link READ link NOTIFY connectionChanged)
  Q_PROPERTY(QString activeDeviceId READ activeDeviceIdText NOTIFY connectionChanged)
  Q_PROPERTY(bool polling READ polling NOTIFY pollingChanged)

public:
  explicit DashboardScreenModel(DashboardScreenDeps deps, QObject* parent = nullptr);
  ~DashboardScreenModel() override;

  QVariantMap state() const { return state_; }
  QString transport() const;
  QString link() const;
  QString activeDeviceIdText() const;
  bool polling() const;

  Q_INVOKABLE void selectNas(const QString& nasId);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void reconnectNow();
  Q_INVOKABLE void removeTombstonedNas(const QString& nasId);
  Q_INVOKABLE void dismissSwitchError();
  // _openNas: selects without waiting, then goes to the NAS's files.
  Q_INVOKABLE void openNas(const QString& nasId);
  // _openFile: the folder itself, else its parent.
  Q_INVOKABLE void openFile(const lk::FileEntry& entry);
  // _openDisk: a record of diskHealthToQml.
  Q_INVOKABLE void openDisk(const QVariantMap& disk);
  Q_INVOKABLE void addNas();
  Q_INVOKABLE void openProfile();
  Q_INVOKABLE QString dateLabel() const;

  // The records QML reads, from the controller's state (none: the first load's).
  static QVariantMap stateRecord(const DashboardState& state, std::optional<ConnTransport> live, ClientLink link,
                                 const std::optional<QString>& activeDeviceId);

signals:
  void stateChanged();
  void connectionChanged();
  void pollingChanged();

private:
  void follow();
  void rebuild();
  void branchChanged();
  QCoro::Task<void> openDiskTask(DiskHealth disk);
  std::optional<ConnTransport> liveTransport() const;

  DashboardScreenDeps deps_;
  QPointer<DashboardController> controller_;
  QVariantMap state_;
  TaskScope scope_;
};

}  // namespace lk
