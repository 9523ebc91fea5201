// The file browser's changes: selection, clipboard, paste, rename, new folders,
// deletes with their undo, and the notices of changes the NAS refused.
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/http/recoverable_error.h"
#include "features/files/files_controller.h"
#include "features/files/files_encryption.h"
#include "features/files/files_repository.h"

namespace lk {
namespace {

// The static is built on the first call, so the handlers that pass it to rethrowIfProgrammingError
// do not depend on the initialisation order of other files.
const QString& component() {
  static const QString name = QStringLiteral("files");
  return name;
}

// Payloads are written and read back under these same keys: sendChange takes ids and label out
// again to queue a delete, and labelIn takes the label for a notice.
const QString kIds = QStringLiteral("ids");
const QString kDestId = QStringLiteral("destId");
const QString kLabel = QStringLiteral("label");

QString verbOf(MutationType type) {
  switch (type) {
    case MutationType::delete_:
      return QStringLiteral("deleted");
    case MutationType::rename:
      return QStringLiteral("renamed");
    case MutationType::mkdir:
      return QStringLiteral("created");
    case MutationType::move:
      return QStringLiteral("moved");
    case MutationType::copy:
      return QStringLiteral("copied");
  }
  // Reached only for a value outside the cases above. With no default label in the switch, a
  // compiler can still warn when a new MutationType has no verb.
  return QStringLiteral("changed");
}

QString labelIn(const QVariantMap& payload) {
  const QVariant label = payload.value(kLabel);
  // A payload without a text label still gives a readable notice, such as "A change was not
  // moved."
  if (label.typeId() != QMetaType::QString) return QStringLiteral("A change");
  return label.toString();
}

// The notice of one change refused on replay.
QString offlineNoticeFor(const RejectedMutation& change) {
  return QStringLiteral("Couldn't finish a change made offline — ") + labelIn(change.payload) +
         QStringLiteral(" was not ") + verbOf(change.type) + QStringLiteral(".");
}

// Nothing was made offline when an online request is refused.
QString onlineNoticeFor(MutationType type, const QVariantMap& payload) {
  // Renaming a.txt and being refused gives "Couldn't finish a change — a.txt was not renamed."
  return QStringLiteral("Couldn't finish a change — ") + labelIn(payload) + QStringLiteral(" was not ") + verbOf(type) +
         QStringLiteral(".");
}

// As the replay sorts a failure: a reload or surface answer of the NAS is final;
// anything else (transient, or not the NAS's answer) waits in the queue.
bool finalRefusal(const std::exception_ptr& failure) {
  // An exception_ptr shows its type only by being thrown again. The failure must not be null, as
  // rethrowing a null one is undefined; sendChange checks that first.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    const ErrorBehavior b = e.behavior();
    return b == ErrorBehavior::reload || b == ErrorBehavior::surface;
  } catch (...) {
    return false;
  }
}

QString quoted(const QString& name) { return QStringLiteral("\"") + name + QStringLiteral("\""); }

// The co_return after the throw is never reached, but it makes this a coroutine. The error is
// therefore kept in the task and comes out in sendChange's try, instead of leaving paste or rename
// at the call. As it is no ApiException, finalRefusal lets the change wait in the queue.
QCoro::Task<void> noRepository() {
  throw RecoverableError(std::string("no files repository"));
  co_return;
}

}  // namespace

// --- selection and clipboard -------------------------------------------------------

void FilesController::selectOnly(const QString& id) {
  setState(state_.copyWith({.selection = QSet<QString>{id}, .selectionMode = true}));
}

void FilesController::enterSelectionMode(const QString& id) { selectOnly(id); }

void FilesController::toggleSelected(const QString& id) {
  QSet<QString> selection = state_.selection;
  // remove gives true when the id was selected, so one lookup decides between taking it out and
  // putting it in.
  if (!selection.remove(id)) selection.insert(id);
  // Read before the set is moved into the new state below. Unselecting the last entry thereby ends
  // selection mode too.
  const bool any = !selection.isEmpty();
  setState(state_.copyWith({.selection = std::move(selection), .selectionMode = any}));
}

void FilesController::clearSelection() {
  setState(state_.copyWith({.selection = QSet<QString>(), .selectionMode = false}));
}

void FilesController::copyToClipboard(const QStringList& ids) { setClipboard(ids, false); }

