/*
 * Turns menu rows, clicks and drops into calls on the FilesController and on the optional
 * callbacks in Deps. Synchronous methods look the entry up by id at the moment of the call, while
 * longer flows run as coroutines in scope_. Deleting removes the entries at once and shows a
 * notice, whose action starts undo with the removed entries. The count of screens showing decides
 * whether a flow that needs a dialog may go on after a wait.
 */
#include "features/files/files_entry_actions.h"

#include <QAccessible>
#include <QFileInfo>
#include <QHash>

#include "core/utils/shell/notice_queue.h"
#include "features/files/files_controller.h"
#include "features/files/uploads/file_upload_jobs.h"

namespace lk {

FilesEntryActions::FilesEntryActions(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

FilesEntryActions::~FilesEntryActions() = default;

void FilesEntryActions::screenShown() {
  ++screens_;
  emit screensChanged();
}

// An extra call at zero is ignored and emits nothing, so the count cannot go negative and hide a
// screen shown later.
void FilesEntryActions::screenGone() {
  if (screens_ == 0) return;
  --screens_;
  emit screensChanged();
}

void FilesEntryActions::setOffline(bool offline) {
  if (offline_ == offline) return;
  offline_ = offline;
  emit offlineChanged();
}

// Gives a pointer to an entry the controller holds, or null for an unknown id. Callers that go on
// to change the controller copy the entry first.
const FileEntry* FilesEntryActions::find(const QString& id) const { return deps_.files->entryById(id); }

FilesMenuContext FilesEntryActions::menuContext() const {
  const FilesState& state = deps_.files->state();
  return {.folder = state.folderCapabilities,
          .role = deps_.role ? deps_.role() : QString(),
          .otherNas = state.browseNasId.has_value()};
}

QVariantList FilesEntryActions::entryMenu(const QString& id) const {
  const FileEntry* entry = find(id);
  return entry ? menuItemsToVariant(entryMenuItems(*entry, menuContext())) : QVariantList();
}

QVariantList FilesEntryActions::contextMenu(const QString& id) const {
  const FileEntry* entry = find(id);
  return entry ? menuItemsToVariant(contextMenuItems(*entry, menuContext())) : QVariantList();
}

QVariantList FilesEntryActions::optionsMenu() const {
  const FilesState& state = deps_.files->state();
  return menuItemsToVariant(optionsMenuItems(state.viewMode, state.showHidden, state.sortField, state.sortAscending));
}

void FilesEntryActions::chooseOption(const QString& value) {
  if (value == QLatin1String("view")) {
    deps_.files->toggleViewMode();
  } else if (value == QLatin1String("hidden")) {
    // A value that is neither a toggle nor a known sort field gives a negative field and is
    // ignored.
    deps_.files->toggleShowHidden();
  } else if (const int field = sortFieldOfValue(value); field >= 0) {
    deps_.files->setSort(static_cast<FileSortField>(field));
  }
}

bool FilesEntryActions::choose(const QString& value, const QString& id) {
  const FileEntry* found = find(id);
  // An entry that has gone counts as handled, so the screen does not try to show a row of its own
  // for it.
  if (!found) return true;
  // A copy, because the calls below can change the controller's entries and leave the found
  // pointer dangling.
  const FileEntry entry = *found;
  if (value == QLatin1String("open")) {
    openEntry(id);
  } else if (value == QLatin1String("open-with")) {
    if (deps_.openWith) deps_.openWith(entry);
  } else if (value == QLatin1String("download")) {
    if (deps_.saveToDevice) deps_.saveToDevice(entry, deps_.files->state().browseNasId);
  } else if (value == QLatin1String("copy")) {
    deps_.files->copyToClipboard({id});
  } else if (value == QLatin1String("cut")) {
    deps_.files->cutToClipboard({id});
  } else if (value == QLatin1String("delete")) {
    deleteWithUndo({id});
  } else if (value == QLatin1String("versions")) {
    deps_.files->selectOnly(id);
  } else if (value == QLatin1String("share-link") || value == QLatin1String("share")) {
    if (deps_.shareDialog) deps_.shareDialog(entry.id, entry.name, entry.isFolder());
  } else if (value == QLatin1String("share-user")) {
    if (deps_.shareWithUserDialog) deps_.shareWithUserDialog(entry.id, entry.name);
  } else if (value == QLatin1String("use-as-logo")) {
    scope_.start(useAsLogo(entry, deps_.notices ? deps_.notices() : nullptr));
  } else {
    return false;
  }
  return true;
}

void FilesEntryActions::openEntry(const QString& id) {
  const FileEntry* found = find(id);
  if (!found) return;
  const FileEntry entry = *found;
  // Without the callback the session counts as unlocked, so the action is chosen as for an open
  // session.
  const bool locked = deps_.encryptionLocked && deps_.encryptionLocked();
  switch (openActionFor(entry, deps_.files->state().browseNasId.has_value(), locked)) {
    case FileOpenAction::saveToDevice:
      if (deps_.saveToDevice) deps_.saveToDevice(entry, deps_.files->state().browseNasId);
      return;
    case FileOpenAction::unlockThenOpenFolder:
      scope_.start(unlockAndOpen(id));
      return;
    case FileOpenAction::openFolder:
      deps_.files->openFolderById(id);
      return;
    case FileOpenAction::openFile:
      if (deps_.openFile) deps_.openFile(entry, std::nullopt);
      return;
  }
}

// Waits for the dialog, then for the set-up page if the user chose it, and stops after either wait
// when no screen is left. The answer of the set-up page is not used: the lock state, asked again
// afterwards, decides whether the folder opens. The id is taken by value so that it lives in the
// coroutine across the waits.
QCoro::Task<void> FilesEntryActions::unlockAndOpen(QString folderId) {
  if (!deps_.showUnlockDialog) co_return;
  const bool setUp = co_await scope_(deps_.showUnlockDialog());
  if (screens_ == 0) co_return;
  if (setUp && deps_.pushSetup) {
    co_await scope_(deps_.pushSetup());
    if (screens_ == 0) co_return;
  }
  if (deps_.encryptionLocked && deps_.encryptionLocked()) co_return;
  co_await scope_(deps_.files->openFolder(std::move(folderId)));
}

QVariantList FilesEntryActions::properties(const QString& id) const {
  const FileEntry* entry = find(id);
  return entry ? propertiesRows(*entry, deps_.files->pathOf(id)) : QVariantList();
}

QString FilesEntryActions::offlineState(const QString& id) const {
  const FileEntry* entry = find(id);
  // Folders, unknown ids and a missing callback all give an empty string, the same as a file that
  // is not pinned.
  if (!entry || entry->isFolder() || !deps_.offlineState) return {};
  return deps_.offlineState(*entry);
}

bool FilesEntryActions::downloaded(const QString& id) const {
  const FileEntry* entry = find(id);
  return entry && !entry->isFolder() && deps_.downloaded && deps_.downloaded(*entry);
}

void FilesEntryActions::deleteWithUndo(const QStringList& ids) { deleteNow(ids); }

QList<FileEntry> FilesEntryActions::deleteNow(const QStringList& ids) {
  FilesController& files = *deps_.files;
  // The paths before the entries leave the state.
  QHash<QString, QString> paths;
  for (const QString& id : ids) paths.insert(id, files.pathOf(id));
  // The result, not ids, drives everything below: if the controller removed nothing, no trash row
  // is added and no notice appears.
  const QList<FileEntry> removed = files.deleteEntries(ids);
  if (removed.isEmpty()) return removed;
  if (deps_.moveToTrash)
    for (const FileEntry& entry : topEntriesOf(removed)) deps_.moveToTrash(entry, paths.value(entry.id));

  NoticeQueue* notices = deps_.notices ? deps_.notices() : nullptr;
  if (!notices) return removed;
  QSet<QString> removedIds;
  for (const FileEntry& entry : removed) removedIds.insert(entry.id);
  const bool assisted = deps_.accessibilityActive ? deps_.accessibilityActive() : QAccessible::isActive();
  // The notice queue keeps the two callbacks below and may run them after this object is gone, so
  // each tests life before it touches a member.
  TaskScope::Life life = scope_.life();
  NoticeQueue::Notice notice;
  notice.message = deleteNoticeText(removed);
  notice.actionLabel = QString::fromUtf8(files_menu_texts::kUndo);
  notice.durationMs = assisted ? 0 : NoticeQueue::kDefaultDurationMs;
  notice.onAction = [this, life, removed, notices] {
    if (life) scope_.start(undo(removed, notices));
  };
  notice.onClosed = [this, life, removedIds] {
    if (life) deps_.files->forgetRejectedDeletes(removedIds);
  };
  // Cleared before the new notice is shown; the other way round would drop the new one as well.
  notices->clearAll();
  notices->show(std::move(notice));
  return removed;
}

void FilesEntryActions::showUndoFailed(NoticeQueue* notices) {
  if (notices) notices->showText(QString::fromUtf8(files_menu_texts::kUndoFailed));
}

// Undo works in two stages. It waits for the pending deletes, then cancels what is still queued;
// the ids that come back as kept need no restore, only their local trash rows dropped. The rest is
// restored by the NAS. For example, with A, B and C removed and A kept, A loses its trash row
// while B and C go on to the restore.
QCoro::Task<void> FilesEntryActions::undo(QList<FileEntry> removed, NoticeQueue* notices) {
  FilesController& files = *deps_.files;
  co_await scope_(files.pendingDeletes());
  const QSet<QString> kept = co_await scope_(files.cancelQueuedDelete(removed));
  if (deps_.discardLocalTrash) deps_.discardLocalTrash(kept);
  QList<FileEntry> rest;
  for (const FileEntry& entry : removed)
    if (!kept.contains(entry.id)) rest << entry;
  // When every delete was cancelled in the queue, undo ends here without an unlock, a restore or a
  // refresh.
  if (rest.isEmpty()) co_return;
  const bool anyEncrypted = std::any_of(rest.cbegin(), rest.cend(), [](const FileEntry& e) { return e.encrypted(); });
  if (anyEncrypted) {
    // Stays false when no screen is showing or no callback is set. One encrypted entry in the rest
    // is enough to stop the whole restore, including the entries that are not encrypted.
    bool unlocked = false;
    if (screens_ > 0 && deps_.ensureUnlocked) {
      const bool answer = co_await scope_(deps_.ensureUnlocked());
      // The guard answers false once the calling screen went meanwhile.
      unlocked = answer && screens_ > 0;
    }
    if (!unlocked) {
      showUndoFailed(notices);
      co_return;
    }
  }
  QStringList top;
  for (const FileEntry& entry : topEntriesOf(rest)) top << entry.id;
  bool ok = false;
  if (deps_.restoreDeleted) {
    const bool restored = co_await scope_(deps_.restoreDeleted(top));
    ok = restored;
  }
  // The folder is refreshed whether or not the restore succeeded, since some entries may have come
  // back even when the answer is false. The failure text follows the refresh.
  co_await scope_(files.refreshFolder());
  if (!ok) showUndoFailed(notices);
}

QCoro::Task<void> FilesEntryActions::useAsLogo(FileEntry entry, NoticeQueue* notices) {
  // Starts as a failure so that a missing service still tells the user something. An empty answer
  // from the service replaces it and means success.
  std::optional<QString> failure = QString::fromUtf8(files_menu_texts::kLogoFailed);
  if (deps_.useAsStudioLogo) {
    std::optional<QString> answer = co_await scope_(deps_.useAsStudioLogo(entry.id, entry.name));
    failure = std::move(answer);
  }
  if (notices) notices->showText(failure ? *failure : QString::fromUtf8(files_menu_texts::kLogoUpdated));
}

bool FilesEntryActions::dropUrls(const QList<QUrl>& urls) {
  // Every item is checked before any upload starts.
  QList<PickedUpload> files;
  // Nothing is started inside this loop, so a drop of two files and one folder uploads none of
  // them.
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) return false;
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile()) return false;  // a folder, or gone
    std::optional<PickedUpload> picked = FileUploadJobs::pickedFromFile(info.absoluteFilePath());
    if (!picked) return false;
    files << std::move(*picked);
  }
  if (files.isEmpty()) return false;
  // The upload runs on in the scope; true says only that it was started, not that it succeeded.
  scope_.start(deps_.files->uploadFiles(std::move(files)));
  return true;
}

}  // namespace lk
