/*
 * Holds the sharing lists and the trash of a NAS in one state value and edits them optimistically:
 * the changed list goes into the state first, the request follows, and a refusal puts the earlier
 * list back with a message. State changes pass through change and setState, which signal only a
 * real difference. Requests are awaited through scope_, which ends them with OwnerGone once the
 * controller is gone, so the methods' catch-all handlers let that exception out before they touch
 * a member. Locking the encryption session rewrites the trash names in place, and unlocking loads
 * them again.
 */
#include "features/sharing/sharing_controller.h"

#include <QDateTime>
#include <QMetaObject>
#include <QRandomGenerator>

#include <utility>
#include <vector>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sharing");

QString text(const char* value) { return QString::fromUtf8(value); }

// An encrypted row's name; a failure to read it is no name.
QCoro::Task<std::optional<QString>> nameOrNone(SharingController::NameLookup lookup, std::optional<QByteArray> meta,
                                               std::optional<QString> parentId, QString sealedName) {
  // An unset lookup counts as an unreadable name, so the caller falls back to its fixed text.
  if (!lookup) co_return std::nullopt;
  try {
    // The arguments are coroutine parameters held by value, so they do not depend on the row they
    // were copied from while the lookup is suspended.
    auto name = co_await lookup(std::move(meta), std::move(parentId), std::move(sealedName));
    co_return name;
  } catch (...) {
    // An ordinary failure falls through to the empty result below, so one unreadable row does not
    // fail the load of the whole trash.
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

// Takes the pointer by value so that the coroutine frame keeps the load alive, even after reload_
// was cleared or the controller destroyed.
QCoro::Task<void> awaitLoad(std::shared_ptr<Pending<>> load) { co_await *load; }

// Answers -1 when the id is not in the list, which happens when a load replaced the rows while a
// create was waiting for its answer.
qsizetype indexOfLink(const QList<PublicShareLink>& rows, const QString& id) {
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (rows.at(i).id == id) return i;
  return -1;
}

qsizetype indexOfUserShare(const QList<UserShare>& rows, const QString& id) {
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (rows.at(i).id == id) return i;
  return -1;
}

}  // namespace

// A field that holds an empty list is a change and empties the list, while an unset field leaves
// it alone; emptyTrash depends on that difference.
SharingState SharingState::copyWith(const SharingStateChange& change) const {
  SharingState next = *this;
  if (change.publicShares) next.publicShares = *change.publicShares;
  if (change.userShares) next.userShares = *change.userShares;
  if (change.sharedWithMe) next.sharedWithMe = *change.sharedWithMe;
  if (change.trashItems) next.trashItems = *change.trashItems;
  if (change.isLoading) next.isLoading = *change.isLoading;
  // Assigned without a check, so a message lasts only until the next change: a moveToTrash after a
  // refused create clears it.
  next.error = change.error;
  return next;
}

SharingController::SharingController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Read before the watch is set, so the first notification is compared with the flag as it was at
  // construction. A missing unlocked function counts as locked.
  lastUnlocked_ = deps_.unlocked && deps_.unlocked();
  if (deps_.watchUnlocked) deps_.watchUnlocked(this, [this] { sessionChanged(); });
  // The first load runs as a task of its own once the loop turns.
  QMetaObject::invokeMethod(
      this, [this] { scope_.start(firstLoad()); }, Qt::QueuedConnection);
}

// The load is taken out of reload_ before it fails, so code resumed by fail no longer finds it
// there. The members go afterwards in reverse order, scope_ first, while state_ and deps_ still
// exist.
SharingController::~SharingController() {
  // Whoever joined a reload unwinds with it.
  if (reload_) std::exchange(reload_, nullptr)->fail(std::make_exception_ptr(OwnerGone()));
}