void FilesController::cutToClipboard(const QStringList& ids) {
  // Without write rights the call changes nothing, and an earlier clipboard stays as it was.
  if (state_.canWrite()) setClipboard(ids, true);
}

void FilesController::setClipboard(QStringList ids, bool cut) {
  // A repeated id would otherwise get two placeholders when a copy is pasted, since paste clones
  // once for each id on the clipboard.
  ids.removeDuplicates();
  setState(state_.copyWith(
      {.selection = QSet<QString>(), .selectionMode = false, .clipboard = std::move(ids), .clipboardIsCut = cut}));
}

// --- helpers -----------------------------------------------------------------------

QStringList FilesController::withDescendants(const QStringList& ids) const {
  // The list keeps the order, with the given ids first, while the set answers the membership
  // tests. An id that is not loaded stays in the result, only without descendants.
  QStringList all;
  QSet<QString> in;
  for (const QString& id : ids)
    if (!in.contains(id)) {
      in.insert(id);
      all.append(id);
    }
  // One pass is not enough when a child is listed before its parent. With entries C (in B), B (in
  // A), A and the id A, the first pass adds B, the second adds C and the third adds nothing and
  // ends the loop.
  bool added = true;
  while (added) {
    added = false;
    for (const FileEntry& entry : state_.entries) {
      // Skipping ids already taken means each id is added at most once, so the loop ends even if
      // parents form a cycle.
      if (in.contains(entry.id) || !entry.parentId || !in.contains(*entry.parentId)) continue;
      in.insert(entry.id);
      all.append(entry.id);
      added = true;
    }
  }
  return all;
}

QString FilesController::labelOf(const QStringList& names) {
  // One name is used as it is, three give "3 items", and an empty list gives "0 items".
  if (names.size() == 1) return names.front();
  return QString::number(names.size()) + QStringLiteral(" items");
}

QString FilesController::labelForIds(const QStringList& ids) const {
  // Ids that are not loaded have no name and are not counted, so two ids with one of them loaded
  // give that entry's name.
  QStringList names;
  for (const QString& id : ids)
    if (const FileEntry* entry = entryById(id)) names.append(entry->name);
  return labelOf(names);
}

OfflineQueue* FilesController::queue() {
  OfflineQueue* queue = deps_.offlineQueue ? deps_.offlineQueue() : nullptr;
  // The handler is installed again on each fetch, as deps_.offlineQueue may hand out another queue
  // than before. It captures the scope's life token and tests it before touching the controller,
  // because the queue can outlive it.
  if (queue)
    queue->setRejectionHandler([this, life = scope_.life()](const QList<RejectedMutation>& rejected) {
      if (life) onRejected(rejected);
    });
  return queue;
}

QString FilesController::enqueue(MutationType type, QVariantMap payload) {
  OfflineQueue* offline = queue();
  // The empty id means that nothing was queued; queueDelete relies on it to record no job.
  if (!offline) return QString();
  return offline->add(type, std::move(payload));
}

void FilesController::queueDelete(const QStringList& top, const QString& label, const QStringList& closure) {
  const QString job = enqueue(MutationType::delete_, {{kIds, top}, {kLabel, label}});
  if (job.isEmpty()) return;
  // The job names only the topmost ids, but each id of the closure is mapped to it, so that an
  // undo or a refusal finds the descendants as well.
  for (const QString& id : closure) queuedDeleteJobs_.insert(id, job);
}

