/*
 * Adapts live application state to the callbacks the router works with. The router pulls a new
 * RedirectInputs through deps.inputs, while signals from the connection and the acknowledgement
 * tell it when to refresh. The registered extra checks decide whether a navigation carries the
 * data its page needs.
 */
#include "app/router/router_sources.h"

#include "core/bugreport/larkspen_bug_report.h"
#include "core/network/connection_manager.h"
#include "core/network/recovery_acknowledgement.h"
#include "features/phone_backup/backup_draft_extra.h"

#include <QPointer>

namespace lk {

std::unique_ptr<Router> makeAppRouter(RouterSources sources, QObject* parent) {
  // The callbacks live on inside the router after this function returns, so they capture
  // QPointers, which become null when the object is destroyed. Without the connection, the
  // recovery, selection and profile inputs keep their defaults.
  QPointer<ConnectionManager> connection = sources.connection;
  QPointer<RecoveryAcknowledgement> acknowledgement = sources.acknowledgement;
  Router::Deps deps;
  deps.inputs = [connection, acknowledgement, authState = sources.authState, takeHandoffStep = sources.takeHandoffStep,
                 backupRoutesOpen = sources.backupRoutesOpen] {
    RedirectInputs inputs;
    if (authState) inputs.auth = authState();
    if (connection) {
      inputs.recovery = connection->state().recovery.has_value();
      inputs.selectedNasId = connection->dashboardSelectedNasId();
      if (const auto& profile = connection->profile()) inputs.profileDeviceId = profile->deviceId;
    }
    inputs.acknowledged = acknowledgement && acknowledgement->acknowledged();
    inputs.takeHandoffStep = takeHandoffStep;
    inputs.backupRoutesOpen = backupRoutesOpen;
    return inputs;
  };
  deps.resetDashboardSelection = [connection] {
    if (connection) connection->setDashboardSelectedNasId(QString());
  };
  // The album screen's navigation data: the album and whether the user owns it.
  deps.extraChecks.insert(QStringLiteral("AlbumDetailArgs"), [](const QVariant& extra) {
    const QVariantMap args = extra.toMap();
    // Only the presence of "owned" counts, so an album with an id and owned = false passes.
    return args.value(QStringLiteral("album")).toMap().contains(QStringLiteral("id")) &&
           args.contains(QStringLiteral("owned"));
  });
  // A folder's media page needs the folder it lists and the flag it was opened with.
  deps.extraChecks.insert(QStringLiteral("FolderMediaArgs"), [](const QVariant& extra) {
    const QVariantMap args = extra.toMap();
    // An empty folderId fails like a missing one, while includeAll = false passes because just the
    // key is looked for.
    return !args.value(QStringLiteral("folderId")).toString().isEmpty() && args.contains(QStringLiteral("includeAll"));
  });
  // The new-backup destination needs the draft the source pickers hand on.
  deps.extraChecks.insert(QStringLiteral("BackupDraft"),
                          [](const QVariant& extra) { return backupDraftFromExtra(extra).has_value(); });
  // The observer has to be in place before deps is moved into the router below.
  if (LarkspenBugReport::isInstalled()) deps.observer = LarkspenBugReport::navigatorObserver();
  auto router = std::make_unique<Router>(std::move(deps), parent);
  if (connection) {
    // The router is the receiver, so Qt drops these connections when either side is destroyed.
    QObject::connect(connection, &ConnectionManager::stateChanged, router.get(), &Router::refresh);
    QObject::connect(connection, &ConnectionManager::dashboardSelectedNasIdChanged, router.get(), &Router::refresh);
  }
  if (acknowledgement) {
    QObject::connect(acknowledgement, &RecoveryAcknowledgement::acknowledgedChanged, router.get(), &Router::refresh);
  }
  return router;
}

}  // namespace lk
