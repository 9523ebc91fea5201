/*
 * Holds what phone backup shares: stores and sources made on first use, families of cached values
 * the screens watch, and the runs. The read methods await a family's current value, the invalidate
 * methods have it built again, and the local list is derived from the backup list and the local
 * ids. A run goes through runOne, which takes the lock for that backup; runAllDue calls it for the
 * due backups one after another. The schedule follows the local list once startScheduleSync was
 * called.
 */
#include "features/phone_backup/phone_backup_module.h"

#include <QHash>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/notifications/local_notifier.h"
#include "features/files/files_repository.h"
#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_run_lock.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"
#include "features/phone_backup/photo_library_asset_source.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("phone_backup");

// The list providers keep a failed load until invalidated.
constexpr RetryPolicy kNoRetry{0, 0, 0};

// An error as a log line shows it ("ApiException(code: …)" for a NAS error).
QString errorText(const std::exception_ptr& error) {
  return error ? failureMessage(error) : QStringLiteral("unknown error");
}

// Wi-Fi or Ethernet: what a Wi-Fi-only backup may run on.
QCoro::Task<bool> unmeteredLink(std::function<QCoro::Task<ClientLink>()> check) {
  // Without a check the link cannot be shown to be Wi-Fi or Ethernet, so the answer is no.
  if (!check) co_return false;
  const ClientLink link = co_await check();
  co_return link == ClientLink::wifi || link == ClientLink::ethernet;
}

QCoro::Task<QString> unknownModel() { co_return QStringLiteral("unknown"); }

// An empty task that takes the place of a missing probe, so the caller can await one either way.
QCoro::Task<void> nothing() { co_return; }

QCoro::Task<QList<StorageDrive>> notConnected() {
  throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                     QString::fromLatin1(api_codes::kNotConnectedMessage));
  // Not reached, but it makes this a coroutine: the exception then comes out where the task is
  // awaited and not at the call.
  co_return {};
}

// A repository call keeps its repository for as long as it runs (its calls reach it
// between their requests).
QCoro::Task<PhoneBackup> getBackup(std::shared_ptr<PhoneBackupRepository> repository, QString id) {
  PhoneBackup backup = co_await repository->get(std::move(id));
  co_return backup;
}

QCoro::Task<DestinationInfo> getDestinationInfo(std::shared_ptr<PhoneBackupRepository> repository, QString folderId) {
  DestinationInfo info = co_await repository->destinationInfo(std::move(folderId));
  co_return info;
}

// The task holds the browse object itself, since destinationBrowse() may put a new one in its
// place while pages are still being read.
QCoro::Task<QList<DestinationFolder>> listFolders(std::shared_ptr<DestinationBrowse> browse, QString driveId,
                                                  std::optional<QString> parentId) {
  QList<DestinationFolder> folders = co_await browse->list(std::move(driveId), std::move(parentId));
  co_return folders;
}

QCoro::Task<QList<LeftOutItem>> getLeftOut(std::shared_ptr<PhoneBackupRepository> repository, QString id) {
  QList<LeftOutItem> items = co_await repository->leftOut(std::move(id));
  co_return items;
}

}  // namespace

void phoneBackupLog(const QString& level, const QString& message) { bugReportLog(kComponent, level, message); }

// Each step captures its own shared pointer and nothing of the module, so it can run after the
// module is gone. A null store leaves its target as it was.
void setPhoneBackupWipeSteps(LocalIdentityWipeTargets& targets, PhoneBackupWipeStores stores) {
  if (auto ledger = stores.ledger) targets.clearBackupLedger = [ledger] { return ledger->clear(); };
  if (auto reviews = stores.reviews) targets.clearBackupReviews = [reviews] { return reviews->clearAll(); };
  if (auto set = stores.localSet) targets.clearLocalBackupSet = [set] { return set->clear(); };
}