QCoro::Task<bool> FilesController::sendChange(QCoro::Task<void> request, MutationType type, QVariantMap payload,
                                              QStringList deleteClosure) {
  // Kept outside the handler so that the sorting below runs after the exception has been dealt
  // with; null means the request succeeded.
  std::exception_ptr failure;
  try {
    co_await scope_(std::move(request));
  } catch (...) {
    rethrowIfProgrammingError(component());
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  // A change that may still succeed is queued without a notice, and what the browser already shows
  // stays. Only a final refusal goes through refused, which reloads the folder.
  if (!finalRefusal(failure)) {
    if (type == MutationType::delete_)
      queueDelete(payload.value(kIds).toStringList(), payload.value(kLabel).toString(), deleteClosure);
    else
      enqueue(type, payload);
    co_return false;
  }
  const bool isDelete = type == MutationType::delete_;
  // Stays empty for other changes, so refused marks no id as a rejected delete.
  QSet<QString> ids;
  if (isDelete) ids = QSet<QString>(deleteClosure.cbegin(), deleteClosure.cend());
  refused(ids, isDelete, onlineNoticeFor(type, payload));
  co_return false;
}

// --- paste -------------------------------------------------------------------------

void FilesController::paste() {
  if (state_.clipboard.isEmpty() || !state_.canWrite()) return;
  const QString dest = state_.currentFolderId;
  const bool offline = isOffline();
  // Copied, along with the label and the payload, before setState empties the clipboard and
  // changes the entries they are made from.
  const QStringList ids = state_.clipboard;
  const QString label = labelForIds(ids);
  const QVariantMap payload{{kIds, ids}, {kDestId, dest}, {kLabel, label}};

  if (!state_.clipboardIsCut) {
    // Built from the entries before any placeholder exists. Copying folder A into itself therefore
    // clones what A held at the start and never the new copy, so the recursion ends.
    QMultiHash<QString, qsizetype> children;
    for (qsizetype i = 0; i < state_.entries.size(); ++i)
      if (state_.entries[i].parentId) children.insert(*state_.entries[i].parentId, i);
    QList<FileEntry> entries = state_.entries;
    // Depth first in the order of entries; a folder met again on its own path (a
    // parent cycle in what the NAS listed) is not cloned twice.
    QSet<QString> onPath;
    // With the counter at 0 and folder A holding B, A becomes new-1 in the destination and B
    // becomes new-2 with new-1 as its parent. The recursion passes on the copy's id, not the
    // source's, to keep the cloned tree together.
    std::function<void(const FileEntry&, const QString&)> clone = [&](const FileEntry& entry, const QString& parent) {
      if (onPath.contains(entry.id)) return;
      FileEntry copy = entry;
      copy.id = QStringLiteral("new-") + QString::number(++placeholders_);
      copy.parentId = parent;
      entries.append(copy);
      onPath.insert(entry.id);
      QList<qsizetype> below = children.values(entry.id);
      // The hash does not give the children in listing order; sorting their positions restores it.
      std::sort(below.begin(), below.end());
      for (qsizetype i : below) clone(state_.entries[i], copy.id);
      // Taken off again so that the entry can be cloned on another path. If both a folder and its
      // child are on the clipboard, the child appears inside the folder's copy and also directly
      // in the destination.
      onPath.remove(entry.id);
    };
    // An id that is no longer loaded gets no placeholder, yet it stays in the ids that are sent or
    // queued.
    for (const QString& id : ids)
      if (const FileEntry* entry = entryById(id)) clone(*entry, dest);
    setState(state_.copyWith({.entries = std::move(entries), .clipboard = QStringList()}));
    if (offline) {
      enqueue(MutationType::copy, payload);
      return;
    }
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    scope_.start(sendCopy(repository ? repository->copy(ids, dest) : noRepository(), payload, dest));
    return;
  }

  // With A cut and its subfolder B open, the closure of A contains B, so the paste stops here
  // before the state changes and the clipboard is kept. Moving on would cut A loose from the tree.
  if (withDescendants(ids).contains(dest)) return;
  // Only the cut entries get a new parent. Their descendants still point at them and so move
  // along.
  const QSet<QString> moved(ids.cbegin(), ids.cend());
  QList<FileEntry> entries = state_.entries;
  for (FileEntry& entry : entries)
    if (moved.contains(entry.id)) entry.parentId = dest;
  setState(state_.copyWith({.entries = std::move(entries), .clipboard = QStringList()}));
  if (offline) {
    enqueue(MutationType::move, payload);
    return;
  }
  // A move that succeeds needs no reload, as the entries keep their ids. If it is refused for
  // good, the reload in refused brings the old places back.
  std::shared_ptr<FilesRepository> repository = deps_.repository();
  scope_.start(sendChange(repository ? repository->move(ids, dest) : noRepository(), MutationType::move, payload, {}));
}

QCoro::Task<void> FilesController::sendCopy(QCoro::Task<void> request, QVariantMap payload, QString destId) {
  // False covers both a queued and a refused copy. The queued one keeps its placeholders, and the
  // refused one has already started a reload. After a success the reload is skipped if the user
  // has gone to another folder meanwhile.
  const bool copied = co_await sendChange(std::move(request), MutationType::copy, std::move(payload), {});
  // The placeholders give way to the NAS's copies.
  if (copied && state_.currentFolderId == destId) co_await loadFolder(destId, false, true);
}

// --- rename ------------------------------------------------------------------------

void FilesController::rename(const QString& id, const QString& name) {
  if (!state_.canWrite()) return;
  // A copy, not the pointer, because setState replaces the entries it points into. The old name
  // and version are still needed after that.
  std::optional<FileEntry> before;
  if (const FileEntry* entry = entryById(id)) before = *entry;
  // An entry that is not loaded has no known version, so 1 is sent.
  const qint64 version = before ? before->version : 1;
  QList<FileEntry> entries = state_.entries;
  for (FileEntry& entry : entries)
    if (entry.id == id) entry.name = name;
  setState(state_.copyWith({.entries = std::move(entries)}));
  // This branch comes before the offline check, so a rename of an encrypted entry never enters the
  // offline queue.
  if (before && before->encrypted()) {
    scope_.start(renameEncrypted(*before, version, name));
    return;
  }
  // The label is the old name where it is known: for a.txt renamed to b.txt a refusal speaks of
  // a.txt, the name that comes back.
  const QVariantMap payload{{QStringLiteral("id"), id},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("version"), version},
                            {kLabel, before ? before->name : name}};
  if (isOffline()) {
    enqueue(MutationType::rename, payload);
    return;
  }
  std::shared_ptr<FilesRepository> repository = deps_.repository();
  scope_.start(sendChange(repository ? repository->rename(id, name, version) : noRepository(), MutationType::rename,
                          payload, {}));
}

