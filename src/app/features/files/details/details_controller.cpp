/*
 * Feeds a details panel with one entry's texts, versions and share names, and carries out its
 * actions through the functions in Deps. The constructor starts the loads as coroutines in scope_;
 * each one stores its result and then emits its change signal, and a failed load ends as an empty
 * list. Restoring runs in the same scope and ends in a new load of the versions.
 */
#include "features/files/details/details_controller.h"

#include <QVariantMap>

#include <exception>
#include <utility>

#include "core/files/file_format.h"
#include "features/files/files_repository.h"
#include "features/files/save/save_to_device.h"

namespace lk {

namespace {
const QString kDot = QStringLiteral(" \u00b7 ");
}

DetailsController::DetailsController(FileEntry entry, Deps deps, QObject* parent)
    : QObject(parent), entry_(std::move(entry)), deps_(std::move(deps)) {
  // This and the role are read once and exposed as CONSTANT properties, so a later change needs a
  // new controller.
  allowsSharing_ = !deps_.folderAllowsSharing || deps_.folderAllowsSharing();
  if (deps_.currentRole) role_ = deps_.currentRole();
  scope_.start(loadVersions());
  if (deps_.sharesLoader) scope_.start(loadShares());
}

QString DetailsController::sizeText() const { return formatBytes(entry_.sizeBytes); }

QString DetailsController::typeText() const {
  return entry_.mimeType && !entry_.mimeType->isEmpty() ? *entry_.mimeType : QStringLiteral("unknown");
}

// The date as the NAS sent it: no time-zone conversion.
QString DetailsController::modifiedText() const { return entry_.updatedDate(); }

QString DetailsController::versionLine(const FileVersion& version) {
  return u'v' + QString::number(version.versionNumber) + kDot + formatBytes(version.sizeBytes) + kDot +
         version.createdAt.date().toString(QStringLiteral("yyyy-MM-dd"));
}

QVariantList DetailsController::versionsForQml() const {
  QVariantList out;
  for (const FileVersion& v : versions_)
    out.append(QVariantMap{{QStringLiteral("number"), v.versionNumber}, {QStringLiteral("line"), versionLine(v)}});
  return out;
}

QCoro::Task<void> DetailsController::loadVersions() {
  // Numbers this load so that an older one which finishes late can tell it has been overtaken.
  const int run = ++run_;
  ++loads_;
  // loading_ starts out true, so the first load emits nothing here; a reload does.
  if (!loading_) {
    loading_ = true;
    emit versionsChanged();
  }
  QList<FileVersion> versions;
  try {
    QList<FileVersion> got = co_await scope_(deps_.repository->listVersions(entry_.id));
    versions = std::move(got);
  } catch (const std::exception&) {
    // Shown as "No previous versions".
  }
  // With loads 1 and 2 under way run_ is 2, so load 1 leaves the list and the loading flag to load
  // 2.
  if (run != run_) co_return;
  versions_ = std::move(versions);
  loading_ = false;
  emit versionsChanged();
}

void DetailsController::restore(qint64 versionNumber) { scope_.start(restoreThenReload(versionNumber)); }

QCoro::Task<void> DetailsController::restoreThenReload(qint64 versionNumber) {
  // There is no catch here: a failed restore ends the coroutine before the folder refresh and the
  // reload.
  co_await scope_(deps_.repository->restoreVersion(entry_.id, versionNumber));
  if (deps_.refreshFolder) co_await scope_(deps_.refreshFolder());
  co_await loadVersions();
}

void DetailsController::download() {
  // A folder has no content to save, and without a saver the call does nothing.
  if (!deps_.saver || entry_.isFolder()) return;
  // The NAS being browsed: another NAS's file is not asked of the active one.
  const std::optional<QString> nasId = deps_.browseNasId ? deps_.browseNasId() : std::nullopt;
  scope_.start(deps_.saver->saveEntryToDevice(scope_.life(), entry_, nasId));
}

void DetailsController::open() {
  const std::optional<QString> nasId = deps_.browseNasId ? deps_.browseNasId() : std::nullopt;
  if (entry_.isFolder()) {
    if (deps_.openFolder) scope_.start(deps_.openFolder(entry_.id));
  } else if (deps_.openFile) {
    deps_.openFile(entry_, nasId);
  }
}

void DetailsController::share() {
  if (deps_.share) deps_.share(entry_);
}

// Needs no run number like loadVersions(), because the constructor is its one caller.
QCoro::Task<void> DetailsController::loadShares() {
  sharesLoading_ = true;
  emit sharesChanged();
  QStringList names;
  try {
    QStringList got = co_await scope_(deps_.sharesLoader(entry_.id));
    names = std::move(got);
  } catch (const std::exception&) {
    // Shown as "Not shared".
  }
  shares_ = std::move(names);
  sharesLoading_ = false;
  emit sharesChanged();
}

}  // namespace lk
