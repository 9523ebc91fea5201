#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/network/client_link.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_settings.h"

namespace lk {

class OfflineStore;
class OfflineUploadService;

// What a drain did.
struct UploadQueueResult {
  int uploaded = 0;
  // failed and nasNeedsUpdate outcomes, rows held back, and rows whose conflict
  // could not be decided.
  int failed = 0;
  // The device had no network link: nothing was started.
  bool unreachable = false;
  // A drain of this queue was running: nothing was started.
  bool busy = false;

  bool operator==(const UploadQueueResult&) const = default;
};

// Uploads every edited row, oldest edit first. A queue refuses a second drain of
// itself while one runs; other queues may drain the same store at the same time. A
// row the NAS refused as needing a NAS update is held back from this queue's
// automatic drains until a manual one. Must outlive its drains.
class OfflineUploadQueue {
public:
  using LinkProvider = std::function<QCoro::Task<ClientLink>()>;
  using SettingsProvider = std::function<OfflineSettings()>;
  using DebugLog = std::function<void(const QString& line)>;

  OfflineUploadQueue(LinkProvider link, SettingsProvider settings, OfflineStore& store, OfflineUploadService& service,
                     DebugLog debug = {});

  // manual: the user asked (no size limit off Wi-Fi and Ethernet; held rows go again).
  QCoro::Task<UploadQueueResult> drain(bool manual = false);

  bool draining() const { return *draining_; }
  const QSet<QString>& held() const { return held_; }

private:
  QCoro::Task<UploadQueueResult> run(bool manual, ClientLink link);
  void debug(const QString& line) const;

  LinkProvider link_;
  SettingsProvider settings_;
  OfflineStore& store_;
  OfflineUploadService& service_;
  DebugLog debug_;
  // Shared with the guard of a running drain, which clears it on every way out.
  std::shared_ptr<bool> draining_ = std::make_shared<bool>(false);
  QSet<QString> held_;
  TaskScope scope_;
};

}  // namespace lk