// Throws an ApiException when there is no NAS, so being disconnected takes the same path as a
// refusal. Callers therefore reach it from inside a try block, after the optimistic change.
std::shared_ptr<SharingRepository> SharingController::repository() const {
  std::shared_ptr<SharingRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository) throw ApiException(text(api_codes::kNotConnected), text(api_codes::kNotConnectedMessage));
  return repository;
}

CardTime SharingController::now() const {
  const QDateTime time = deps_.timers ? deps_.timers->now() : QDateTime::currentDateTime();
  return CardTime::local(time);
}

// Counts up before use, so the ids run new-1, new-2 and on, in one sequence for links, shares and
// trash rows.
QString SharingController::nextLocalId() { return QStringLiteral("new-") + QString::number(++localIds_); }

QString SharingController::placeholderToken() {
  static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
  QString token;
  token.reserve(16);
  // bounded(36) gives 0 to 35, which matches the 26 letters and 10 digits of the alphabet; the two
  // must change together.
  for (int i = 0; i < 16; ++i) token.append(alphabet.at(QRandomGenerator::global()->bounded(36)));
  return token;
}

// The state is replaced before the signal goes out, so a slot that reads state() sees the new
// lists.
void SharingController::setState(SharingState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

void SharingController::change(const SharingStateChange& change) { setState(state_.copyWith(change)); }

// Locking works on the rows at hand and needs no request. Unlocking has to load again, because
// locking overwrote the readable names and the state keeps no copy of them.
void SharingController::sessionChanged() {
  const bool unlocked = deps_.unlocked && deps_.unlocked();
  if (unlocked == lastUnlocked_) return;
  lastUnlocked_ = unlocked;
  if (unlocked) {
    requestReload();
    return;
  }
  SharingStateChange hidden;
  hidden.trashItems = hideIfLocked(state_.trashItems);
  change(hidden);
}

// Overwrites only the shown name. The sealedName set by withDisplayNames stays, so restoreRow can
// still use the stored name while the session is locked.
QList<TrashItem> SharingController::hideIfLocked(QList<TrashItem> rows) const {
  if (deps_.unlocked && deps_.unlocked()) return rows;
  for (TrashItem& row : rows)
    if (row.isEncrypted) row.name = text(kEncryptedItem);
  return rows;
}

// Turns rows as the NAS sent them into rows for display: the stored name moves to sealedName, and
// name gets the unsealed text or the fallback. Pass only fresh rows, since a second pass would
// record the display name as the sealed one.
QCoro::Task<QList<TrashItem>> SharingController::withDisplayNames(QList<TrashItem> rows) {
  // Every lookup starts before the first is awaited: they run side by side.
  std::vector<std::pair<qsizetype, QCoro::Task<std::optional<QString>>>> lookups;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const TrashItem& row = rows.at(i);
    if (!row.isEncrypted) continue;
    // The index is kept instead of a reference because writing through rows[index] below may
    // detach the shared list and move its elements.
    lookups.emplace_back(i, nameOrNone(deps_.unsealedTrashName, row.e2eeMeta, row.originalParentId, row.name));
  }
  for (auto& [index, lookup] : lookups) {
    auto name = co_await scope_(std::move(lookup));
    TrashItem& row = rows[index];
    row.sealedName = row.name;
    row.name = name.value_or(text(kEncryptedItem));
    // The path of an encrypted row would still show the sealed name, as in /vault/SEALED, so it is
    // dropped.
    row.originalPath.clear();
  }
  co_return rows;
}

