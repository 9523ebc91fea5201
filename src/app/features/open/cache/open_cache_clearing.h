#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "features/open/cache/open_cache_disk.h"

namespace lk {

// Tells every listener, synchronously, that a clearing of an open cache finished.
class OpenCacheClearedSignal : public QObject {
  Q_OBJECT

signals:
  void cleared();
};

// The process-wide one.
OpenCacheClearedSignal& openCacheCleared();

struct OpenCacheClearOptions {
  open_cache_disk::DeleteOps deletes = open_cache_disk::guardedDeletes();
  // The warning of files left ("open-cache", "warn"); none: the application log.
  std::function<void(const QString& message)> warn;
};

// Empties "<folder>/open-cache" (the folder is the delete guard's root): the number
// of files that could not be removed, logged once when there are any. Never fails
// for file-system errors; emits openCacheCleared before answering.
QCoro::Task<int> clearOpenCacheIn(QString folder, OpenCacheClearOptions options = {});

// The cache in the application-support folder, then the one in each user's folder
// directly in usersRoot (links not followed): the files left in all.
QCoro::Task<int> clearAllOpenCaches(QString appSupportDir, QString usersRoot, OpenCacheClearOptions options = {});

// The same for callers that only wait (start-up, sign-out): the count is dropped.
QCoro::Task<void> clearOpenCacheInQuietly(QString folder);
QCoro::Task<void> clearAllOpenCachesQuietly(QString appSupportDir, QString usersRoot);

}  // namespace lk