PhoneBackupModule::PhoneBackupModule(PhoneBackupDeps deps)
    : deps_(std::move(deps)),
      albumMeasure_(
          [this](const QString& albumId) {
            // Source, size function and ledger are taken here and captured by value, so a measure
            // under way does not reach back into the module.
            std::shared_ptr<AssetSource> source = backupAssetSource();
            PartSizeFn partSize = phoneAssetSize();
            std::shared_ptr<BackupChecksumLedger> ledger = backupChecksumLedger();
            return std::make_unique<AlbumMeasureController>(albumId, [source, partSize, ledger](QString id) {
              return measureAlbum(source, partSize, ledger, std::move(id));
            });
          },
          ControllerFamily<QString, AlbumMeasureController>::Keep::forRun),
      phoneAlbums_(
          [this](const std::monostate&) {
            std::shared_ptr<AssetSource> source = backupAssetSource();
            return std::make_unique<PhoneAlbumsController>([source] { return source->listAlbums(); });
          },
          ControllerFamily<std::monostate, PhoneAlbumsController>::Keep::forRun),
      phoneBackups_(
          [this](const std::monostate&) {
            // Each newly built list value takes the next number, and its loader carries that
            // number along. After builds 1 and 2, an answer to 1 no longer matches the counter,
            // which is how listPhoneBackups knows it is outdated.
            const int generation = ++phoneBackupsGeneration_;
            return std::make_unique<ProviderValue<QList<PhoneBackup>>>(
                [this, generation] { return listPhoneBackups(generation); }, *deps_.timers, kNoRetry);
          },
          Values<QList<PhoneBackup>>::Keep::forRun),
      localBackupIds_(
          [this](const std::monostate&) {
            std::shared_ptr<PhoneBackupLocalSet> set = phoneBackupLocalSet();
            return std::make_unique<ProviderValue<QStringList>>([set] { return set->ids(); }, *deps_.timers, kNoRetry);
          },
          Values<QStringList>::Keep::forRun),
      phoneBackup_(
          [this](const QString& id) {
            // The repository is fetched when the loader runs and not when the value is built, so a
            // retry after a client change goes over the new client. The destination info and
            // left-out values do the same.
            return std::make_unique<ProviderValue<PhoneBackup>>(
                [this, id] { return getBackup(phoneBackupRepository(), id); }, *deps_.timers, keptRetry());
          },
          KeyedValues<PhoneBackup>::Keep::forRun),
      pendingReview_(
          [this](const QString& id) {
            // Reviews are kept in this phone's run store and not behind the client, so the store
            // is captured once and a client change leaves this family alone.
            std::shared_ptr<PhoneBackupRunStore> store = phoneBackupRunStore();
            return std::make_unique<ProviderValue<QList<ReviewItem>>>([store, id] { return store->pendingReview(id); },
                                                                      *deps_.timers, keptRetry());
          },
          KeyedValues<QList<ReviewItem>>::Keep::whileWatched),
      destinationInfo_(
          [this](const QString& folderId) {
            return std::make_unique<ProviderValue<DestinationInfo>>(
                [this, folderId] { return getDestinationInfo(phoneBackupRepository(), folderId); }, *deps_.timers,
                keptRetry());
          },
          KeyedValues<DestinationInfo>::Keep::forRun),
      leftOut_(
          [this](const QString& id) {
            return std::make_unique<ProviderValue<QList<LeftOutItem>>>(
                [this, id] { return getLeftOut(phoneBackupRepository(), id); }, *deps_.timers, keptRetry());
          },
          KeyedValues<QList<LeftOutItem>>::Keep::forRun),
      phoneBackupDrives_(
          [this](const std::monostate&) {
            std::function<QCoro::Task<QList<StorageDrive>>()> drives = deps_.getDrives;
            // With no source of drives the value fails as not connected, which an empty list of
            // drives would hide.
            if (!drives) drives = notConnected;
            return std::make_unique<ProviderValue<QList<StorageDrive>>>(drives, *deps_.timers, keptRetry());
          },
          Values<QList<StorageDrive>>::Keep::forRun),
      destinationFolders_(
          [this](const DestinationFoldersKey& key) {
            // The browse object is bound when the value is built. A later one is picked up because
            // onMainClientChanged invalidates this family.
            std::shared_ptr<DestinationBrowse> browse = destinationBrowse();
            return std::make_unique<ProviderValue<QList<DestinationFolder>>>(
                [browse, key] { return listFolders(browse, key.first, key.second); }, *deps_.timers, keptRetry());
          },
          ControllerFamily<DestinationFoldersKey, ProviderValue<QList<DestinationFolder>>>::Keep::forRun),
      localPhoneBackups_(
          [this](const std::monostate&) {
            // It watches both lists: a new value of either builds it again.
            auto listed = std::make_shared<Values<QList<PhoneBackup>>::Watch>(phoneBackups_.watch());
            auto ids = std::make_shared<Values<QStringList>::Watch>(localBackupIds_.watch());
            // The callbacks below use the module, so each first checks that the scope it belongs
            // to is still alive.
            const TaskScope::Life life = scope_.life();
            auto rebuild = [this, life] {
              if (life) localPhoneBackups_.invalidate({});
            };
            listed->onReplaced(rebuild);
            ids->onReplaced(rebuild);
            // The watches are handed to the value built here, so they last beyond this factory
            // call. The value built by the next rebuild brings watches of its own.
            std::vector<std::shared_ptr<void>> holds{listed, ids};
            return std::make_unique<ProviderValue<QList<PhoneBackup>>>([this] { return filterLocal(); }, *deps_.timers,
                                                                       kNoRetry, std::move(holds));
          },
          Values<QList<PhoneBackup>>::Keep::forRun) {
  if (deps_.watchMainClient) {
    const TaskScope::Life life = scope_.life();
    deps_.watchMainClient(&context_, [this, life] {
      if (life) onMainClientChanged();
    });
  }
}

