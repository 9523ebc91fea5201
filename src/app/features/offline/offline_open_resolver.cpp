/*
 * Decides whether a file opens from its local copy or from the NAS, and passes local copies to an
 * outside application. offlineLocalPathFor reduces the transport to a flag for
 * offlineLocalPathWith, where an empty path means "use the NAS" and a missing copy is an
 * exception, so callers can tell the two apart. The handoff works only on the row it is given.
 */
#include "features/offline/offline_open_resolver.h"

#include <QUrl>

#include "core/utils/detached.h"
#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_models.h"
#include "features/open/local_launch_guard.h"

namespace lk {

NotAvailableOfflineException notCachedOnThisDevice(const QString& name) {
  const QString text =
      QStringLiteral("NotAvailableOfflineException: ") + name + QStringLiteral(" is not cached on this device");
  return NotAvailableOfflineException(text.toStdString());
}

QCoro::Task<std::optional<QString>> offlineLocalPathWith(std::shared_ptr<OfflineCacheService> cache, QString fileId,
                                                         QString fileName, bool online) {
  std::optional<QString> none;
  if (online) co_return none;
  if (!cache) throw notCachedOnThisDevice(fileName);
  QCoro::Task<std::optional<QString>> lookup = cache->cachedPathFor(std::move(fileId));
  std::optional<QString> path = co_await std::move(lookup);
  if (!path) throw notCachedOnThisDevice(fileName);
  co_return path;
}

QCoro::Task<std::optional<QString>> offlineLocalPathFor(const std::function<ConnTransport()>& transport,
                                                        std::shared_ptr<OfflineCacheService> cache, QString fileId,
                                                        QString fileName) {
  // An empty transport function counts as online. This is no coroutine, so the function is called
  // before the task is returned and the reference need not outlive the call.
  const bool online = !transport || transport() != ConnTransport::offline;
  return offlineLocalPathWith(std::move(cache), std::move(fileId), std::move(fileName), online);
}

DesktopLaunchEditHandoff::DesktopLaunchEditHandoff(UrlOpener openUrl) : openUrl_(std::move(openUrl)) {}

namespace {

bool launchable(const OfflineEntry& row) { return row.localPath && isLaunchableFileName(*row.localPath); }

QCoro::Task<bool> answer(bool value) { co_return value; }
QCoro::Task<void> done() { co_return; }

}  // namespace

bool DesktopLaunchEditHandoff::editable(const OfflineEntry& row) {
  return row.state == OfflineEntryState::cached && launchable(row);
}

QCoro::Task<bool> DesktopLaunchEditHandoff::canEdit(OfflineEntry row) { return answer(editable(row)); }

QCoro::Task<void> DesktopLaunchEditHandoff::edit(OfflineEntry row) {
  // Tests launchable and not editable, so a stale row with a copy still launches. With an empty
  // opener nothing happens, and the caller does not learn the opener's answer.
  if (launchable(row) && openUrl_) runDetached(openUrl_(QUrl::fromLocalFile(*row.localPath)));
  return done();
}

}  // namespace lk
