#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/offline/offline_mandate.h"
#include "features/offline/offline_namespaces.h"

class QQuickItem;

namespace lk {

class NoticeQueue;
class OfflineController;
class OfflineEditHandoff;
class OfflineSettingsController;
class OfflineStore;
class ViewerScopeController;

// What the offline screens take from the graph. Pointers outlive the screens; the
// controller is asked anew at each use, since clearing the data replaces it.
struct OfflineScreenDeps {
  OfflineSettingsController* settings = nullptr;
  std::function<OfflineController*()> controller;
  OfflineStore* store = nullptr;
  OfflineEditHandoff* editHandoff = nullptr;
  NoticeQueue* notices = nullptr;
  ViewerScopeController* viewerScope = nullptr;
  std::function<void(const QString& location)> push;
  // The destructive preflight over the given screen (its answer is not needed here).
  std::function<QCoro::Task<void>(QQuickItem* context)> preflight;
  // clearOfflineData, then a fresh offline controller.
  std::function<QCoro::Task<void>()> clearOfflineData;
  std::function<void()> invalidateController;
  // The bound uid's other namespaces (throws on a failed read), and the reclaim of one.
  std::function<QList<DormantNamespace>()> dormantNamespaces;
  std::function<QCoro::Task<void>(QString slug)> reclaimSlug;
  std::function<std::optional<RescueOutcome>()> rescueOutcome;
};

}  // namespace lk