PhoneBackupModule::~PhoneBackupModule() = default;

std::shared_ptr<BackupChecksumLedger> PhoneBackupModule::backupChecksumLedger() {
  // Made on first use and then shared, like the other stores here, so that measures, runs and the
  // wipe work on one ledger.
  if (!ledger_) ledger_ = std::make_shared<FileBackupChecksumLedger>(deps_.applicationSupportDir);
  return ledger_;
}

std::shared_ptr<PhoneBackupLocalSet> PhoneBackupModule::phoneBackupLocalSet() {
  if (!localSet_) localSet_ = std::make_shared<PhoneBackupLocalSet>(deps_.storage);
  return localSet_;
}

std::shared_ptr<PhoneBackupRunStore> PhoneBackupModule::phoneBackupRunStore() {
  if (!runStore_) runStore_ = std::make_shared<PhoneBackupRunStore>(deps_.storage);
  return runStore_;
}

std::shared_ptr<AssetSource> PhoneBackupModule::backupAssetSource() {
  if (!assetSource_) assetSource_ = std::make_shared<PhotoLibraryAssetSource>(deps_.photoLibrary);
  return assetSource_;
}

// Captures the library and not the module, so the function can be kept by a measure or a run.
PartSizeFn PhoneBackupModule::phoneAssetSize() {
  std::shared_ptr<PhotoLibrary> library = deps_.photoLibrary;
  return [library](QString assetId, BackupPartKind kind) {
    return photoLibraryPartSize(library, std::move(assetId), kind);
  };
}

std::shared_ptr<PhoneBackupRepository> PhoneBackupModule::phoneBackupRepository() {
  std::shared_ptr<HttpClient> client = deps_.mainClient ? deps_.mainClient() : nullptr;
  // A changed client calls for a new repository, while calls already running keep the old one
  // through their shared pointers. The repository's own reference to its client is weak: once that
  // client is gone, lock() gives null, which differs from any new client.
  if (!repository_ || repository_->client().lock() != client)
    repository_ = std::make_shared<PhoneBackupRepository>(client);
  return repository_;
}

std::shared_ptr<PhoneBackupRunLock> PhoneBackupModule::phoneBackupRunLock() {
  if (!runLock_) runLock_ = std::make_shared<PhoneBackupRunLock>(deps_.applicationSupportDir, *deps_.timers);
  return runLock_;
}

std::shared_ptr<PhoneFolderSource> PhoneBackupModule::phoneFolderSource() {
  // Stored in deps_, so later calls and runs share the source made here just as they would one
  // that was passed in.
  if (!deps_.folderSource) deps_.folderSource = std::make_shared<FakePhoneFolderSource>();
  return deps_.folderSource;
}

PhoneBackupWipeStores PhoneBackupModule::wipeStores() {
  // Goes through the getters, so stores not used since the start are made now and the wipe reaches
  // what they kept earlier.
  return {backupChecksumLedger(), phoneBackupRunStore(), phoneBackupLocalSet()};
}

// ---- values

