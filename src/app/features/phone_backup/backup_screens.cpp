/*
 * Holds the state behind three screens: the backup list, the album picker and the destination
 * steps. Each model follows values of the module through Followed objects whose callback is
 * rebuild(), which composes a fresh view map and emits viewChanged(). The picker turns selected,
 * measured albums into a draft and pushes it to the destination route; the destination model
 * refines such a draft, has it created and then goes to the list. Its stage is not stored but
 * derived from drive_ and folderId_, so a change to these or to path_ must be followed by
 * follow(), which swaps the followers to match.
 */
#include "features/phone_backup/backup_screens.h"

#include <QUrl>

#include <algorithm>

#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "core/theme/components/backup_row_state.h"
#include "core/utils/controller_family.h"
#include "core/utils/shell/notice_queue.h"
#include "features/phone_backup/followed_value.h"
#include "features/phone_backup/phone_backup_module.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("phone_backup");

// Reduces a controller to three cases: a measure, a failure, or neither while it runs or no
// controller exists. A measure still held during a reload counts as a measure, because failed
// needs both isLoading off and no measure.
MeasureLook lookOfController(const AlbumMeasureController* controller) {
  MeasureLook look;
  if (!controller) return look;
  const AlbumMeasureState& state = controller->state();
  look.measure = state.measure;
  look.failed = !state.isLoading && !state.measure;
  return look;
}

// Sums all three kinds without looking at any settings. It suits the picker, whose draft starts
// with every setting on; destinationPlan() applies the switches itself.
qint64 plannedBytes(const AlbumMeasure& measure) { return measure.photoBytes + measure.videoBytes + measure.rawBytes; }

// A drive that reports no size gives 0 instead of a division by zero. The casts keep the fraction:
// 750 of 1000 bytes gives 0.75, where integer division would give 0. The clamp holds odd reports
// in range, so 1200 of 1000 gives 1.0.
double usedFraction(const StorageDrive& drive) {
  if (drive.totalBytes <= 0) return 0;
  return std::clamp(static_cast<double>(drive.usedBytes) / static_cast<double>(drive.totalBytes), 0.0, 1.0);
}

}  // namespace

