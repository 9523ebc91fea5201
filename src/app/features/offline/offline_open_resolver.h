#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/nas_connection_state.h"
#include "core/utils/shell/web_services.h"
#include "features/viewer/viewer_error.h"

namespace lk {

class OfflineCacheService;
struct OfflineEntry;

// "NotAvailableOfflineException: " + name + " is not cached on this device".
NotAvailableOfflineException notCachedOnThisDevice(const QString& name);

// The local copy to open instead of the NAS: none while online (the cache is not
// asked, so nothing is touched); offline the cached copy, or NotAvailableOfflineException.
QCoro::Task<std::optional<QString>> offlineLocalPathWith(std::shared_ptr<OfflineCacheService> cache, QString fileId,
                                                         QString fileName, bool online);
// The same, online while the connection's transport is not `offline` (read once, now).
QCoro::Task<std::optional<QString>> offlineLocalPathFor(const std::function<ConnTransport()>& transport,
                                                        std::shared_ptr<OfflineCacheService> cache, QString fileId,
                                                        QString fileName);

// Hands a cached copy to another application so that the user can change it; the
// dirty check finds the change later.
class OfflineEditHandoff {
public:
  virtual ~OfflineEditHandoff() = default;
  virtual QCoro::Task<bool> canEdit(OfflineEntry row) = 0;
  virtual QCoro::Task<void> edit(OfflineEntry row) = 0;
};

// The default application of the file's type, through the platform's URL opener.
class DesktopLaunchEditHandoff : public OfflineEditHandoff {
public:
  explicit DesktopLaunchEditHandoff(UrlOpener openUrl);

  // Only a cached row with a copy whose name the launch guard accepts.
  static bool editable(const OfflineEntry& row);

  QCoro::Task<bool> canEdit(OfflineEntry row) override;
  // Any row with a launchable copy: the launch is started, never awaited.
  QCoro::Task<void> edit(OfflineEntry row) override;

private:
  UrlOpener openUrl_;
};

}  // namespace lk
