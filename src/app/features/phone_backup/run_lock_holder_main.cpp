// Takes one job's run lock in a process of its own, for the lock's tests across
// processes:
//   phone_backup_run_lock_holder FOLDER JOB_ID GO_FILE RELEASE_FILE
// Waits until GO_FILE exists ("-": at once), then runs; the action prints "ran" and
// holds the lock until RELEASE_FILE exists ("-": returns at once). Without the lock it
// prints "none". Exit status 0 either way, 2 on a failure.
#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdio>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/detached.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/phone_backup/phone_backup_run_lock.h"

namespace {

bool present(const QString& path) { return path == QLatin1String("-") || QFileInfo::exists(path); }

struct Holder {
  lk::QtTimerSource timers;
  lk::PhoneBackupRunLock lock;
  QString goFile;
  QString releaseFile;

  Holder(const QString& folder, QString go, QString release)
      : lock([folder] { return folder; }, timers), goFile(std::move(go)), releaseFile(std::move(release)) {}

  QCoro::Task<int> action() {
    std::puts("ran");
    std::fflush(stdout);
    while (!present(releaseFile)) co_await scope_(timers.sleep(5));
    co_return 1;
  }

  QCoro::Task<void> main(QString jobId) {
    while (!present(goFile)) co_await scope_(timers.sleep(1));
    std::function<QCoro::Task<int>()> run = [this] { return action(); };
    int status = 0;
    try {
      const std::optional<int> result = co_await scope_(lock.run(jobId, run));
      if (!result) std::puts("none");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "holder: %s\n", e.what());
      status = 2;
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
  }

  lk::TaskScope scope_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: %s FOLDER JOB_ID GO_FILE RELEASE_FILE\n", argv[0]);
    return 2;
  }
  Holder holder(args[1], args[3], args[4]);
  // Starts once the event loop runs.
  QMetaObject::invokeMethod(
      &app, [&holder, &args] { lk::runDetached(holder.main(args[2])); }, Qt::QueuedConnection);
  return app.exec();
}