QString phoneBackupRoute(const QString& pattern, const QString& id) {
  QString route = pattern;
  const qsizetype at = route.indexOf(QLatin1String(":id"));
  // A pattern without the placeholder is returned unchanged and the id is ignored.
  if (at < 0) return route;
  // The 3 is the length of ":id". With "/backups/:id/review" and the id "a/b" the result is
  // "/backups/a%2Fb/review". Percent-encoded output is plain ASCII, so reading it as Latin-1 loses
  // nothing.
  return route.replace(at, 3, QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

// Adds up the bytes the sources need under the current switches. With videos on and raw off, an
// album of 100 photo, 50 video and 30 raw bytes adds 150; a folder source planned at 200 brings
// the sum to 350. It keeps no state and asks measureOf once per album source, so it can be run
// again on every rebuild.
DestinationPlan destinationPlan(const QList<BackupSource>& sources, const PhoneBackupSettings& settings,
                                const std::function<MeasureLook(const QString& albumId)>& measureOf) {
  DestinationPlan plan;
  // Starting from 0 rather than empty matters: an empty optional means "not known", and the
  // additions below run only while a value is present.
  plan.needed = 0;
  for (const BackupSource& source : sources) {
    if (source.kind == BackupSourceKind::folder) {
      // A folder source carries its size with it, so it needs no measure and the video and raw
      // switches do not alter it.
      if (plan.needed) *plan.needed += source.sourcePlannedBytes;
      continue;
    }
    const MeasureLook look = measureOf(source.sourceId);
    if (!look.measure) {
      if (look.failed) plan.failedSources.append(source);
      // One unknown album makes the whole sum unknown, and no later source can bring it back. The
      // loop still goes on, so that every failed album is collected and the unmeasured items of
      // the remaining albums are counted.
      plan.needed.reset();
      continue;
    }
    if (plan.needed) {
      *plan.needed += look.measure->photoBytes;
      if (settings.includeVideos) *plan.needed += look.measure->videoBytes;
      if (settings.includeRaw) *plan.needed += look.measure->rawBytes;
    }
    plan.unknownSizeCount += look.measure->unmeasured;
  }
  return plan;
}

// ---- backups list

BackupsListModel::BackupsListModel(BackupScreenDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  backups_ = std::make_unique<Followed<std::monostate, ProviderValue<QList<PhoneBackup>>>>(
      deps_.module->phoneBackups(), std::monostate{}, this, [this] { rebuild(); });
  // Gives the view its first content without waiting for a change. It reads backups_, so it has to
  // come after the assignment above.
  rebuild();
}

// Defined here because the header only forward-declares Followed; destroying the unique_ptr needs
// the complete type. The same holds for the other two models.
BackupsListModel::~BackupsListModel() = default;

void BackupsListModel::rebuild() {
  const ProviderValue<QList<PhoneBackup>>* value = backups_->get();
  QVariantMap view;
  view.insert(QStringLiteral("loading"), valueLoading(value));
  view.insert(QStringLiteral("failed"), valueFailed(value));
  QVariantList rows;
  // Rows depend only on a value being present, not on the loading and failed flags, which are
  // reported beside them.
  if (value && value->hasValue()) {
    for (const PhoneBackup& backup : *value->value()) {
      const bool needsAnswer = backup.state == BackupRowState::needsAnswer;
      // Stays an empty string for a backup without a last run, so the key is present in every row.
      QString lastRunAt;
      if (backup.lastRunAt) lastRunAt = backup.lastRunAt->toString(Qt::ISODate);
      rows.append(QVariantMap{
          {QStringLiteral("id"), backup.id},
          {QStringLiteral("title"), backup.source.sourceName},
          {QStringLiteral("subtitle"), backup.destinationPath},
          {QStringLiteral("rowState"), static_cast<int>(backup.state)},
          {QStringLiteral("lastRunAt"), lastRunAt},
          {QStringLiteral("needsAnswer"), needsAnswer},
          {QStringLiteral("route"),
           phoneBackupRoute(needsAnswer ? QStringLiteral("/backups/:id/review") : QStringLiteral("/backups/:id"),
                            backup.id)}});
    }
  }
  view.insert(QStringLiteral("rows"), rows);
  view_ = std::move(view);
  emit viewChanged();
}

// ---- album picker

AlbumPickerModel::AlbumPickerModel(BackupScreenDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  albums_ = std::make_unique<Followed<std::monostate, PhoneAlbumsController>>(
      deps_.module->phoneAlbums(), std::monostate{}, this, [this] { rebuild(); });
  rebuild();
}

AlbumPickerModel::~AlbumPickerModel() = default;

void AlbumPickerModel::setSelected(const QString& albumId, bool selected) {
  if (selected) {
    // Selecting an album twice stops here, which keeps the existing follower and avoids a needless
    // viewChanged(). selected_ and measures_ are changed together so that they hold the same ids.
    if (!selected_.insert(albumId).second) return;
    // Measured while selected; the measure itself stays in its family.
    measures_[albumId] = std::make_unique<Followed<QString, AlbumMeasureController>>(
        deps_.module->albumMeasure(), albumId, this, [this] { rebuild(); });
  } else {
    if (selected_.erase(albumId) == 0) return;
    measures_.erase(albumId);
  }
  rebuild();
}

// The invalidation goes to the module's family under the album id, not to the follower held here,
// so the entry in measures_ stays in place.
void AlbumPickerModel::retry(const QString& albumId) { deps_.module->albumMeasure().invalidate(albumId); }

MeasureLook AlbumPickerModel::lookOf(const QString& albumId) const {
  const auto found = measures_.find(albumId);
  return lookOfController(found == measures_.end() ? nullptr : found->second->get());
}

// Succeeds only if every selected album is both listed and measured. Walking the album list
// instead of selected_ gives the list's order, and the final count catches ids that are no longer
// listed: with three selected and two found, 2 differs from 3 and there is no draft. A single
// missing measure ends it early.
std::optional<BackupDraft> AlbumPickerModel::draft() const {
  const PhoneAlbumsController* albums = albums_->get();
  if (!albums || selected_.empty()) return std::nullopt;
  BackupDraft draft;
  for (const AlbumInfo& album : albums->state().albums) {
    if (!selected_.count(album.id)) continue;
    const MeasureLook look = lookOf(album.id);
    if (!look.measure) return std::nullopt;
    BackupSource source;
    source.kind = BackupSourceKind::album;
    source.sourceId = album.id;
    source.sourceName = album.name;
    source.sourceItemCount = look.measure->itemCount;
    source.sourcePlannedBytes = plannedBytes(*look.measure);
    draft.sources.append(source);
  }
  // A selected album the list no longer holds has no measure to hand on.
  if (draft.sources.size() != static_cast<qsizetype>(selected_.size())) return std::nullopt;
  draft.settings = PhoneBackupSettings{true, true, true};
  return draft;
}

// Builds the draft anew instead of relying on canNext, so a call while some measure is absent does
// nothing.
void AlbumPickerModel::next() {
  const std::optional<BackupDraft> made = draft();
  if (made && deps_.push) deps_.push(QStringLiteral("/backups/new/destination"), backupDraftExtra(*made));
}

void AlbumPickerModel::rebuild() {
  const PhoneAlbumsController* albums = albums_->get();
  QVariantMap view;
  const bool isLoading = !albums || albums->state().isLoading;
  view.insert(QStringLiteral("loading"), isLoading);
  // The order of the test matters: isLoading is true when albums is null, so the state is read
  // only when the controller exists.
  view.insert(QStringLiteral("failed"), !isLoading && !albums->state().errorText.isEmpty());
  QVariantList rows;
  if (albums && !isLoading) {
    for (const AlbumInfo& album : albums->state().albums) {
      const bool selected = selected_.count(album.id) > 0;
      // Unselected albums have no follower, so they get an empty look and show neither a measure
      // nor a failure.
      const MeasureLook look = selected ? lookOf(album.id) : MeasureLook{};
      QVariantMap row{{QStringLiteral("id"), album.id},
                      {QStringLiteral("name"), album.name},
                      {QStringLiteral("selected"), selected},
                      {QStringLiteral("measuring"), selected && !look.measure && !look.failed},
                      {QStringLiteral("failed"), selected && look.failed},
                      {QStringLiteral("hasMeasure"), look.measure.has_value()}};
      // These keys are missing from the row until a measure is there; hasMeasure tells the reader
      // of the view whether to expect them. Sizes go out as double, which holds whole numbers
      // exactly up to 2^53.
      if (look.measure) {
        row.insert(QStringLiteral("itemCount"), static_cast<double>(look.measure->itemCount));
        row.insert(QStringLiteral("totalBytes"), static_cast<double>(plannedBytes(*look.measure)));
        row.insert(QStringLiteral("unknownSizeCount"), static_cast<int>(look.measure->unmeasured));
      }
      rows.append(row);
    }
  }
  view.insert(QStringLiteral("albums"), rows);
  // Uses the same draft() as next(), so the button and the action cannot disagree.
  view.insert(QStringLiteral("canNext"), draft().has_value());
  view_ = std::move(view);
  emit viewChanged();
}

// ---- destination

DestinationScreenModel::DestinationScreenModel(BackupScreenDeps deps, BackupDraft draft, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), draft_(std::move(draft)), settings_(draft_.settings) {
  // By now settings_ has been copied from the stored draft_, not from the moved-from parameter.
  // That relies on draft_ being declared before settings_ in the class.
  drives_ = std::make_unique<Followed<std::monostate, ProviderValue<QList<StorageDrive>>>>(
      deps_.module->phoneBackupDrives(), std::monostate{}, this, [this] { rebuild(); });
  for (const BackupSource& source : draft_.sources) {
    // Folder sources bring their own size, and an album listed twice shares one follower.
    if (source.kind != BackupSourceKind::album || measures_.count(source.sourceId)) continue;
    measures_[source.sourceId] = std::make_unique<Followed<QString, AlbumMeasureController>>(
        deps_.module->albumMeasure(), source.sourceId, this, [this] { rebuild(); });
  }
  rebuild();
}

// Members are destroyed in reverse order of declaration, so scope_, declared last, goes before the
// followers and the state its tasks use.
DestinationScreenModel::~DestinationScreenModel() = default;

// The id of the folder now open, or none at the root of the drive. It forms the second half of
// FoldersKey and is the place where createFolder() puts the new folder.
std::optional<QString> DestinationScreenModel::parent() const {
  if (path_.isEmpty()) return std::nullopt;
  return path_.last().id;
}

// Brings the followers in line with the stage, then rebuilds the view. A follower is replaced only
// if its key changed, so a repeated call keeps the one in use. At most one of folders_ and info_
// is held afterwards, and neither in the drive stage.
void DestinationScreenModel::follow() {
  // The folder stage watches its list, the confirm stage the folder's info.
  if (drive_ && !folderId_) {
    const FoldersKey key{drive_->id, parent()};
    if (!folders_ || folders_->key() != key)
      folders_ = std::make_unique<Followed<FoldersKey, ProviderValue<QList<DestinationFolder>>>>(
          deps_.module->destinationFolders(), key, this, [this] { rebuild(); });
  } else {
    folders_.reset();
  }
  if (folderId_) {
    if (!info_ || info_->key() != *folderId_)
      info_ = std::make_unique<Followed<QString, ProviderValue<DestinationInfo>>>(
          deps_.module->destinationInfo(), *folderId_, this, [this] { rebuild(); });
  } else {
    info_.reset();
  }
  rebuild();
}

void DestinationScreenModel::chooseDrive(const QString& driveId) {
  // A drive can be chosen only in the drive stage; to change it, back() must first return there.
  if (drive_ || starting_) return;
  const ProviderValue<QList<StorageDrive>>* drives = drives_->get();
  if (!drives || !drives->hasValue()) return;
  for (const StorageDrive& drive : *drives->value()) {
    if (drive.id != driveId) continue;
    if (!drive.isAvailable) return;
    // Keeps a copy, so the choice outlives later changes of the drive list. The free space in
    // canStart() and in the view is worked out from this copy.
    drive_ = drive;
    path_.clear();
    follow();
    return;
  }
}

void DestinationScreenModel::openFolder(const QString& folderId) {
  // Works only in the folder stage. The id must also be in the loaded list and writable, the same
  // condition by which rebuild() picks its folder rows.
  if (!drive_ || folderId_ || !folders_) return;
  const ProviderValue<QList<DestinationFolder>>* folders = folders_->get();
  if (!folders || !folders->hasValue()) return;
  for (const DestinationFolder& folder : *folders->value()) {
    if (folder.id == folderId && folder.canWrite) {
      path_.append(folder);
      // The longer path changes parent() and with it the key, so follow() switches to the list of
      // the opened folder. Return at once, since that replaces the list being looped over.
      follow();
      return;
    }
  }
}

void DestinationScreenModel::useFolder() {
  // The root of a drive cannot be the destination: at least one folder has to be open.
  if (!drive_ || folderId_ || path_.isEmpty()) return;
  folderId_ = path_.last().id;
  follow();
}

void DestinationScreenModel::usePrivateArea() {
  if (!drive_ || folderId_) return;
  scope_.start(runPrivateArea(drive_->id));
}

// Takes the drive id by value because the coroutine outlives the call that started it. The user
// may move on during the await: if drive A was asked for and B is chosen by the time the answer
// arrives, the answer is dropped.
QCoro::Task<void> DestinationScreenModel::runPrivateArea(QString driveId) {
  bool ok = true;
  std::optional<QString> folderId;
  try {
    const DestinationInfo area = co_await scope_(deps_.module->phoneBackupActions().ensurePrivateArea(driveId));
    folderId = area.folderId;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  if (!ok) {
    fail(QStringLiteral("Could not open your private area. Try again."));
    co_return;
  }
  // Only while the drive it was asked for is still the one in the folder stage.
  if (!drive_ || drive_->id != driveId || folderId_) co_return;
  folderId_ = folderId;
  follow();
}

void DestinationScreenModel::createFolder(const QString& name) {
  // A name of spaces only becomes empty and is ignored.
  const QString trimmed = name.trimmed();
  if (!drive_ || trimmed.isEmpty()) return;
  scope_.start(runCreateFolder(drive_->id, parent(), trimmed));
}

QCoro::Task<void> DestinationScreenModel::runCreateFolder(QString driveId, std::optional<QString> parent,
                                                          QString name) {
  bool ok = true;
  try {
    // The local shared_ptr keeps the browse object alive until the await has finished.
    std::shared_ptr<DestinationBrowse> browse = deps_.module->destinationBrowse();
    co_await scope_(browse->mkdir(driveId, parent, name));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  if (!ok) {
    fail(QStringLiteral("Could not create the folder. Try again."));
    co_return;
  }
  // The list is read again; the path stays where it is.
  const FoldersKey key{driveId, parent};
  // The key is built from the arguments, not from the current path, so the list that gained the
  // folder is the one invalidated even if the user has opened another meanwhile.
  deps_.module->destinationFolders().invalidate(key);
}

// Undoes the latest choice first. With a drive, the path A, B and B confirmed, the calls drop the
// confirmation, then B, then A, then the drive; the fifth returns false and changes nothing.
bool DestinationScreenModel::back() {
  if (folderId_) {
    folderId_.reset();
    // The acknowledgement belongs to the folder just given up, so the next one has to be
    // acknowledged anew.
    acknowledged_ = false;
  } else if (!path_.isEmpty()) {
    path_.removeLast();
  } else if (drive_) {
    drive_.reset();
  } else {
    return false;
  }
  follow();
  return true;
}

void DestinationScreenModel::setAcknowledged(bool acknowledged) {
  if (acknowledged_ == acknowledged) return;
  acknowledged_ = acknowledged;
  rebuild();
}

void DestinationScreenModel::setWifiOnly(bool on) {
  PhoneBackupSettings next = settings_;
  next.wifiOnly = on;
  settings_ = next;
  rebuild();
}

// The rebuild computes the plan again from the measures already held. Turning videos off for an
// album of 100 photo and 50 video bytes lowers the need from 150 to 100, which may make canStart
// true.
void DestinationScreenModel::setIncludeVideos(bool on) {
  PhoneBackupSettings next = settings_;
  next.includeVideos = on;
  settings_ = next;
  rebuild();
}

void DestinationScreenModel::setIncludeRaw(bool on) {
  PhoneBackupSettings next = settings_;
  next.includeRaw = on;
  settings_ = next;
  rebuild();
}

void DestinationScreenModel::retryMeasure(const QString& albumId) { deps_.module->albumMeasure().invalidate(albumId); }

MeasureLook DestinationScreenModel::lookOf(const QString& albumId) const {
  const auto found = measures_.find(albumId);
  return lookOfController(found == measures_.end() ? nullptr : found->second->get());
}

// Empty outside the confirm stage, where info_ is not held, and while the folder's info has no
// value yet.
std::optional<DestinationInfo> DestinationScreenModel::info() const {
  const ProviderValue<DestinationInfo>* value = info_ ? info_->get() : nullptr;
  if (!value || !value->hasValue()) return std::nullopt;
  return *value->value();
}

// The one gate for both the button and start(). An unknown need blocks it, as does a start already
// under way.
bool DestinationScreenModel::canStart(const DestinationPlan& plan) const {
  const std::optional<DestinationInfo> chosen = info();
  if (!drive_ || !chosen || !chosen->canWrite || !plan.needed || starting_) return false;
  const qint64 free = drive_->totalBytes - drive_->usedBytes;
  // An exact fit is enough: with 1000 total and 600 used, a need of 400 passes and 401 does not.
  if (free < *plan.needed) return false;
  // A folder visible to others needs the acknowledgement; one with an empty visibleTo does not.
  return chosen->visibleTo.isEmpty() || acknowledged_;
}

void DestinationScreenModel::start() {
  const DestinationPlan plan =
      destinationPlan(draft_.sources, settings_, [this](const QString& id) { return lookOf(id); });
  // Past this check drive_ and info() are known to hold values, which the dereferences below
  // depend on.
  if (!canStart(plan)) return;
  BackupDraft draft;
  draft.sources = draft_.sources;
  draft.driveId = drive_->id;
  draft.destinationFolderId = info()->folderId;
  draft.settings = settings_;
  // Set before the task begins, so a second start() fails in canStart() and the view shows the
  // start at once.
  starting_ = true;
  rebuild();
  scope_.start(runStart(std::move(draft)));
}

QCoro::Task<void> DestinationScreenModel::runStart(BackupDraft draft) {
  bool ok = true;
  try {
    co_await scope_(deps_.module->phoneBackupActions().create(std::move(draft)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  if (!ok) {
    // Only a failure clears the flag, which allows another try. After success it stays set while
    // the app goes to the list, so the same draft cannot be started twice from here.
    starting_ = false;
    rebuild();
    fail(QStringLiteral("Could not start the backup. Try again."));
    co_return;
  }
  if (deps_.go) deps_.go(QStringLiteral("/backups"));
}

void DestinationScreenModel::fail(const QString& text) {
  if (!deps_.notices) return;
  // Clearing first leaves the new text as the only notice, so repeated failures do not pile up.
  deps_.notices->clearAll();
  deps_.notices->showText(text);
}

// Composes the whole view from the current state, with keys for all stages present every time.
// Followers that are not held are passed on as null.
void DestinationScreenModel::rebuild() {
  QVariantMap view;
  const QString stage =
      !drive_ ? QStringLiteral("drive") : (folderId_ ? QStringLiteral("confirm") : QStringLiteral("folder"));
  view.insert(QStringLiteral("stage"), stage);

  const ProviderValue<QList<StorageDrive>>* drives = drives_->get();
  view.insert(QStringLiteral("drivesLoading"), valueLoading(drives));
  view.insert(QStringLiteral("drivesFailed"), valueFailed(drives));
  QVariantList driveRows;
  if (drives && drives->hasValue()) {
    for (const StorageDrive& drive : *drives->value()) {
      driveRows.append(QVariantMap{
          {QStringLiteral("id"), drive.id},
          {QStringLiteral("name"), drive.name},
          {QStringLiteral("fraction"), usedFraction(drive)},
          {QStringLiteral("usage"),
           formatBytes(drive.usedBytes) + QStringLiteral(" of ") + formatBytes(drive.totalBytes)},
          {QStringLiteral("note"), drive.isAvailable
                                       ? formatBytes(drive.totalBytes - drive.usedBytes) + QStringLiteral(" free")
                                       : QStringLiteral("Not connected")},
          {QStringLiteral("available"), drive.isAvailable}});
    }
  }
  view.insert(QStringLiteral("drives"), driveRows);

  view.insert(QStringLiteral("atRoot"), path_.isEmpty());
  view.insert(QStringLiteral("driveName"), drive_ ? drive_->name : QString());
  QStringList pathNames;
  for (const DestinationFolder& folder : path_) pathNames.append(folder.name);
  view.insert(QStringLiteral("pathNames"), pathNames);
  const ProviderValue<QList<DestinationFolder>>* folders = folders_ ? folders_->get() : nullptr;
  view.insert(QStringLiteral("foldersLoading"), valueLoading(folders));
  view.insert(QStringLiteral("foldersFailed"), valueFailed(folders));
  QVariantList folderRows;
  if (folders && folders->hasValue()) {
    for (const DestinationFolder& folder : *folders->value())
      if (folder.canWrite)
        folderRows.append(QVariantMap{{QStringLiteral("id"), folder.id}, {QStringLiteral("name"), folder.name}});
  }
  view.insert(QStringLiteral("folders"), folderRows);

  const ProviderValue<DestinationInfo>* infoValue = info_ ? info_->get() : nullptr;
  view.insert(QStringLiteral("infoLoading"), valueLoading(infoValue));
  view.insert(QStringLiteral("infoFailed"), valueFailed(infoValue));
  const std::optional<DestinationInfo> chosen = info();
  view.insert(QStringLiteral("hasInfo"), chosen.has_value());
  view.insert(QStringLiteral("path"), chosen ? chosen->path : QString());
  view.insert(QStringLiteral("canWrite"), chosen && chosen->canWrite);
  view.insert(QStringLiteral("visibleTo"), chosen ? chosen->visibleTo : QStringList());
  view.insert(QStringLiteral("shared"), chosen && !chosen->visibleTo.isEmpty());
  view.insert(QStringLiteral("acknowledged"), acknowledged_);

  const DestinationPlan plan =
      destinationPlan(draft_.sources, settings_, [this](const QString& id) { return lookOf(id); });
  QVariantList failedRows;
  for (const BackupSource& source : plan.failedSources)
    failedRows.append(
        QVariantMap{{QStringLiteral("id"), source.sourceId}, {QStringLiteral("name"), source.sourceName}});
  view.insert(QStringLiteral("failedSources"), failedRows);
  const qint64 free = drive_ ? drive_->totalBytes - drive_->usedBytes : 0;
  // A failed measure wins over the other two cases, since the sum is then unknown and would
  // otherwise look as if it were still being measured.
  view.insert(QStringLiteral("spaceLine"), !plan.failedSources.isEmpty() ? QStringLiteral("none")
                                           : plan.needed                 ? QStringLiteral("summary")
                                                                         : QStringLiteral("measuring"));
  // An unknown need is sent as 0; spaceLine is what tells it from a real 0.
  view.insert(QStringLiteral("neededBytes"), static_cast<double>(plan.needed.value_or(0)));
  view.insert(QStringLiteral("freeBytes"), static_cast<double>(free));
  view.insert(QStringLiteral("unknownSizeCount"), static_cast<int>(plan.unknownSizeCount));
  view.insert(QStringLiteral("shortfall"), plan.needed && free < *plan.needed);

  bool hasAlbum = false;
  for (const BackupSource& source : draft_.sources) hasAlbum = hasAlbum || source.kind == BackupSourceKind::album;
  view.insert(QStringLiteral("hasAlbum"), hasAlbum);
  view.insert(QStringLiteral("wifiOnly"), settings_.wifiOnly);
  view.insert(QStringLiteral("includeVideos"), settings_.includeVideos);
  view.insert(QStringLiteral("includeRaw"), settings_.includeRaw);
  view.insert(QStringLiteral("starting"), starting_);
  view.insert(QStringLiteral("canStart"), canStart(plan));
  view_ = std::move(view);
  emit viewChanged();
}

}  // namespace lk
