/*
 * Runs one scheduled background task from start to finish. The dispatcher's handler passes the
 * task name on, start-up jobs run first, and then a container made for this run alone does the
 * work. Inside it the user identity is bound before the job chosen by name starts, and the mandate
 * drain and NAS sign-in upkeep come after that job. A failure in this guarded part turns into a
 * false result.
 */
#include "app/background_entry.h"

#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "core/identity/local_identity_guard.h"
#include "core/nas_plane/nas_sign_in_keeper.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("background");

// The job is taken by value so that the callable stays in this coroutine's frame while the task it
// returned is suspended. An empty job counts as done.
QCoro::Task<void> runJob(AppSeams::Job job) {
  if (job) co_await job();
}

QCoro::Task<void> guardedBlock(AppGraph& graph, QString taskName) {
  co_await bootstrapBackgroundIdentity(graph);
  AppSeams& seams = graph.seams();
  // A name that matches neither test picks no job here but still gets the two steps below.
  if (isOfflineCacheTask(taskName)) {
    co_await runJob(seams.offlineRunNow);
  } else if (isPhoneBackupTask(taskName)) {
    co_await runJob(seams.runAllDueBackups);
  }
  co_await runJob(seams.drainMandates);
  co_await graph.nasSignInKeeper().keepAllFresh();
}

}  // namespace

bool isOfflineCacheTask(const QString& taskName) {
  return taskName == QLatin1String("offlineCacheTask") || taskName == QLatin1String("larkspen-offline-cache");
}

bool isPhoneBackupTask(const QString& taskName) {
  return taskName == QLatin1String("phoneBackupTask") || taskName == QLatin1String("larkspen-phone-backup");
}

QCoro::Task<void> bootstrapBackgroundIdentity(AppGraph& graph) {
  try {
    const std::optional<FirebaseAuthUser> user = co_await graph.firebaseAuthService()->getCurrentUser();
    std::optional<QString> uid;
    if (user) uid = user->uid;
    co_await graph.localIdentityGuard().ensure(std::move(uid));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<bool> runBackgroundTask(QString taskName, AppGraph::Overrides base) {
  const AppSeams seams = base.seams;
  // Local notifications, then the identity SDK (its failures ignored).
  co_await runJob(seams.initLocalNotifications);
  try {
    co_await runJob(seams.initIdentitySdk);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  base.phoneBackupInBackground = true;
  auto graph = std::make_unique<AppGraph>(std::move(base));
  bool ok = true;
  try {
    co_await guardedBlock(*graph, std::move(taskName));
  } catch (...) {
    // The services log their own failures.
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  // The container is destroyed before the result goes out, so a caller that has the answer finds
  // nothing of this run's graph alive.
  graph.reset();
  co_return ok;
}

BackgroundTaskHandler callbackDispatcher(AppGraph::Overrides base) {
  // Each call copies base, so the handler can be called again.
  return [base](QString taskName, QVariant) { return runBackgroundTask(std::move(taskName), base); };
}

}  // namespace lk
