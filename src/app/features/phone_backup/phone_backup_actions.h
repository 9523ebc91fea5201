#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/phone_backup/backup_records.h"
#include "features/phone_backup/phone_backup_run.h"

namespace lk {

class PhoneBackupLocalSet;
class PhoneBackupRepository;
class PhoneBackupRunStore;
class PhoneFolderSource;

// A backup action refused in the state things are in; the message may be shown.
class PhoneBackupStateError : public std::runtime_error {
public:
  explicit PhoneBackupStateError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// The decisions of a review, in the order the screen holds them.
using ReviewDecisions = QList<std::pair<QString, ReviewDecision>>;

// What the backup's actions read and invalidate, asked at each call (the container).
class PhoneBackupProviderRef {
public:
  virtual ~PhoneBackupProviderRef() = default;
  virtual std::shared_ptr<PhoneBackupRepository> phoneBackupRepository() = 0;
  virtual std::shared_ptr<PhoneBackupLocalSet> phoneBackupLocalSet() = 0;
  virtual std::shared_ptr<PhoneBackupRunStore> phoneBackupRunStore() = 0;
  virtual std::shared_ptr<PhoneFolderSource> phoneFolderSource() = 0;
  // The backup list as last loaded; none before a list was loaded.
  virtual std::optional<QList<PhoneBackup>> phoneBackupsNow() const = 0;
  // The user's profile id on the active NAS; none while it is empty.
  virtual std::optional<QString> phoneBackupMemberId() const = 0;
  virtual QCoro::Task<QString> readDeviceModel() = 0;
  // Runs the backup under its run lock.
  virtual QCoro::Task<RunResult> runOne(PhoneBackup backup) = 0;
  virtual void invalidatePhoneBackups() = 0;
  virtual void invalidateLocalBackupIds() = 0;
  virtual void invalidatePhoneBackup(const QString& id) = 0;
  virtual void invalidatePendingReview(const QString& id) = 0;
  virtual void invalidateLeftOut(const QString& id) = 0;
};

// How the backup screens change backups. Refusals are PhoneBackupStateError; every
// other failure is the repository's, the local set's or the folder source's, unchanged.
class PhoneBackupActions {
public:
  virtual ~PhoneBackupActions() = default;
  virtual QCoro::Task<QList<PhoneBackup>> create(BackupDraft draft) = 0;
  virtual QCoro::Task<void> runNow(QString id) = 0;
  virtual QCoro::Task<void> setPaused(QString id, bool paused) = 0;
  virtual QCoro::Task<void> adopt(QString id) = 0;
  virtual QCoro::Task<void> remove(QString id) = 0;
  virtual QCoro::Task<void> answerReview(QString id, ReviewDecisions decisions) = 0;
  virtual QCoro::Task<void> putBack(QString id, QString itemKey) = 0;
  virtual QCoro::Task<void> updateSettings(QString id, PhoneBackupSettings settings) = 0;
  virtual QCoro::Task<DestinationInfo> ensurePrivateArea(QString driveId) = 0;
};

// The records API combined with the local set, the pending-review store, the folder
// source and the run-one function; after each change it invalidates exactly what the
// change made stale.
class RealPhoneBackupActions final : public PhoneBackupActions {
public:
  explicit RealPhoneBackupActions(PhoneBackupProviderRef& ref) : ref_(ref) {}

  // The record's folder grant to give up when it is removed: its source id when it is
  // a listed local folder backup and no other listed local folder backup reads the same
  // folder; none otherwise (also before a list was loaded).
  static std::optional<QString> folderGrantToRelease(const QString& id, const std::optional<QList<PhoneBackup>>& listed,
                                                     const QStringList& local);

  QCoro::Task<QList<PhoneBackup>> create(BackupDraft draft) override;
  QCoro::Task<void> runNow(QString id) override;
  QCoro::Task<void> setPaused(QString id, bool paused) override;
  QCoro::Task<void> adopt(QString id) override;
  QCoro::Task<void> remove(QString id) override;
  QCoro::Task<void> answerReview(QString id, ReviewDecisions decisions) override;
  QCoro::Task<void> putBack(QString id, QString itemKey) override;
  QCoro::Task<void> updateSettings(QString id, PhoneBackupSettings settings) override;
  QCoro::Task<DestinationInfo> ensurePrivateArea(QString driveId) override;

private:
  PhoneBackupProviderRef& ref_;
  TaskScope scope_;
};

}  // namespace lk