template <typename Key, typename T>
QCoro::Task<T> PhoneBackupModule::read(ControllerFamily<Key, ProviderValue<T>>& family, Key key) {
  // Goes round once for each replacement during the wait: an invalidated value ends in
  // ProviderValueReplaced, and the next watch gets the value built after it. A load that truly
  // failed leaves the loop with its own exception.
  for (;;) {
    // Watched while it is awaited, so a value disposed when unwatched stays for it.
    auto watch = family.watch(key);
    // Held as a shared pointer, so the result awaited here outlasts a value that is replaced
    // meanwhile.
    std::shared_ptr<Pending<T>> settled = watch->settled();
    try {
      T value = co_await scope_(*settled);
      co_return value;
    } catch (const ProviderValueReplaced&) {
      // Invalidated meanwhile: the new value is read.
    }
  }
}

QCoro::Task<QList<PhoneBackup>> PhoneBackupModule::listPhoneBackups(int generation) {
  std::shared_ptr<PhoneBackupRepository> repository = phoneBackupRepository();
  QList<PhoneBackup> listed = co_await scope_(repository->list());
  // A read that a newer one replaced may answer last: its older list is not kept.
  if (generation == phoneBackupsGeneration_) phoneBackupsSeen_ = listed;
  // An outdated answer still goes back to the value that asked for it; only the remembered list is
  // guarded.
  co_return listed;
}

// Order and records come from the backup list, and an id without a listed record drops out: listed
// p, q, r with ids r, p gives p, r. A failure of either read fails this one too.
QCoro::Task<QList<PhoneBackup>> PhoneBackupModule::filterLocal() {
  const QList<PhoneBackup> listed = co_await scope_(readPhoneBackups());
  const QStringList ids = co_await scope_(readLocalBackupIds());
  QList<PhoneBackup> local;
  for (const PhoneBackup& backup : listed)
    if (ids.contains(backup.id)) local.append(backup);
  co_return local;
}

// Families that hold a single value use std::monostate as their key, here and in the empty braces
// of the invalidations below.
QCoro::Task<QList<PhoneBackup>> PhoneBackupModule::readPhoneBackups() { return read(phoneBackups_, std::monostate{}); }
QCoro::Task<QStringList> PhoneBackupModule::readLocalBackupIds() { return read(localBackupIds_, std::monostate{}); }
QCoro::Task<QList<PhoneBackup>> PhoneBackupModule::readLocalPhoneBackups() {
  return read(localPhoneBackups_, std::monostate{});
}
QCoro::Task<PhoneBackup> PhoneBackupModule::readPhoneBackup(QString id) { return read(phoneBackup_, std::move(id)); }
QCoro::Task<QList<ReviewItem>> PhoneBackupModule::readPendingReview(QString id) {
  return read(pendingReview_, std::move(id));
}
QCoro::Task<DestinationInfo> PhoneBackupModule::readDestinationInfo(QString folderId) {
  return read(destinationInfo_, std::move(folderId));
}
QCoro::Task<QList<LeftOutItem>> PhoneBackupModule::readLeftOut(QString id) { return read(leftOut_, std::move(id)); }
QCoro::Task<QList<StorageDrive>> PhoneBackupModule::readPhoneBackupDrives() {
  return read(phoneBackupDrives_, std::monostate{});
}

void PhoneBackupModule::invalidatePhoneBackups() { phoneBackups_.invalidate({}); }
void PhoneBackupModule::invalidateLocalBackupIds() { localBackupIds_.invalidate({}); }
void PhoneBackupModule::invalidatePhoneBackup(const QString& id) { phoneBackup_.invalidate(id); }
void PhoneBackupModule::invalidatePendingReview(const QString& id) { pendingReview_.invalidate(id); }
void PhoneBackupModule::invalidateLeftOut(const QString& id) { leftOut_.invalidate(id); }

void PhoneBackupModule::onMainClientChanged() {
  // Everything read over the old client (the local list follows the backup list).
  phoneBackups_.invalidate({});
  // The keyed families drop the values of every key, since each was read over the old client. The
  // local ids, the reviews, the albums and their measures stay, as they come from this phone.
  phoneBackup_.invalidateAll();
  destinationInfo_.invalidateAll();
  leftOut_.invalidateAll();
  phoneBackupDrives_.invalidate({});
  destinationFolders_.invalidateAll();
}

std::optional<QString> PhoneBackupModule::phoneBackupMemberId() const {
  // A missing profile source counts as an empty id and so as no member, which makes adopt refuse.
  const QString id = deps_.profileId ? deps_.profileId() : QString();
  if (id.isEmpty()) return std::nullopt;
  return id;
}

QCoro::Task<QString> PhoneBackupModule::readDeviceModel() {
  if (!deps_.readDeviceModel) return unknownModel();
  return deps_.readDeviceModel();
}

