/*
 * Drives the sheet that saves a shared album to the NAS. Two independent loads start it off, the
 * link's preview and the list of drives; the user may then unlock the album, walk to a folder and
 * save. The methods change the members and emit changed(), and view() builds the whole picture
 * anew from those members. Unlock and save exclude each other through busy_, while folder listings
 * are numbered by foldersRun_ so that a late answer cannot disturb a newer one. The requests are
 * awaited through scope_.
 */
#include "features/sharing/imports/album_import_sheet.h"

#include <QVariantList>

#include "core/bugreport/programming_error.h"
#include "features/sharing/album_import_repository.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("album-import-sheet");

}  // namespace

AlbumImportSheetModel::AlbumImportSheetModel(QString link, AlbumImportSheetDeps deps, QObject* parent)
    : QObject(parent), link_(std::move(link)), deps_(std::move(deps)) {}

AlbumImportSheetModel::~AlbumImportSheetModel() = default;

void AlbumImportSheetModel::start() {
  // Both loads run side by side: a failed drive list leaves the preview usable, and the other way
  // round.
  scope_.start(loadPreview());
  scope_.start(loadDrives());
}

QCoro::Task<void> AlbumImportSheetModel::loadPreview() {
  try {
    auto asking = deps_.repository->preview(link_, std::nullopt);
    AlbumLinkPreview preview = co_await scope_(std::move(asking));
    preview_ = std::move(preview);
  } catch (...) {
    // Programming errors are passed on; what remains becomes text for the user. view() looks at
    // loadError_ before anything else, so the error face wins.
    rethrowIfProgrammingError(kComponent);
    loadError_ = albumImportErrorCopy(std::current_exception());
  }
  emit changed();
}

void AlbumImportSheetModel::setPassword(const QString& password) {
  if (password == password_) return;
  password_ = password;
  emit changed();
}

void AlbumImportSheetModel::unlock() {
  if (busy_ || password_.isEmpty() || !preview_) return;
  // The password is handed over as a copy, so typing on while the request runs does not change
  // what is being asked.
  scope_.start(runUnlock(password_));
}

QCoro::Task<void> AlbumImportSheetModel::runUnlock(QString password) {
  // Set before the first co_await, so a second unlock or a save is turned away while this one is
  // under way.
  busy_ = true;
  error_.reset();
  emit changed();
  try {
    auto asking = deps_.repository->preview(link_, std::optional<QString>(password));
    AlbumLinkPreview answer = co_await scope_(std::move(asking));
    busy_ = false;
    // An answer without a name leaves the album locked (title and Unlock stay).
    unlockedName_ = answer.albumName;
    // Only an answer that forbids downloading replaces the preview, which switches the face to
    // "noDownload". Otherwise the first preview stays, and with it requiresPassword, which save()
    // needs to know that the password must be sent. The name was copied above because this line
    // moves the answer away.
    if (!answer.canDownload) preview_ = std::move(answer);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    busy_ = false;
    error_ = albumImportErrorCopy(std::current_exception());
  }
  emit changed();
}

void AlbumImportSheetModel::save() {
  // An unlock is not required: a typed password is enough, and the server judges it when the
  // import is created.
  if (busy_ || !destination_ || !preview_ || (requiresPassword() && password_.isEmpty())) return;
  const std::optional<QString> password = requiresPassword() ? std::optional<QString>(password_) : std::nullopt;
  scope_.start(runSave(*destination_, password));
}

QCoro::Task<void> AlbumImportSheetModel::runSave(QString destination, std::optional<QString> password) {
  busy_ = true;
  error_.reset();
  emit changed();
  try {
    auto creating = deps_.repository->create(std::move(destination), link_, std::move(password));
    co_await scope_(std::move(creating));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    busy_ = false;
    error_ = albumImportErrorCopy(std::current_exception());
    emit changed();
    co_return;
  }
  // busy_ stays true after a success, so the same sheet cannot create a second import. saved()
  // comes last because its receiver may close the sheet, and nothing here touches a member after
  // it.
  if (deps_.importsChanged) deps_.importsChanged();
  emit saved();
}

