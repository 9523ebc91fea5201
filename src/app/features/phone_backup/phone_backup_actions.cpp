/*
 * Carries out the changes the backup screens ask for, taking the repository and stores from the
 * ref at each call. The local set decides which backups this phone runs: create and adopt add ids
 * to it, remove takes them out, and runNow refuses an id that is not in it. Actions that
 * invalidate values do so after the awaited change, so a reload sees the new state and an
 * exception on the way skips the reload.
 */
#include "features/phone_backup/phone_backup_actions.h"

#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"

namespace lk {

namespace {

// An album backup has no folder grant to give up, and a folder backup outside the local list does
// not run on this phone.
bool isLocalFolderBackup(const PhoneBackup& backup, const QStringList& local) {
  return backup.source.kind == BackupSourceKind::folder && local.contains(backup.id);
}

}  // namespace

std::optional<QString> RealPhoneBackupActions::folderGrantToRelease(const QString& id,
                                                                    const std::optional<QList<PhoneBackup>>& listed,
                                                                    const QStringList& local) {
  if (!listed) return std::nullopt;
  const PhoneBackup* removed = nullptr;
  for (const PhoneBackup& backup : *listed)
    if (backup.id == id) removed = &backup;
  if (!removed || !isLocalFolderBackup(*removed, local)) return std::nullopt;
  // A grant is shared by all backups of one folder. With local backups p and q both reading folder
  // F, removing p gives none, since q still needs F; once p is off the list, removing q gives F.
  for (const PhoneBackup& other : *listed) {
    if (other.id != id && isLocalFolderBackup(other, local) && other.source.sourceId == removed->source.sourceId)
      return std::nullopt;
  }
  return removed->source.sourceId;
}

QCoro::Task<QList<PhoneBackup>> RealPhoneBackupActions::create(BackupDraft draft) {
  QString model = co_await scope_(ref_.readDeviceModel());
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  QList<PhoneBackup> created = co_await scope_(repository->create(std::move(draft), std::move(model)));
  QStringList ids;
  for (const PhoneBackup& backup : created) ids.append(backup.id);
  std::shared_ptr<PhoneBackupLocalSet> local = ref_.phoneBackupLocalSet();
  // The ids come from the created records, so the set can be filled only now. It is filled before
  // the invalidations, so that the reloaded local ids already hold the new backups.
  co_await scope_(local->add(std::move(ids)));
  ref_.invalidateLocalBackupIds();
  ref_.invalidatePhoneBackups();
  co_return created;
}

QCoro::Task<void> RealPhoneBackupActions::runNow(QString id) {
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  PhoneBackup backup = co_await scope_(repository->get(id));
  std::shared_ptr<PhoneBackupLocalSet> local = ref_.phoneBackupLocalSet();
  const QStringList ids = co_await scope_(local->ids());
  // Refused before any run starts, with the name of the phone the record belongs to.
  if (!ids.contains(id)) throw PhoneBackupStateError(QStringLiteral("This backup runs on ") + backup.phoneName);
  const RunResult result = co_await scope_(ref_.runOne(std::move(backup)));
  // These stand before the throws below, so the screens read the record, the list and the review
  // again even when the outcome is then reported as an error.
  ref_.invalidatePhoneBackup(id);
  ref_.invalidatePhoneBackups();
  ref_.invalidatePendingReview(id);
  if (result.outcome == RunOutcome::nasUnreachable)
    throw PhoneBackupStateError(QStringLiteral("The NAS could not be reached"));
  if (result.outcome == RunOutcome::alreadyRunning)
    throw PhoneBackupStateError(QStringLiteral("This backup is already running"));
  // Every other outcome, a failed run too, has reported itself.
}

QCoro::Task<void> RealPhoneBackupActions::setPaused(QString id, bool paused) {
  PhoneBackupPatch patch;
  patch.paused = paused;
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  co_await scope_(repository->patch(std::move(id), patch));
  ref_.invalidatePhoneBackups();
}

QCoro::Task<void> RealPhoneBackupActions::adopt(QString id) {
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  const PhoneBackup backup = co_await scope_(repository->get(id));
  const std::optional<QString> member = ref_.phoneBackupMemberId();
  // An empty profile gives no member and is refused like a member who is not the owner. The record
  // itself is not changed here, so only the local ids are invalidated.
  if (!member || backup.ownerId != *member)
    throw PhoneBackupStateError(QStringLiteral("Only the owner can run a backup from another phone"));
  QStringList added{id};
  std::shared_ptr<PhoneBackupLocalSet> local = ref_.phoneBackupLocalSet();
  co_await scope_(local->add(std::move(added)));
  ref_.invalidateLocalBackupIds();
}

QCoro::Task<void> RealPhoneBackupActions::remove(QString id) {
  // Worked out before anything is deleted.
  const std::optional<QList<PhoneBackup>> listed = ref_.phoneBackupsNow();
  std::shared_ptr<PhoneBackupLocalSet> local = ref_.phoneBackupLocalSet();
  const QStringList ids = co_await scope_(local->ids());
  // Once the record and the id are gone, the lists would no longer tell which folder was read or
  // that the backup was local.
  const std::optional<QString> grant = folderGrantToRelease(id, listed, ids);
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  co_await scope_(repository->remove(id));
  // Comes after the repository's removal: if that one throws, the id stays in the set and the
  // backup still counts as this phone's.
  co_await scope_(local->remove(id));
  ref_.invalidateLocalBackupIds();
  ref_.invalidatePhoneBackups();
  if (!grant) co_return;
  // Reached with the backup already gone from both places. A platform error is dropped here, while
  // another kind of exception still reaches the caller.
  std::shared_ptr<PhoneFolderSource> folders = ref_.phoneFolderSource();
  try {
    co_await scope_(folders->releaseFolder(*grant));
  } catch (const FolderSourcePlatformError&) {
    // The platform keeps or drops the grant as it can; the backup is gone either way.
  }
}

QCoro::Task<void> RealPhoneBackupActions::answerReview(QString id, ReviewDecisions decisions) {
  QStringList backUpAgain;
  QStringList leaveOut;
  // Splits the keys by decision and keeps their order: x to back up again, y to leave out and z to
  // back up again give the lists x, z and y.
  for (const auto& [key, decision] : decisions) {
    if (decision == ReviewDecision::backUpAgain) backUpAgain.append(key);
    if (decision == ReviewDecision::leaveOut) leaveOut.append(key);
  }
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  co_await scope_(repository->answer(id, std::move(backUpAgain), std::move(leaveOut)));
  std::shared_ptr<PhoneBackupRunStore> store = ref_.phoneBackupRunStore();
  // Cleared only after the repository took the answer, so a failed call leaves the review to be
  // answered again. That is also why id is copied above and moved here.
  co_await scope_(store->clearPendingReview(std::move(id)));
}

QCoro::Task<void> RealPhoneBackupActions::putBack(QString id, QString itemKey) {
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  co_await scope_(repository->putBack(id, std::move(itemKey)));
  // Only this backup's left-out list is read again; the backup list is not touched.
  ref_.invalidateLeftOut(id);
}

QCoro::Task<void> RealPhoneBackupActions::updateSettings(QString id, PhoneBackupSettings settings) {
  PhoneBackupPatch patch;
  // All three settings go into one patch, so a single repository call carries them.
  patch.wifiOnly = settings.wifiOnly;
  patch.includeVideos = settings.includeVideos;
  patch.includeRaw = settings.includeRaw;
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  co_await scope_(repository->patch(std::move(id), patch));
  ref_.invalidatePhoneBackups();
}

QCoro::Task<DestinationInfo> RealPhoneBackupActions::ensurePrivateArea(QString driveId) {
  std::shared_ptr<PhoneBackupRepository> repository = ref_.phoneBackupRepository();
  // The first call gives the folder of the private area, and its id is what the second call asks
  // about.
  const FileEntry area = co_await scope_(repository->ensurePrivateArea(std::move(driveId)));
  DestinationInfo info = co_await scope_(repository->destinationInfo(area.id));
  co_return info;
}

}  // namespace lk