PhoneBackupActions& PhoneBackupModule::phoneBackupActions() {
  // The module itself is the ref the actions work on, so their invalidations land on the families
  // held here.
  if (!actions_) actions_ = std::make_unique<RealPhoneBackupActions>(*this);
  return *actions_;
}

std::shared_ptr<DestinationBrowse> PhoneBackupModule::destinationBrowse() {
  std::shared_ptr<FilesRepository> files = deps_.filesRepository ? deps_.filesRepository() : nullptr;
  // Made again when the files repository changed; a listing under way keeps the old object through
  // its own shared pointer.
  if (!browse_ || browse_->files() != files) browse_ = std::make_shared<RealDestinationBrowse>(files);
  return browse_;
}

// ---- running

QCoro::Task<RunResult> PhoneBackupModule::runOne(PhoneBackup backup) {
  std::shared_ptr<PhoneBackupRunLock> lock = phoneBackupRunLock();
  const QString id = backup.id;
  // The steps get their own copy of the record and start only once the lock for this id is held.
  std::function<QCoro::Task<RunResult>()> steps = [this, backup] { return runSteps(backup); };
  QCoro::Task<std::optional<RunResult>> locked = lock->run<RunResult>(id, std::move(steps));
  const std::optional<RunResult> result = co_await scope_(std::move(locked));
  // No result means that the lock did not run the steps. A run that started and went wrong does
  // have a result, with its own outcome.
  if (!result) co_return RunResult{RunOutcome::alreadyRunning, {}};
  co_return RunResult(*result);
}

QCoro::Task<RunResult> PhoneBackupModule::runSteps(PhoneBackup backup) {
  // Filled from the library at each run, so an album renamed since the backup was made is labelled
  // with its present name. For a folder backup the map stays empty and the label is the record's
  // source name.
  QHash<QString, QString> names;
  if (backup.source.kind == BackupSourceKind::album) {
    try {
      std::shared_ptr<AssetSource> assets = backupAssetSource();
      const QList<AlbumInfo> albums = co_await scope_(assets->listAlbums());
      for (const AlbumInfo& album : albums) names.insert(album.id, album.name);
    } catch (...) {
      // The names read so far serve; the record's own name stands in for the rest.
      rethrowIfProgrammingError(kComponent);
    }
  }
  RunDeps d;
  d.assets = backupAssetSource();
  d.folders = phoneFolderSource();
  d.ledger = backupChecksumLedger();
  d.repository = phoneBackupRepository();
  d.files = deps_.filesRepository ? deps_.filesRepository() : nullptr;
  d.runStore = phoneBackupRunStore();
  d.getDrives = deps_.getDrives ? deps_.getDrives : std::function<QCoro::Task<QList<StorageDrive>>()>(notConnected);
  d.isOnWifi = [check = deps_.clientLinkCheck] { return unmeteredLink(check); };
  d.notifier = deps_.notifier ? deps_.notifier() : nullptr;
  d.labelFor = [names, fallback = backup.source.sourceName](const QString& sourceId) {
    return names.value(sourceId, fallback);
  };
  d.partSize = phoneAssetSize();
  // This build runs a folder backup in the background task as well.
  d.inForeground = true;
  // Moved last, because the label function above still reads the source name from backup.
  d.backup = std::move(backup);
  RunResult result = co_await scope_(runPhoneBackup(std::move(d)));
  co_return result;
}

QCoro::Task<bool> PhoneBackupModule::phoneBackupNasReachable() {
  QCoro::Task<void> probing = deps_.probe ? deps_.probe() : nothing();
  // The address is read after the probe has ended, so whatever the probe settled counts. A missing
  // or empty address means not reachable, and an exception from the probe goes to the caller.
  co_await scope_(std::move(probing));
  co_return deps_.activeUrl && !deps_.activeUrl().isEmpty();
}