// ---- the destination picker

QCoro::Task<void> AlbumImportSheetModel::loadDrives() {
  drivesLoading_ = true;
  drivesFailed_ = false;
  emit changed();
  try {
    auto reading = deps_.drives();
    QList<StorageDrive> drives = co_await scope_(std::move(reading));
    drives_ = std::move(drives);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    drivesFailed_ = true;
  }
  drivesLoading_ = false;
  emit changed();
}

void AlbumImportSheetModel::chooseDrive(const QString& driveId) {
  for (const StorageDrive& drive : drives_) {
    if (drive.id != driveId) continue;
    // "Not connected" cannot be chosen.
    if (!drive.isAvailable) return;
    // Drive and path are set before the load starts, since view() finds the listing to show by
    // these two. An id that is not in the list changes nothing.
    drive_ = drive;
    path_.clear();
    scope_.start(loadFolders({drive.id, std::nullopt}));
    return;
  }
}

// No parent stands for the drive's top level, so the cache key of drive "d1" itself is {"d1",
// none}.
std::optional<QString> AlbumImportSheetModel::parentId() const {
  if (path_.isEmpty()) return std::nullopt;
  return path_.last().id;
}

void AlbumImportSheetModel::openFolder(const QString& folderId) {
  if (!drive_) return;
  const FoldersKey key{drive_->id, parentId()};
  // The folder is looked up in the stored listing of the level now open. An id from another level,
  // a folder without write access or a listing that has not arrived yet leaves the path as it is.
  const auto found = folderCache_.find(key);
  if (found == folderCache_.end()) return;
  for (const DestinationFolder& folder : found->second) {
    if (folder.id != folderId || !folder.canWrite) continue;
    path_.append(folder);
    scope_.start(loadFolders({drive_->id, folder.id}));
    return;
  }
}

void AlbumImportSheetModel::back() {
  if (!drive_) return;
  if (path_.isEmpty()) {
    drive_.reset();
    // Makes a listing still under way outdated. It will then not touch the flags, which is why
    // they are reset here.
    ++foldersRun_;
    foldersLoading_ = false;
    foldersFailed_ = false;
    emit changed();
    return;
  }
  path_.removeLast();
  scope_.start(loadFolders({drive_->id, parentId()}));
}

QCoro::Task<void> AlbumImportSheetModel::loadFolders(FoldersKey key) {
  // Each call takes a new number. If run 1 is waiting when back() starts run 2, run 1 finds 1 != 2
  // on its return and leaves the loading and failed flags to run 2.
  const int run = ++foldersRun_;
  foldersFailed_ = false;
  if (folderCache_.count(key)) {
    // A stored level needs no request, but an older run may have left the flag set and will no
    // longer clear it.
    foldersLoading_ = false;
    emit changed();
    co_return;
  }
  foldersLoading_ = true;
  emit changed();
  try {
    auto listing = deps_.folders(key.first, key.second);
    QList<DestinationFolder> folders = co_await scope_(std::move(listing));
    // Stored before the run is compared: the answer is right for its key even if the user has
    // moved on, and saves a request later.
    folderCache_[key] = std::move(folders);
    if (run != foldersRun_) co_return;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    if (run != foldersRun_) co_return;
    foldersFailed_ = true;
  }
  foldersLoading_ = false;
  emit changed();
}

void AlbumImportSheetModel::useFolder() {
  // The top of a drive is not accepted as a destination; at least one folder must be open.
  if (!drive_ || path_.isEmpty()) return;
  chosen_ = true;
  destination_ = path_.last().id;
  emit changed();
}

void AlbumImportSheetModel::change() {
  // Drive and path are kept, so the picker comes back at the folder where it was left.
  chosen_ = false;
  destination_.reset();
  emit changed();
}

