#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/lifecycle_breadcrumbs.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/phone_backup/backup_records.h"

namespace lk {

// The platform's periodic background backup task.
class BackupTaskRegistrar {
public:
  virtual ~BackupTaskRegistrar() = default;
  // Registers the task; unmetered: it may run on an unmetered network only.
  virtual QCoro::Task<void> registerTask(bool unmetered) = 0;
  virtual QCoro::Task<void> cancel() = 0;
};

// This build's registrar: the desktop has no task scheduler, so both calls end at once
// and do nothing.
class SchedulerBackupTaskRegistrar final : public BackupTaskRegistrar {
public:
  QCoro::Task<void> registerTask(bool unmetered) override;
  QCoro::Task<void> cancel() override;
};

// Keeps the background task registered while unpaused backups exist, applying a
// registration only when it differs from the last one applied in this process.
class PhoneBackupSchedule {
public:
  explicit PhoneBackupSchedule(std::shared_ptr<BackupTaskRegistrar> registrar);

  // "cancel" without unpaused backups, else "register unmetered=true" when every
  // unpaused one is Wi-Fi only and "register unmetered=false" otherwise.
  static QString wantedRegistration(const QList<PhoneBackup>& backups);

  // A failed call leaves the last applied text as it was.
  QCoro::Task<void> sync(QList<PhoneBackup> backups);
  const std::optional<QString>& lastApplied() const { return lastApplied_; }

private:
  std::shared_ptr<BackupTaskRegistrar> registrar_;
  std::optional<QString> lastApplied_;
  TaskScope scope_;
};

// The backup-on-open check: due backups run when the application opens, resumes or
// finishes signing in, if eligible and not done in the last 15 minutes.
class PhoneBackupOnOpen {
public:
  static constexpr qint64 kMinGapMs = 900 * 1000;

  // eligible is asked at each call; clock gives the current time and outlives this.
  PhoneBackupOnOpen(std::function<bool()> eligible, std::function<QCoro::Task<void>()> runAllDue, TimerSource& clock);

  // The time is stored before the run starts: a resume during a long run starts none.
  QCoro::Task<void> onResume();
  // onResume when the application is resumed; nothing for another state or none.
  QCoro::Task<void> onAuthenticated(std::optional<AppLifecycleState> state);

private:
  std::function<bool()> eligible_;
  std::function<QCoro::Task<void>()> runAllDue_;
  TimerSource& clock_;
  std::optional<qint64> lastRunMs_;
  TaskScope scope_;
};

}  // namespace lk