// Publishes the lists together or not at all: one failed read leaves the old lists standing and
// sets kLoadFailed. Ordinary failures end here, so a caller learns the outcome from the state's
// error and not from the await.
QCoro::Task<void> SharingController::init() {
  std::exception_ptr failure;
  MyShares mine;
  QList<UserShare> withMe;
  QList<TrashItem> trash;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    // The three reads go out together; each is awaited to its end.
    auto mineTask = repo->listMyShares();
    // A QCoro task starts when it is made, not when it is awaited, so making them all first is
    // enough to overlap the requests.
    auto withMeTask = repo->getSharedWithMe();
    auto trashTask = repo->getTrashItems();
    try {
      mine = co_await scope_(std::move(mineTask));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      // Kept instead of thrown, so that the other two tasks are still awaited; the later handlers
      // do not replace the first failure.
      failure = std::current_exception();
    }
    try {
      withMe = co_await scope_(std::move(withMeTask));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    try {
      trash = co_await scope_(std::move(trashTask));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    trash = co_await withDisplayNames(std::move(trash));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  if (failure) {
    SharingStateChange failed;
    failed.isLoading = false;
    failed.error = text(kLoadFailed);
    change(failed);
    co_return;
  }
  SharingStateChange loaded;
  loaded.publicShares = std::move(mine.publicShares);
  loaded.userShares = std::move(mine.userShares);
  loaded.sharedWithMe = std::move(withMe);
  // The session may have been locked while the names were looked up, so the flag is read again
  // here, with no await before the rows are published.
  loaded.trashItems = hideIfLocked(std::move(trash));
  loaded.isLoading = false;
  change(loaded);
}

// Does not set reload_, so a reload() called during the first load starts its own load instead of
// joining this one.
QCoro::Task<void> SharingController::firstLoad() { co_await init(); }

QCoro::Task<void> SharingController::reload() {
  std::shared_ptr<Pending<>> load = reload_;
  if (!load || load->done()) {
    load = Pending<>::create();
    // Stored before the run starts, because a run that ends at once clears reload_ itself. Storing
    // it afterwards would leave a finished load behind.
    reload_ = load;
    scope_.start(runReload(load));  // may end before start returns
  }
  return awaitLoad(std::move(load));
}

void SharingController::requestReload() { scope_.start(reload()); }

// init turns ordinary failures into the state's error, so those loads end with set(); fail() is
// for what init lets out.
QCoro::Task<void> SharingController::runReload(std::shared_ptr<Pending<>> load) {
  try {
    co_await init();
  } catch (const OwnerGone&) {
    throw;  // the destructor settled the load
  } catch (...) {
    if (reload_ == load) reload_.reset();
    load->fail(std::current_exception());
    throw;
  }
  // Cleared before set(), so a waiter that resumes and calls reload() starts a new load. The
  // comparison protects a newer load that has taken the place.
  if (reload_ == load) reload_.reset();
  load->set();
}

// Clears the old message and shows the loading flag at once, then loads without looking at
// reload_, so it runs beside a reload.
QCoro::Task<void> SharingController::retry() {
  SharingStateChange loading;
  loading.isLoading = true;
  change(loading);
  co_await init();
}

void SharingController::requestRetry() { scope_.start(retry()); }

QCoro::Task<std::optional<PublicShareLink>> SharingController::createPublicShare(PublicShareRequest request,
                                                                                 bool hasPassword) {
  const QList<PublicShareLink> kept = state_.publicShares;
  PublicShareLink local;
  local.id = nextLocalId();
  local.fileId = request.fileId;
  local.fileName = request.fileName;
  local.token = placeholderToken();
  local.permission = request.permission;
  local.hasPassword = hasPassword;
  local.expiresAt = request.expiresAt;
  local.downloadLimit = request.downloadLimit;
  local.downloadCount = 0;
  local.createdAt = now();
  local.revoked = false;
  // Copied out because local is moved into the list below; this id is the key for finding the row
  // when the answer comes.
  const QString localId = local.id;
  QList<PublicShareLink> rows = state_.publicShares;
  rows.prepend(std::move(local));
  SharingStateChange optimistic;
  optimistic.publicShares = std::move(rows);
  change(optimistic);

  QString refusal;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    // The request is given away only here, after the local row has copied the fields it shows.
    auto task = repo->createPublicShare(std::move(request));
    auto made = co_await scope_(std::move(task));
    QList<PublicShareLink> current = state_.publicShares;
    // The list is read again because it can change during the await. If a load has replaced it,
    // the index is -1 and the link is returned but not added, as the loaded list may already have
    // it.
    const qsizetype at = indexOfLink(current, localId);
    if (at >= 0) current[at] = made;
    SharingStateChange answered;
    answered.publicShares = std::move(current);
    change(answered);
    co_return made;
  } catch (const OwnerGone&) {
    // Has to come before the catch-all, whose undo would call change on a destroyed controller.
    throw;
  } catch (const ApiException& e) {
    refusal = e.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    refusal = failureMessage(std::current_exception());
  }
  SharingStateChange undone;
  undone.publicShares = kept;
  undone.error = refusal;
  change(undone);
  co_return std::nullopt;
}

QCoro::Task<void> SharingController::createUserShare(QString folderId, QString folderName,
                                                     UserSharePermission permission, NasUser member) {
  const QList<UserShare> kept = state_.userShares;
  UserShare local;
  local.id = nextLocalId();
  local.fileName = folderName;
  local.sharedWith = member;
  // The controller does not know the user's own id, so it stays empty until the NAS's row replaces
  // this one.
  local.sharedBy = NasUser{QString(), QStringLiteral("Me")};
  local.permission = permission;
  const QString localId = local.id;
  QList<UserShare> rows = state_.userShares;
  rows.prepend(std::move(local));
  SharingStateChange optimistic;
  optimistic.userShares = std::move(rows);
  change(optimistic);

  QString refusal;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    auto task = repo->createUserShare(std::move(folderId), std::move(folderName), permission, member.id);
    auto made = co_await scope_(std::move(task));
    QList<UserShare> current = state_.userShares;
    const qsizetype at = indexOfUserShare(current, localId);
    if (at >= 0) current[at] = made;
    SharingStateChange answered;
    answered.userShares = std::move(current);
    change(answered);
    co_return;
  } catch (const ApiException& e) {
    refusal = e.message();
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // An unreadable answer: the share may not exist, so the shown row goes and the
    // caller hears why.
    SharingStateChange undone;
    // This undo carries no message because the caller gets the exception itself; an older message
    // is still cleared.
    undone.userShares = kept;
    change(undone);
    throw;
  }
  SharingStateChange undone;
  undone.userShares = kept;
  undone.error = refusal;
  change(undone);
}