QString AlbumImportSheetModel::pathText() const {
  QStringList parts;
  if (drive_) parts.append(drive_->name);
  for (const DestinationFolder& folder : path_) parts.append(folder.name);
  return parts.join(QStringLiteral(" / "));
}

QVariantMap AlbumImportSheetModel::view() const {
  QVariantMap v;
  QString face = QStringLiteral("form");
  if (loadError_)
    face = QStringLiteral("error");
  else if (!preview_)
    face = QStringLiteral("loading");
  else if (!preview_->canDownload)
    face = QStringLiteral("noDownload");
  v[QStringLiteral("face")] = face;
  v[QStringLiteral("loadError")] = loadError_.value_or(QString());
  v[QStringLiteral("noDownloadText")] =
      albumImportErrorCopy(AlbumImportException(QStringLiteral("PERMISSION_NO_DOWNLOAD")));
  const bool needsPassword = requiresPassword();
  const bool unlocked = unlockedName_.has_value();
  QString title;
  // A locked album shows the fixed title even if the preview carries a name. Without a name in the
  // preview, the one learned by unlocking is used.
  if (needsPassword && !unlocked)
    title = QStringLiteral("Password-protected album");
  else if (preview_ && preview_->albumName)
    title = *preview_->albumName;
  else
    title = unlockedName_.value_or(QString());
  v[QStringLiteral("title")] = title;
  v[QStringLiteral("host")] = preview_ ? preview_->sourceHost : QString();
  v[QStringLiteral("requiresPassword")] = needsPassword;
  v[QStringLiteral("showUnlock")] = needsPassword && !unlocked;
  v[QStringLiteral("unlockEnabled")] = !password_.isEmpty() && !busy_;
  const std::optional<QString> nas = deps_.activeNasName ? deps_.activeNasName() : std::nullopt;
  v[QStringLiteral("nasName")] = nas.value_or(QString());
  v[QStringLiteral("error")] = error_.value_or(QString());
  v[QStringLiteral("busy")] = busy_;
  v[QStringLiteral("saveEnabled")] = !busy_ && destination_.has_value() && (!needsPassword || !password_.isEmpty());

  QVariantMap picker;
  picker[QStringLiteral("chosen")] = chosen_;
  picker[QStringLiteral("stage")] = drive_ ? QStringLiteral("folders") : QStringLiteral("drives");
  picker[QStringLiteral("pathText")] = pathText();
  picker[QStringLiteral("drivesLoading")] = drivesLoading_;
  picker[QStringLiteral("drivesFailed")] = drivesFailed_;
  QVariantList drives;
  for (const StorageDrive& drive : drives_)
    drives.append(QVariantMap{{QStringLiteral("id"), drive.id},
                              {QStringLiteral("name"), drive.name},
                              {QStringLiteral("available"), drive.isAvailable}});
  picker[QStringLiteral("drives")] = drives;
  picker[QStringLiteral("foldersLoading")] = foldersLoading_;
  picker[QStringLiteral("foldersFailed")] = foldersFailed_;
  QVariantList folders;
  // While a listing loads or after it failed the list stays empty. The lookup uses find() because
  // operator[] would insert a missing key and cannot be used in a const method.
  if (drive_ && !foldersLoading_ && !foldersFailed_) {
    const auto found = folderCache_.find(FoldersKey{drive_->id, parentId()});
    if (found != folderCache_.end())
      for (const DestinationFolder& folder : found->second)
        if (folder.canWrite)
          folders.append(QVariantMap{{QStringLiteral("id"), folder.id}, {QStringLiteral("name"), folder.name}});
  }
  picker[QStringLiteral("folders")] = folders;
  picker[QStringLiteral("canUse")] = !path_.isEmpty();
  v[QStringLiteral("picker")] = picker;
  return v;
}

}  // namespace lk
