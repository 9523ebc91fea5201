/*
 * Empties the on-disk cache of downloaded PDFs, either for one folder or for the
 * application-support folder and then each user's folder. The blocking disk work runs on a pool
 * thread through QtConcurrent, and the awaiting coroutine resumes with the number of files left,
 * warns when it is above zero, and then emits the shared signal. The all-users variant awaits the
 * single-folder one for each folder in turn, so each folder brings its own signal and at most one
 * warning.
 */
#include "features/open/cache/open_cache_clearing.h"

#include <QFuture>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

#include <qcoro/qcorofuture.h>

#include "core/bugreport/log_entry.h"

namespace lk {
namespace {

namespace disk = open_cache_disk;

// A file-system error that escapes the walk counts as one file left, so the caller still warns and
// still emits the signal.
int clearIgnoringErrors(const QString& folder, const disk::DeleteOps& deletes) {
  try {
    return disk::clearCacheIn(folder, deletes);
  } catch (const std::filesystem::filesystem_error&) {
    return 1;
  }
}

QStringList userFolders(const QString& usersRoot) {
  try {
    return disk::subfolders(usersRoot);
  } catch (const std::filesystem::filesystem_error&) {
    return {};
  }
}

}  // namespace

OpenCacheClearedSignal& openCacheCleared() {
  // Allocated once and not deleted, so it stays valid even during static destruction.
  static OpenCacheClearedSignal* signal = new OpenCacheClearedSignal();
  return *signal;
}

QCoro::Task<int> clearOpenCacheIn(QString folder, OpenCacheClearOptions options) {
  const disk::DeleteOps deletes = options.deletes;
  QFuture<int> work = QtConcurrent::run([folder, deletes] { return clearIgnoringErrors(folder, deletes); });
  const int left = co_await work;
  if (left > 0) {
    const QString message =
        QString::number(left) + QStringLiteral(
                                    " downloaded PDF copies could not be removed (another app may still "
                                    "have them open); they will be removed the next time Larkspen starts");
    if (options.warn)
      options.warn(message);
    else
      bugReportLog(QStringLiteral("open-cache"), QStringLiteral("warn"), message);
  }
  emit openCacheCleared().cleared();
  co_return left;
}

QCoro::Task<int> clearAllOpenCaches(QString appSupportDir, QString usersRoot, OpenCacheClearOptions options) {
  int left = co_await clearOpenCacheIn(appSupportDir, options);
  QFuture<QStringList> listing = QtConcurrent::run([usersRoot] { return userFolders(usersRoot); });
  const QStringList users = co_await listing;
  for (const QString& user : users) {
    const int userLeft = co_await clearOpenCacheIn(user, options);
    left += userLeft;
  }
  co_return left;
}

QCoro::Task<void> clearOpenCacheInQuietly(QString folder) { co_await clearOpenCacheIn(std::move(folder)); }

QCoro::Task<void> clearAllOpenCachesQuietly(QString appSupportDir, QString usersRoot) {
  co_await clearAllOpenCaches(std::move(appSupportDir), std::move(usersRoot));
}

}  // namespace lk