// The shared path of both revokes. The task runs up to its first wait when it is called, so the
// optimistic rows show before the caller awaits it.
QCoro::Task<void> SharingController::showThenSend(SharingStateChange optimistic, SharingStateChange undone,
                                                  std::function<QCoro::Task<void>(SharingRepository&)> send) {
  change(optimistic);
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    // send gets a bare reference, so repo must stay in this frame until the task has ended.
    auto task = send(*repo);
    co_await scope_(std::move(task));
    co_return;
  } catch (const ApiException& e) {
    undone.error = e.message();
  }
  change(undone);
}

QCoro::Task<void> SharingController::revokePublicShare(QString id) {
  QList<PublicShareLink> rows = state_.publicShares;
  // A revoked link stays in the list, marked, whereas revokeUserShare takes its row out.
  for (PublicShareLink& row : rows)
    if (row.id == id) row.revoked = true;
  SharingStateChange optimistic;
  optimistic.publicShares = std::move(rows);
  SharingStateChange undone;
  // Has to be read before showThenSend is called, since that replaces the list at once.
  undone.publicShares = state_.publicShares;
  auto sending = showThenSend(std::move(optimistic), std::move(undone),
                              [id](SharingRepository& repo) { return repo.revokePublicShare(id); });
  co_await std::move(sending);
}

