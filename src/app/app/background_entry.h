#pragma once

#include <QString>
#include <QVariant>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/app_graph.h"

namespace lk {

// What a platform background scheduler calls with a task name and its input (ignored);
// true when the task succeeded.
using BackgroundTaskHandler = std::function<QCoro::Task<bool>(QString taskName, QVariant input)>;

// The background entry: the handler the scheduler's plug-in takes. Nothing registers
// it on this build. Each run builds its own container from base (plus the background
// flag) and disposes it at the end.
BackgroundTaskHandler callbackDispatcher(AppGraph::Overrides base = {});
QCoro::Task<bool> runBackgroundTask(QString taskName, AppGraph::Overrides base);

// Binds the per-user storage to the cloud user of the run; never fails.
QCoro::Task<void> bootstrapBackgroundIdentity(AppGraph& graph);

bool isOfflineCacheTask(const QString& taskName);
bool isPhoneBackupTask(const QString& taskName);

}  // namespace lk