QCoro::Task<void> PhoneBackupModule::runAllDue() {
  const bool reachable = co_await scope_(phoneBackupNasReachable());
  if (!reachable) co_return;
  std::shared_ptr<PhoneBackupLocalSet> set = phoneBackupLocalSet();
  const QStringList local = co_await scope_(set->ids());
  QList<PhoneBackup> listed;
  std::exception_ptr listFailure;
  try {
    std::shared_ptr<PhoneBackupRepository> repository = phoneBackupRepository();
    QList<PhoneBackup> read = co_await scope_(repository->list());
    listed = std::move(read);
  } catch (...) {
    // A programming error goes on to the caller and is not treated as a failed listing.
    rethrowIfProgrammingError(kComponent);
    listFailure = std::current_exception();
  }
  // Without the list there is nothing to choose from, so the whole round ends here; a failure of
  // one backup further down costs only that backup.
  if (listFailure) {
    log(QStringLiteral("error"), QStringLiteral("Backups could not be listed: ") + errorText(listFailure));
    co_return;
  }
  // Ids are kept and not records, since the runs before a backup's turn can take long enough for
  // its record to change.
  QStringList due;
  for (const PhoneBackup& backup : listed)
    if (local.contains(backup.id) && !backup.paused) due.append(backup.id);
  for (const QString& id : due) {
    std::exception_ptr failure;
    try {
      std::shared_ptr<PhoneBackupRepository> repository = phoneBackupRepository();
      PhoneBackup fresh = co_await scope_(repository->get(id));
      // Asked again on the fresh record: with p and q due, and q paused while p was running, q is
      // skipped.
      if (!fresh.paused) {
        const RunResult result = co_await scope_(runOne(std::move(fresh)));
        // A failed run comes back as a result and not as an exception, so it has to be logged
        // here. Other outcomes, such as already running, add no log line.
        if (result.outcome == RunOutcome::failed)
          log(QStringLiteral("error"),
              QStringLiteral("Backup ") + id + QStringLiteral(" failed: ") + errorText(result.error));
      }
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      failure = std::current_exception();
    }
    // Covers exceptions, such as a record that could not be read, and words them apart from a run
    // that failed. The loop then goes on to the next id.
    if (failure)
      log(QStringLiteral("error"),
          QStringLiteral("Backup ") + id + QStringLiteral(" could not run: ") + errorText(failure));
  }
}

void PhoneBackupModule::log(const QString& level, const QString& message) const {
  if (deps_.log)
    deps_.log(level, message);
  else
    phoneBackupLog(level, message);
}

// ---- scheduling

PhoneBackupSchedule& PhoneBackupModule::phoneBackupSchedule() {
  if (!schedule_) {
    std::shared_ptr<BackupTaskRegistrar> registrar = deps_.registrar;
    // Without a registrar passed in, the tasks go to the scheduler's own.
    if (!registrar) registrar = std::make_shared<SchedulerBackupTaskRegistrar>();
    schedule_ = std::make_unique<PhoneBackupSchedule>(std::move(registrar));
  }
  return *schedule_;
}

PhoneBackupOnOpen& PhoneBackupModule::phoneBackupOnOpen() {
  if (!onOpen_) {
    std::function<bool()> eligible = deps_.onOpenEligible;
    // The check for eligibility and the due runs are handed over as functions; nothing runs at
    // this point.
    onOpen_ = std::make_unique<PhoneBackupOnOpen>(
        std::move(eligible), [this] { return runAllDue(); }, *deps_.timers);
  }
  return *onOpen_;
}

void PhoneBackupModule::startScheduleSync() {
  // The held watch marks the sync as started, so a second call does not connect twice.
  if (scheduleWatch_) return;
  scheduleWatch_ = localPhoneBackups_.watch();
  const TaskScope::Life life = scope_.life();
  scheduleWatch_.onReplaced([this, life] {
    if (life) followLocalBackups();
  });
  // onReplaced tells only of later values, so the one already there is followed by hand.
  followLocalBackups();
}

void PhoneBackupModule::followLocalBackups() {
  ProviderValue<QList<PhoneBackup>>* value = scheduleWatch_.get();
  if (!value) return;
  const TaskScope::Life life = scope_.life();
  auto syncListed = [this, life, value] {
    // Loading and failed values hold no list.
    if (!life || !value->hasValue()) return;
    QList<PhoneBackup> backups = *value->value();
    // Started in the scope and not awaited, as a signal handler cannot wait. An empty list is
    // passed on too, so the schedule learns that the last local backup is gone.
    scope_.start(phoneBackupSchedule().sync(std::move(backups)));
  };
  // The value is also the context object, so the connection ends when it is destroyed and the
  // captured pointer is not used after that.
  QObject::connect(value, &ProviderValueSignals::changed, value, syncListed);
  // A value that has already loaded may send no further signal, so its list is taken at once.
  syncListed();
}

}  // namespace lk