QCoro::Task<void> SharingController::revokeUserShare(QString id) {
  QList<UserShare> rows = state_.userShares;
  rows.removeIf([&id](const UserShare& row) { return row.id == id; });
  SharingStateChange optimistic;
  optimistic.userShares = std::move(rows);
  SharingStateChange undone;
  undone.userShares = state_.userShares;
  auto sending = showThenSend(std::move(optimistic), std::move(undone),
                              [id](SharingRepository& repo) { return repo.revokeUserShare(id); });
  co_await std::move(sending);
}

// Lets failures pass, because its callers treat them differently: restoreFromTrash shows a
// message, restoreDeleted notes a failed file and goes on.
QCoro::Task<void> SharingController::restoreRow(TrashItem row) {
  std::optional<QString> sealed;
  if (row.isEncrypted && deps_.restoreSealedName) {
    // Encrypted rows shown after a load carry the stored name in sealedName. Rows straight from
    // the NAS, as restoreDeleted passes them, still have it in name.
    const QString stored = row.sealedName.value_or(row.name);
    auto lookup = deps_.restoreSealedName(row.e2eeMeta, row.originalParentId, stored);
    sealed = co_await scope_(std::move(lookup));
  }
  std::shared_ptr<SharingRepository> repo = repository();
  auto task = repo->restoreFromTrash(row.id, std::move(sealed));
  co_await scope_(std::move(task));
}

QCoro::Task<std::optional<TrashItem>> SharingController::restoreFromTrash(QString id) {
  std::optional<TrashItem> found;
  for (const TrashItem& row : state_.trashItems) {
    if (row.id == id) {
      found = row;
      break;
    }
  }
  // Returns before any change, so even the current error message stays.
  if (!found) co_return std::nullopt;
  const QList<TrashItem> kept = state_.trashItems;
  QList<TrashItem> rows = state_.trashItems;
  rows.removeIf([&id](const TrashItem& row) { return row.id == id; });
  SharingStateChange optimistic;
  optimistic.trashItems = std::move(rows);
  change(optimistic);
  QString refusal;
  try {
    co_await restoreRow(*found);
    // Nothing more to change on success: the row left the list before the request.
    co_return found;
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiException& e) {
    refusal = e.code() == QStringLiteral("E2EE_PARENT_GONE") ? text(kParentGone) : e.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    const std::exception_ptr failure = std::current_exception();
    refusal = deps_.fileErrorMessage ? deps_.fileErrorMessage(failure) : failureMessage(failure);
  }
  SharingStateChange undone;
  undone.trashItems = kept;
  undone.error = refusal;
  change(undone);
  co_return std::nullopt;
}

QCoro::Task<void> SharingController::emptyTrash() {
  const QList<TrashItem> kept = state_.trashItems;
  SharingStateChange optimistic;
  optimistic.trashItems = QList<TrashItem>();
  change(optimistic);
  // Optional, so that a refusal with an empty message still counts as a refusal.
  std::optional<QString> refusal;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    auto task = repo->emptyTrash();
    co_await scope_(std::move(task));
  } catch (const ApiException& e) {
    refusal = e.message();
  }
  // Handled after the try because C++ does not allow co_await inside a catch handler, and the new
  // read below needs it.
  if (!refusal) co_return;
  // The NAS may have dropped some rows before it refused: show what it has now.
  SharingStateChange shown;
  shown.error = refusal;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    auto task = repo->getTrashItems();
    auto rows = co_await scope_(std::move(task));
    auto named = co_await withDisplayNames(std::move(rows));
    shown.trashItems = std::move(named);
  } catch (const ApiException&) {
    // The message stays that of the refused delete; the failure of this second read is not shown.
    shown.trashItems = kept;
  }
  change(shown);
}

