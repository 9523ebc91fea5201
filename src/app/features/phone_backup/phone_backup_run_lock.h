#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace run_lock_file {

// The id as it goes into a file name: A-Z a-z 0-9 "_" "-" kept, every other byte of
// its UTF-8 as "%XX", so that no id leaves the folder ("../x" -> "%2E%2E%2Fx").
QString safeId(const QString& jobId);
// "phone_backup_run_" + safe id + ".lock"
QString lockFileName(const QString& jobId);
// The side file whose flock makes a stale takeover and a release one step each
// between processes; never removed (removing it would let two lock different files).
QString guardFileName(const QString& jobId);
// 16 secure random bytes, each in lower-case hex without leading zeros, joined.
QString newToken();
QString tokenOf(const QByteArray& bytes);

}  // namespace run_lock_file

// At most one run of a backup job at a time on this computer, also across processes
// that share the application-support folder: a lock file made exclusively, touched
// every 30 s while the run lasts, taken over once untouched for 300 s, and removed
// only by the holder whose token it holds. run() never waits for a holder.
class PhoneBackupRunLock {
public:
  static constexpr qint64 kStaleMs = 300 * 1000;
  static constexpr qint64 kHeartbeatMs = 30 * 1000;

  // folder gives the application-support folder; timers give "now" and the heartbeat
  // and must outlive the lock.
  PhoneBackupRunLock(std::function<QString()> folder, TimerSource& timers, qint64 staleMs = kStaleMs,
                     qint64 heartbeatMs = kHeartbeatMs);
  ~PhoneBackupRunLock();
  PhoneBackupRunLock(const PhoneBackupRunLock&) = delete;
  PhoneBackupRunLock& operator=(const PhoneBackupRunLock&) = delete;

  // The action's result, or none when another holder has the job's lock (the action
  // did not run). The action's failure reaches the caller after the lock is released.
  template <typename T>
  QCoro::Task<std::optional<T>> run(QString jobId, std::function<QCoro::Task<T>()> action) {
    static_assert(!std::is_void_v<T>, "the action gives a result");
    const TaskScope::Life life = scope_.life();
    std::shared_ptr<Hold> hold = co_await scope_(acquire(jobId));
    if (!hold) co_return std::nullopt;
    std::optional<T> result;
    std::exception_ptr failure;
    try {
      QCoro::Task<T> running = action();
      T value = co_await scope_(std::move(running));
      result.emplace(std::move(value));
    } catch (...) {
      // Handed on below, once the lock is released.
      failure = std::current_exception();
    }
    // Gone meanwhile: the destructor let go of the lock.
    if (!life) throw OwnerGone{};
    co_await scope_(release(hold));
    if (failure) std::rethrow_exception(failure);
    co_return result;
  }

private:
  struct Hold;
  // None when another holder has it. Failures that are no file-system error (the
  // random source) are raised.
  QCoro::Task<std::shared_ptr<Hold>> acquire(QString jobId);
  // Stops the heartbeat, then removes the file when it still holds this hold's token.
  QCoro::Task<void> release(std::shared_ptr<Hold> hold);
  void touch(const Hold& hold);

  std::function<QString()> folder_;
  TimerSource& timers_;
  qint64 staleMs_;
  qint64 heartbeatMs_;
  // Held locks, released by the destructor when their runs outlive the lock.
  std::set<std::shared_ptr<Hold>> holds_;
  TaskScope scope_;
};

}  // namespace lk