QCoro::Task<void> FilesController::renameEncrypted(FileEntry entry, qint64 version, QString name) {
  // A flag, because co_await is not allowed inside a catch handler and the reload has to be
  // awaited.
  bool failed = false;
  try {
    if (!deps_.encryption) throw RecoverableError(std::string("no encryption"));
    co_await scope_(deps_.encryption->renameEncrypted(std::move(entry), version, std::move(name)));
  } catch (...) {
    rethrowIfProgrammingError(component());
    failed = true;
  }
  // The NAS's name comes back.
  if (failed) co_await refreshFolder();
}

// --- new folders -------------------------------------------------------------------

QCoro::Task<std::optional<QString>> FilesController::createFolderHere(QString name) {
  if (!state_.canWrite()) co_return QStringLiteral("This folder is read-only, so nothing can be added here.");
  // Taken before the first suspension, so the folder is created where the user asked even if
  // another one is opened while the request runs.
  const QString parent = state_.currentFolderId;
  if (isOffline()) {
    QVariantMap payload;
    payload.insert(QStringLiteral("parentId"), parent);
    payload.insert(QStringLiteral("name"), name);
    payload.insert(kLabel, name);
    enqueue(MutationType::mkdir, std::move(payload));
    // Queued work still returns a text, so a caller must not read every text as a failure. No
    // placeholder is shown for the folder.
    co_return QStringLiteral("You are offline. ") + quoted(name) +
        QStringLiteral(" will be created when you are back online.");
  }
  std::optional<QString> message;
  try {
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    if (!repository) throw RecoverableError(std::string("no files repository"));
    co_await scope_(repository->mkdir(parent, name));
  } catch (const ApiException& e) {
    // A name already taken is told apart by the code, as the user can solve it with another name.
    // Other failures share one text.
    if (e.code() == QLatin1String("CONFLICT_NAME_EXISTS"))
      message = QStringLiteral("A folder or file named ") + quoted(name) + QStringLiteral(" already exists here.");
    else
      message = QStringLiteral("Could not create the folder");
  } catch (...) {
    rethrowIfProgrammingError(component());
    message = QStringLiteral("Could not create the folder");
  }
  if (message) co_return message;
  // Reached only after success. It reloads the folder open by now, which need not be the parent
  // used above.
  co_await refreshFolder();
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FilesController::createEncryptedFolderHere(QString name) {
  // createEncryptedFolder takes a whole entry as the parent, not an id, so one is put together
  // when the current folder is not loaded.
  FileEntry parent;
  if (const FileEntry* current = entryById(state_.currentFolderId)) {
    parent = *current;
  } else {
    // The drive's top folder is never among the entries.
    parent.id = state_.currentFolderId;
    parent.type = EntryType::folder;
    parent.updatedAt = deps_.timers->now();
    parent.capabilities = FileCapabilities::all();
  }
  std::exception_ptr failure;
  try {
    if (!deps_.encryption) throw RecoverableError(std::string("no encryption"));
    co_await scope_(deps_.encryption->createEncryptedFolder(std::move(parent), std::move(name)));
  } catch (...) {
    rethrowIfProgrammingError(component());
    failure = std::current_exception();
  }
  // The text is made after the handler from the kept exception, and the reload is skipped because
  // nothing was created.
  if (failure) co_return FilesEncryption::createErrorMessage(failure);
  co_await refreshFolder();
  co_return std::nullopt;
}

// --- delete and undo ---------------------------------------------------------------

QList<FileEntry> FilesController::deleteEntries(const QStringList& ids) {
  if (!state_.canTrash()) return {};
  // From here on the set holds only refusals that arrive after this delete began.
  rejectedDeletes_.clear();
  const QStringList all = withDescendants(ids);
  const QSet<QString> in(all.cbegin(), all.cend());
  QList<FileEntry> removed;
  QList<FileEntry> kept;
  // Remembers the parents of the removed entries, which are needed below once state_.entries no
  // longer holds them. If an id is listed twice, its first entry counts.
  QHash<QString, std::optional<QString>> parentOf;
  for (const FileEntry& entry : state_.entries) {
    if (in.contains(entry.id)) {
      removed.append(entry);
      if (!parentOf.contains(entry.id)) parentOf.insert(entry.id, entry.parentId);
    } else {
      kept.append(entry);
    }
  }
  // Ids that are going away also leave the clipboard, or a later paste would name deleted entries.
  QStringList clipboard;
  for (const QString& id : state_.clipboard)
    if (!in.contains(id)) clipboard.append(id);
  FilesState::Changes changes{.entries = std::move(kept),
                              .selection = QSet<QString>(),
                              .selectionMode = false,
                              .clipboard = std::move(clipboard)};
  // The open folder may itself be among the deleted ones. The browser then falls back to the
  // drive's top, or to "root" when that is not known.
  if (in.contains(state_.currentFolderId))
    changes.currentFolderId = state_.driveRootId.value_or(QStringLiteral("root"));
  setState(state_.copyWith(std::move(changes)));

  // Only entries whose parent is not deleted too are sent. For folder A holding B, the closure is
  // A and B but the request names A alone. An id that is not loaded has no recorded parent and
  // counts as topmost.
  QStringList top;
  for (const QString& id : all) {
    const auto parent = parentOf.constFind(id);
    if (parent == parentOf.constEnd() || !*parent || !in.contains(**parent)) top.append(id);
  }
  QStringList topNames;
  for (const FileEntry& entry : removed)
    if (top.contains(entry.id)) topNames.append(entry.name);
  const QString label = labelOf(topNames);

  // The old tail must be taken before the new one replaces it. Each delete completes its own
  // Pending only after the previous one, so waiting for the newest covers all before it.
  std::shared_ptr<Pending<>> previous = pendingDeletes_;
  pendingDeletes_ = Pending<>::create();
  const bool offline = isOffline();
  // Queued before this method returns, so an undo straight afterwards already finds the job.
  if (offline) queueDelete(top, label, all);
  scope_.start(sendDelete(top, label, all, !offline, std::move(previous), pendingDeletes_));
  return removed;
}

// Unsent (queued already), it only keeps the chain.
QCoro::Task<void> FilesController::sendDelete(QStringList top, QString label, QStringList closure, bool send,
                                              std::shared_ptr<Pending<>> previous, std::shared_ptr<Pending<>> done) {
  // The request goes out before the wait for the previous delete, so deletes run side by side and
  // only their completion is chained.
  if (send) {
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    QCoro::Task<void> request = repository ? repository->deleteFiles(top) : noRepository();
    QVariantMap payload;
    payload.insert(kIds, top);
    payload.insert(kLabel, label);
    co_await sendChange(std::move(request), MutationType::delete_, std::move(payload), closure);
  }
  // Comes after sendChange, which has by then queued or refused a failed delete. The queue and the
  // rejected ids are thus up to date when the waiters resume.
  co_await scope_(*previous);
  done->set();
}

QCoro::Task<void> FilesController::pendingDeletes() {
  // Holds on to the tail of this moment. A delete made during the wait replaces the member and is
  // not waited for.
  std::shared_ptr<Pending<>> pending = pendingDeletes_;
  co_await scope_(*pending);
}

QCoro::Task<QSet<QString>> FilesController::cancelQueuedDelete(QList<FileEntry> removed) {
  QStringList jobs;
  QHash<QString, QList<FileEntry>> entriesOf;
  for (const FileEntry& entry : removed) {
    const auto job = queuedDeleteJobs_.constFind(entry.id);
    // No job means that the delete was sent directly or that its job has been settled. Such an
    // entry is restored here only if its refusal is on record, at the end.
    if (job == queuedDeleteJobs_.constEnd()) continue;
    // Tested before the next line, whose operator[] would create the key. This way each job is
    // listed once, in the order of the removed entries.
    if (!entriesOf.contains(*job)) jobs.append(*job);
    entriesOf[*job].append(entry);
  }
  const auto forget = [this](const QList<FileEntry>& entries) {
    for (const FileEntry& entry : entries) queuedDeleteJobs_.remove(entry.id);
  };
  QList<FileEntry> restore;
  QStringList aside;
  OfflineQueue* offline = queue();
  for (const QString& job : jobs) {
    // Removing the job succeeds only while it is still queued, which means that the delete has not
    // gone out.
    if (offline && offline->removeById(job)) {
      restore.append(entriesOf[job]);
      forget(entriesOf[job]);
    } else {
      aside.append(job);
    }
  }
  // The remaining jobs may be in a replay right now, so their fate is known only when it ends. The
  // queue is fetched again after the wait, as it may have changed or gone.
  if (!aside.isEmpty()) {
    if (offline) co_await scope_(offline->replayInProgress());
    offline = queue();
    for (const QString& job : aside) {
      // A replay that met a transient failure put it back.
      if (offline && offline->removeById(job)) restore.append(entriesOf[job]);
      // Done whether or not the job came back, since a job that is no longer queued cannot be
      // cancelled later.
      forget(entriesOf[job]);
    }
  }
  QSet<QString> result;
  if (!restore.isEmpty()) {
    QList<FileEntry> entries = state_.entries;
    entries.append(restore);
    setState(state_.copyWith({.entries = std::move(entries)}));
    for (const FileEntry& entry : restore) result.insert(entry.id);
  }
  // Must follow the wait above, during which onRejected can add ids to this set. Those entries are
  // not put back here, as refused reloads the folder, but they are reported and their record is
  // used up.
  for (const FileEntry& entry : removed)
    if (rejectedDeletes_.remove(entry.id)) result.insert(entry.id);
  co_return result;
}

void FilesController::forgetRejectedDeletes(const QSet<QString>& ids) {
  for (const QString& id : ids) rejectedDeletes_.remove(id);
}

// --- refusals and notices ----------------------------------------------------------

void FilesController::onRejected(const QList<RejectedMutation>& rejected) {
  if (rejected.isEmpty()) return;
  bool anyDelete = false;
  QSet<QString> deleteIds;
  for (const RejectedMutation& change : rejected) {
    if (change.type != MutationType::delete_) continue;
    anyDelete = true;
    // The hash is keyed by entry, and one job can cover many entries, so it is searched by value.
    // erase returns the next position, which is why only the other branch advances.
    for (auto it = queuedDeleteJobs_.begin(); it != queuedDeleteJobs_.end();) {
      if (it.value() == change.id) {
        deleteIds.insert(it.key());
        it = queuedDeleteJobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // One refusal is named with its label and verb; three give "Couldn't finish 3 changes made
  // offline."
  const QString notice = rejected.size() == 1 ? offlineNoticeFor(rejected.front())
                                              : QStringLiteral("Couldn't finish ") + QString::number(rejected.size()) +
                                                    QStringLiteral(" changes made offline.");
  refused(deleteIds, anyDelete, notice);
}

void FilesController::refused(const QSet<QString>& deleteIds, bool anyDelete, const QString& notice) {
  rejectedDeletes_.unite(deleteIds);
  if (!deleteIds.isEmpty() && deps_.discardLocalTrash) deps_.discardLocalTrash(deleteIds);
  // Kept apart from the ids: a refused delete whose job is not in queuedDeleteJobs_ yields no ids,
  // but the sharing state still has to reload.
  if (anyDelete && deps_.reloadSharing) deps_.reloadSharing();
  QStringList notices = state_.notices;
  notices.append(notice);
  setState(state_.copyWith({.notices = std::move(notices)}));
  // The refused change was already shown, so the reload puts the NAS's entries back in its place.
  scope_.start(refreshFolder());
}

void FilesController::clearNotices() {
  // With no notices the state is left alone, so nothing is recomputed for an empty change.
  if (state_.notices.isEmpty()) return;
  setState(state_.copyWith({.notices = QStringList()}));
}

}  // namespace lk
