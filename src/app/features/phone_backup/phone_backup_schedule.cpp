/*
 * Reduces the list of backups to one text, the wanted registration, and calls the registrar only
 * when that text changes; separately, starts due backups when the application is resumed. sync()
 * remembers the text after the call has succeeded, while onResume() stores its time before the
 * run. onAuthenticated() goes through onResume(), so both share the eligibility test and the gap.
 */
#include "features/phone_backup/phone_backup_schedule.h"

namespace lk {

QCoro::Task<void> SchedulerBackupTaskRegistrar::registerTask(bool) { co_return; }

QCoro::Task<void> SchedulerBackupTaskRegistrar::cancel() { co_return; }

PhoneBackupSchedule::PhoneBackupSchedule(std::shared_ptr<BackupTaskRegistrar> registrar)
    : registrar_(std::move(registrar)) {}

QString PhoneBackupSchedule::wantedRegistration(const QList<PhoneBackup>& backups) {
  bool any = false;
  bool allWifiOnly = true;
  for (const PhoneBackup& backup : backups) {
    if (backup.paused) continue;
    any = true;
    allWifiOnly = allWifiOnly && backup.settings.wifiOnly;
  }
  if (!any) return QStringLiteral("cancel");
  return QStringLiteral("register unmetered=") + (allWifiOnly ? QStringLiteral("true") : QStringLiteral("false"));
}

QCoro::Task<void> PhoneBackupSchedule::sync(QList<PhoneBackup> backups) {
  const QString wanted = wantedRegistration(backups);
  if (lastApplied_ && *lastApplied_ == wanted) co_return;
  if (wanted == QLatin1String("cancel")) {
    co_await scope_(registrar_->cancel());
  } else {
    // Read back from the text, so its ending must stay as wantedRegistration() writes it.
    const bool unmetered = wanted.endsWith(QLatin1String("=true"));
    co_await scope_(registrar_->registerTask(unmetered));
  }
  lastApplied_ = wanted;
}

PhoneBackupOnOpen::PhoneBackupOnOpen(std::function<bool()> eligible, std::function<QCoro::Task<void>()> runAllDue,
                                     TimerSource& clock)
    : eligible_(std::move(eligible)), runAllDue_(std::move(runAllDue)), clock_(clock) {}

QCoro::Task<void> PhoneBackupOnOpen::onResume() {
  // Returns before the time is stored, so an ineligible call does not use up the gap.
  if (!eligible_ || !eligible_()) co_return;
  const qint64 now = clock_.nowMsSinceEpoch();
  // The first call has no stored time and passes, as does one exactly 900000 ms after the last.
  if (lastRunMs_ && now - *lastRunMs_ < kMinGapMs) co_return;
  lastRunMs_ = now;
  co_await scope_(runAllDue_());
}

QCoro::Task<void> PhoneBackupOnOpen::onAuthenticated(std::optional<AppLifecycleState> state) {
  if (state != AppLifecycleState::resumed) co_return;
  co_await scope_(onResume());
}

}  // namespace lk