QCoro::Task<std::optional<qint64>> SharingController::keptTrashCount() {
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    auto task = repo->getTrashKeptCount();
    auto count = co_await scope_(std::move(task));
    co_return count;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

// Only the state changes here. The next successful load replaces the whole list and this row with
// it.
void SharingController::moveToTrash(QString fileId, QString name, EntryType type, bool encrypted, QString originalPath,
                                    qint64 sizeBytes) {
  TrashItem row;
  row.id = nextLocalId();
  row.fileId = std::move(fileId);
  row.name = std::move(name);
  row.type = type;
  row.isEncrypted = encrypted;
  row.originalPath = std::move(originalPath);
  row.sizeBytes = sizeBytes;
  const CardTime deleted = now();
  row.deletedAt = deleted;
  // 30 days of 86,400,000,000 microseconds make 2,592,000,000,000, which needs 64 bits. Both times
  // come from one clock reading, so they lie exactly that far apart.
  row.expiresAt = CardTime::fromMicros(deleted.micros + kLocalTrashDays * 86'400'000'000LL).toLocal();
  QList<TrashItem> rows = state_.trashItems;
  rows.prepend(std::move(row));
  SharingStateChange added;
  added.trashItems = std::move(rows);
  change(added);
}

// Matches by file id alone, so rows loaded from the NAS go as well as local ones; no request is
// sent.
void SharingController::discardLocalTrash(const QSet<QString>& fileIds) {
  QList<TrashItem> rows = state_.trashItems;
  rows.removeIf([&fileIds](const TrashItem& row) { return fileIds.contains(row.fileId); });
  SharingStateChange kept;
  kept.trashItems = std::move(rows);
  change(kept);
}

// Finds the rows page by page, restores them one after another, then reads the trash again for
// display. With no ids no page is read and the answer is true, but the last read still happens.
QCoro::Task<bool> SharingController::restoreDeleted(QStringList fileIds) {
  // A set, so that a repeated id counts once: f1 given twice needs one row, and the size
  // comparisons below hold.
  const QSet<QString> wanted(fileIds.cbegin(), fileIds.cend());
  // File id -> the first trash row found for it, in the order they were found.
  QStringList foundOrder;
  QHash<QString, TrashItem> rowOf;
  bool paged = true;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    qint64 offset = 0;
    for (int page = 0; page < kMaxTrashPages && rowOf.size() < wanted.size(); ++page) {
      auto task = repo->getTrashItems(kTrashPageSize, offset);
      auto rows = co_await scope_(std::move(task));
      if (rows.isEmpty()) break;
      for (const TrashItem& row : rows) {
        if (!wanted.contains(row.fileId) || rowOf.contains(row.fileId)) continue;
        rowOf.insert(row.fileId, row);
        foundOrder.append(row.fileId);
      }
      // Advances by the rows received, not by the page size: 450 rows come as 200, 200 and 50, so
      // the next offset is 450, where an empty page ends the search.
      offset += rows.size();
    }
  } catch (const ApiException&) {
    // A search that breaks off restores nothing, not even the rows already found.
    paged = false;
  }
  bool result = paged && rowOf.size() == wanted.size();
  QSet<QString> restored;
  if (paged) {
    // Goes by foundOrder because a QHash has no defined order of iteration.
    for (const QString& fileId : foundOrder) {
      try {
        co_await restoreRow(rowOf.value(fileId));
        restored.insert(fileId);
      } catch (const OwnerGone&) {
        throw;
      } catch (...) {
        rethrowIfProgrammingError(kComponent);
        result = false;
      }
    }
  }
  SharingStateChange shown;
  try {
    std::shared_ptr<SharingRepository> repo = repository();
    auto task = repo->getTrashItems();
    auto rows = co_await scope_(std::move(task));
    auto named = co_await withDisplayNames(std::move(rows));
    shown.trashItems = std::move(named);
  } catch (const ApiException&) {
    QList<TrashItem> rows = state_.trashItems;
    // Without a fresh list, only the files that were really restored leave the rows at hand; those
    // that failed stay visible.
    rows.removeIf([&restored](const TrashItem& row) { return restored.contains(row.fileId); });
    shown.trashItems = std::move(rows);
  }
  change(shown);
  co_return result;
}

}  // namespace lk
