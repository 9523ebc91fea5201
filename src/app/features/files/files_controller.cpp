/*
 * Holds the browsing state of one drive at a time and turns the user's actions into loads whose
 * results go into that state. A load is a coroutine that remembers loadGeneration_ and drops its
 * result if an opening or a clear has raised it meanwhile. State is put in place by setState() or
 * setStateAppended(), which bring the id index, the visible order and the change hint up to date
 * before stateChanged goes out. Listings pass through the encryption hook, if there is one, before
 * they are shown, while the cache gets them as they arrived. Uploads are left to FileUploadJobs,
 * which calls back for folder, rights and repository.
 */
#include "features/files/files_controller.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <stdexcept>

#include "core/bugreport/programming_error.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_encryption.h"
#include "features/files/files_repository.h"

namespace lk {
namespace {

const QString& component() {
  static const QString name = QStringLiteral("files");
  return name;
}

// The page's calls carry plain strings, so an empty one means the argument was not given.
std::optional<QString> nonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

// lowerNames runs parallel to the entries: lowerNames[i] belongs to entries[i], which lets a sort
// compare names without lowering them at every comparison. Both lists hold positions or follow
// them, so any change to the entries other than adding at the end needs this full rebuild.
void FilesController::EntryIndex::rebuild(const QList<FileEntry>& entries) {
  first.clear();
  lowerNames.clear();
  first.reserve(entries.size());
  lowerNames.reserve(entries.size());
  appendFrom(entries, 0);
}

void FilesController::EntryIndex::appendFrom(const QList<FileEntry>& entries, qsizetype from) {
  for (qsizetype i = from; i < entries.size(); ++i) {
    // The first entry with an id wins. A later duplicate still gets its place in lowerNames, or
    // every name after it would be read one position off.
    if (!first.contains(entries[i].id)) first.insert(entries[i].id, i);
    lowerNames.push_back(entries[i].name.toLower());
  }
}

FilesController::FilesController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Needs deps_ already in place, because uploadDeps() copies callbacks out of it. Until this
  // assignment uploads_ is null, which is why setState() checks it.
  uploads_ = std::make_unique<FileUploadJobs>(uploadDeps());
  pendingDeletes_ = Pending<>::create();
  pendingDeletes_->set();
  if (deps_.encryption)
    connect(deps_.encryption, &FilesEncryption::unlockedChanged, this, &FilesController::onEncryptionChanged);
}

FilesController::~FilesController() {
  // The scheduled callback uses this object, so one still waiting is cancelled before the object
  // goes.
  if (realtimeTimer_ != 0) deps_.timers->cancel(std::exchange(realtimeTimer_, 0));
}

std::unique_ptr<FilesController> makeFilesController(FilesController::Deps deps) {
  return std::make_unique<FilesController>(std::move(deps));
}

// --- state -------------------------------------------------------------------------

void FilesController::setState(FilesState next) {
  // The rows are the jobs' own: no state change (a drive opened, sign-out) drops them.
  if (uploads_) next.uploads = uploads_->jobs();
  // Compares buffers, not contents: a state copied with its entries untouched still shares the
  // QList's data, so changing a flag costs neither a rebuild nor a sort. A list built anew counts
  // as changed even if it holds the same entries.
  const bool entriesChanged =
      !next.entries.isSharedWith(state_.entries) || next.entries.size() != state_.entries.size();
  // These are the fields isVisible() and visibleLess() read. If either comes to read another one,
  // it has to be compared here too, or the visible order goes stale when it changes.
  const bool orderChanged = entriesChanged || next.currentFolderId != state_.currentFolderId ||
                            next.showHidden != state_.showHidden || next.sortField != state_.sortField ||
                            next.sortAscending != state_.sortAscending;
  state_ = std::move(next);
  // The index comes first, since sorting reads lowerNames by position.
  if (entriesChanged) index_.rebuild(state_.entries);
  if (orderChanged) sortVisible();
  // Set before the signal, so that a listener finds the hint that matches the state it is told of.
  visibleChange_ = {orderChanged ? VisibleChange::replaced : VisibleChange::none, 0};
  emit stateChanged();
}

// Only for a state that differs by entries added at the end: from must be the old entry count, and
// folder, hidden flag and sort must be as before. Positions already in the index and the visible
// order are kept as they are and would point at the wrong entries otherwise.
void FilesController::setStateAppended(FilesState next, qsizetype from) {
  state_ = std::move(next);
  index_.appendFrom(state_.entries, from);
  // Rows shown before the merge, which is also where appended rows begin. With 200 rows shown and
  // 50 visible ones added behind them the hint is appended from 200; if the whole page is hidden
  // the count stays 200 and the hint is none.
  const auto shown = static_cast<qsizetype>(visibleOrder_.size());
  if (!mergeVisible(from))
    visibleChange_ = {VisibleChange::replaced, 0};
  else if (static_cast<qsizetype>(visibleOrder_.size()) == shown)
    visibleChange_ = {VisibleChange::none, 0};
  else
    visibleChange_ = {VisibleChange::appended, shown};
  emit stateChanged();
}

bool FilesController::isVisible(const FileEntry& entry) const {
  // The state can hold entries of several folders at once, so the parent decides which are shown.
  // An entry without a parent matches no folder.
  return entry.parentId == state_.currentFolderId && (state_.showHidden || !entry.name.startsWith(QLatin1Char('.')));
}

bool FilesController::visibleLess(qsizetype a, qsizetype b) const {
  const FileEntry& x = state_.entries[a];
  const FileEntry& y = state_.entries[b];
  // Folders stay ahead of files whichever way the sort runs: the direction is only passed to the
  // comparison below, which is reached when both are of the same kind.
  if (x.isFolder() != y.isFolder()) return x.isFolder();
  return visibleOrderLess(x, index_.lowerNames[a], y, index_.lowerNames[b], state_.sortField, state_.sortAscending);
}

void FilesController::sortVisible() {
  visibleOrder_.clear();
  for (qsizetype i = 0; i < state_.entries.size(); ++i)
    if (isVisible(state_.entries[i])) visibleOrder_.push_back(i);
  // Positions are sorted, not entries. The list of entries itself is dropped here and made again
  // when visibleEntries() is next asked for it.
  std::sort(visibleOrder_.begin(), visibleOrder_.end(), [this](qsizetype a, qsizetype b) { return visibleLess(a, b); });
  visible_.reset();
}

// A page appended: its visible entries go into place by binary search, so paging
// through a large folder costs a copy of positions per page, not a sort.
bool FilesController::mergeVisible(qsizetype from) {
  std::vector<qsizetype> added;
  for (qsizetype i = from; i < state_.entries.size(); ++i)
    if (isVisible(state_.entries[i])) added.push_back(i);
  if (added.empty()) return true;
  const auto less = [this](qsizetype a, qsizetype b) { return visibleLess(a, b); };
  std::sort(added.begin(), added.end(), less);
  // Pages in the order shown (the NAS lists by name) only ever add at the end: the
  // list already made grows by the page instead of being made anew.
  if (visibleOrder_.empty() || !less(added.front(), visibleOrder_.back())) {
    visibleOrder_.insert(visibleOrder_.end(), added.begin(), added.end());
    // Extended only if it has been built already; otherwise visibleEntries() makes it later from
    // the longer order.
    if (visible_)
      for (qsizetype position : added) visible_->append(state_.entries[position]);
    return true;
  }
  std::vector<qsizetype> merged;
  merged.reserve(visibleOrder_.size() + added.size());
  auto rest = visibleOrder_.cbegin();
  for (qsizetype position : added) {
    // Both sides are sorted, so each search can begin where the last one ended. If positions 0, 1,
    // 2 show a, c, e and the page brings b at 3 and d at 4, b lands before c and d before e: the
    // order becomes 0, 3, 1, 4, 2. An entry equal to one already shown goes after it.
    const auto until = std::upper_bound(rest, visibleOrder_.cend(), position, less);
    merged.insert(merged.end(), rest, until);
    merged.push_back(position);
    rest = until;
  }
  merged.insert(merged.end(), rest, visibleOrder_.cend());
  visibleOrder_ = std::move(merged);
  visible_.reset();
  // False tells the caller that rows went in between those already shown, so it cannot report a
  // plain append. The true results above mean that the earlier rows kept their places.
  return false;
}

const QList<FileEntry>& FilesController::visibleEntries() const {
  // Built on first use and kept until the order is made anew. The reference returned is good only
  // until the next state change.
  if (!visible_) {
    QList<FileEntry> list;
    list.reserve(static_cast<qsizetype>(visibleOrder_.size()));
    for (qsizetype position : visibleOrder_) list.append(state_.entries[position]);
    visible_ = std::move(list);
  }
  return *visible_;
}

const FileEntry* FilesController::entryById(const QString& id) const {
  const auto found = index_.first.constFind(id);
  // Points into state_.entries, so it must not be held across a state change or an await; callers
  // that need the entry for longer copy it first.
  return found == index_.first.constEnd() ? nullptr : &state_.entries[*found];
}

QList<FileCrumb> FilesController::breadcrumb() const {
  return state_.breadcrumb([this](const QString& id) { return entryById(id); });
}

QString FilesController::pathOf(const QString& id) const {
  return state_.pathOf(id, [this](const QString& key) { return entryById(key); });
}

bool FilesController::canGoUp() const {
  // Until a drive has loaded there is no root id, and "root" stands in for the top folder.
  return state_.currentFolderId != state_.driveRootId.value_or(QStringLiteral("root"));
}

FilesState FilesController::stateForQml() const {
  // The entries are left out so that handing the state over does not carry the whole listing; the
  // page gets the visible ones from visibleEntriesForQml(). loadedCount still tells how many are
  // held, hidden ones and those of other folders included.
  FilesState shown = state_.copyWith({.entries = QList<FileEntry>()});
  shown.loadedCount = state_.entries.size();
  return shown;
}

QVariantList FilesController::visibleEntriesForQml() const {
  QVariantList list;
  const QList<FileEntry>& visible = visibleEntries();
  list.reserve(visible.size());
  for (const FileEntry& entry : visible) list.append(QVariant::fromValue(entry));
  return list;
}

QVariantList FilesController::breadcrumbForQml() const {
  QVariantList list;
  for (const FileCrumb& crumb : breadcrumb())
    list.append(QVariantMap{{QStringLiteral("id"), crumb.id},
                            {QStringLiteral("locked"), crumb.locked},
                            {QStringLiteral("name"), crumb.name}});
  return list;
}

// --- helpers -----------------------------------------------------------------------

std::optional<QString> FilesController::normalisedNasId(std::optional<QString> nasId) const {
  // From here on an absent id means the active NAS and a set one means another. With A active, A
  // becomes absent while B stays B.
  if (nasId && deps_.activeDeviceId) {
    const std::optional<QString> active = deps_.activeDeviceId();
    if (active && *active == *nasId) return std::nullopt;
  }
  return nasId;
}

QString FilesController::cacheNasId(const std::optional<QString>& browseNasId) const {
  // The reverse of normalisedNasId(): the cache needs the real id, because "the active one" would
  // name a different NAS after a switch. With none active the key has an empty id.
  if (browseNasId) return *browseNasId;
  const std::optional<QString> active = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  return active.value_or(QString());
}

QCoro::Task<QList<FileEntry>> FilesController::decorate(std::optional<FileEntry> parent, QList<FileEntry> entries) {
  // Without encryption the entries pass through unchanged. parent is the folder they lie in, and
  // is absent at a drive's top or where the folder is not known.
  if (!deps_.encryption) co_return entries;
  QList<FileEntry> decorated = co_await scope_(deps_.encryption->decorate(std::move(parent), std::move(entries)));
  co_return decorated;
}

// --- opening a drive ---------------------------------------------------------------

namespace {

// A load that succeeded: nothing loading, no failure shown, on the first page.
FilesState::Changes loaded(FilesState::Changes changes) {
  changes.isLoading = false;
  changes.error = std::optional<QString>();
  changes.driveGone = false;
  changes.driveSlow = false;
  changes.accessDenied = false;
  // Pages count from 0, so the next loadMoreCurrentFolder() asks for page 1.
  changes.folderPage = 0;
  changes.isLoadingMore = false;
  return changes;
}

// The drive's top folder as a browse gives it, with the entries to show.
FilesState::Changes atDriveTop(const DriveBrowse& browse, QList<FileEntry> entries,
                               const std::optional<QString>& nasId) {
  // Setting driveRootId is what marks the drive as loaded: refreshes, realtime reloads and rights
  // all depend on it. Another NAS gets no rights here, whatever capabilities its root came with.
  return {.entries = std::move(entries),
          .currentFolderId = browse.root.id,
          .driveRootId = std::optional<QString>(browse.root.id),
          .folderCapabilities = nasId ? FileCapabilities::none() : browse.root.capabilities,
          .folderHasMore = browse.hasMore,
          .browseNasId = nasId};
}

}  // namespace

QList<FileEntry> FilesController::hideIfLocked(QList<FileEntry> entries) const {
  return deps_.encryption ? deps_.encryption->hideIfLocked(std::move(entries)) : entries;
}

QCoro::Task<QList<FileEntry>> FilesController::browsedEntries(QList<FileEntry> files, bool otherNas) {
  // Another NAS's names stay sealed on open; its folder loads unseal them.
  if (!otherNas) {
    QList<FileEntry> decorated = co_await decorate(std::nullopt, std::move(files));
    files = std::move(decorated);
  }
  co_return hideIfLocked(std::move(files));
}

QCoro::Task<void> FilesController::openDrive(std::optional<QString> driveId, QString driveLabel,
                                             std::optional<QString> nasId, std::optional<QString> initialFolderId) {
  // Done first, since everything below takes a set nasId to mean another NAS.
  nasId = normalisedNasId(std::move(nasId));
  // Raised even when the same drive is opened again: loads in flight for the earlier opening find
  // a different number and drop what they bring.
  const int generation = ++loadGeneration_;
  if (initialFolderId) {
    setState(FilesState::opened(driveId, driveLabel, nasId, true));
    co_await openDriveDeep(std::move(driveId), std::move(*initialFolderId), generation, std::move(nasId));
    co_return;
  }
  const QString cacheNas = cacheNasId(nasId);
  const std::optional<CachedBrowse> cached = deps_.cache ? deps_.cache->read(cacheNas, driveId) : std::nullopt;

  // A cached listing is shown at once, however old, and age only decides whether it is fetched
  // again behind it. One stored 10 s ago is simply shown; one stored 31 s ago is shown and
  // revalidated. The revalidation runs under this opening's generation, so it ends with it.
  if (cached) {
    QList<FileEntry> entries = co_await browsedEntries(cached->browse.files, nasId.has_value());
    if (generation != loadGeneration_) co_return;
    setState(FilesState::opened(driveId, driveLabel, nasId, false)
                 .copyWith(atDriveTop(cached->browse, std::move(entries), nasId)));
    if (cached->isStale(deps_.timers->now())) scope_.start(revalidateDrive(driveId, generation, nasId));
    co_return;
  }

  setState(FilesState::opened(driveId, driveLabel, nasId, true));
  std::exception_ptr failure;
  try {
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    DriveBrowse browse = co_await scope_(repository->browse(driveId, nasId));
    // Checked before the cache is written as well as before the state is set: clear() raises the
    // generation, so an answer that arrives after sign-out leaves nothing in the cache.
    if (generation != loadGeneration_) co_return;
    // Stored before names are opened. A later opening decorates the cached files again and so
    // follows the encryption state of that moment.
    if (deps_.cache) deps_.cache->write(cacheNas, driveId, browse);
    QList<FileEntry> entries = co_await browsedEntries(browse.files, nasId.has_value());
    if (generation != loadGeneration_) co_return;
    // Built on state_ as it is now, not as it was before the awaits, so a sort or view changed
    // while loading is kept.
    setState(state_.copyWith(loaded(atDriveTop(browse, std::move(entries), nasId))));
  } catch (...) {
    rethrowIfProgrammingError(component());
    failure = std::current_exception();
  }
  if (failure && generation == loadGeneration_) setState(mapLoadFailure(state_, failure, false));
}

QCoro::Task<void> FilesController::openDriveDeep(std::optional<QString> driveId, QString folderId, int generation,
                                                 std::optional<QString> nasId) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    FileEntry top = co_await scope_(repository->root(driveId, nasId));
    FileListPage page = co_await scope_(repository->list(folderId, 0, nasId));
    if (generation != loadGeneration_) co_return;
    FileCapabilities capabilities = top.capabilities;
    std::optional<FileEntry> parent;
    QList<FileEntry> ancestors;
    // When the folder asked for is the drive's top, the root fetched above already gives the
    // rights and there is no path to look up.
    if (folderId != top.id) {
      FileEntry folder = co_await scope_(repository->get(folderId, nasId));
      if (generation != loadGeneration_) co_return;
      capabilities = folder.capabilities;
      QList<FileEntry> above = co_await foldersAbove(repository, folder, top.id, nasId);
      if (generation != loadGeneration_) co_return;
      // The path runs from the top down, without the top itself but with the opened folder last.
      // For T/A/B/C with C opened, foldersAbove() gives A, B and the list becomes A, B, C.
      ancestors = std::move(above);
      ancestors.append(folder);
      parent = std::move(folder);
    }
    QList<FileEntry> entries = co_await decorate(std::move(parent), std::move(page.files));
    if (generation != loadGeneration_) co_return;
    // Sealed names of encrypted folders on the path are opened like a drive top's.
    const bool sealed =
        std::any_of(ancestors.cbegin(), ancestors.cend(), [](const FileEntry& e) { return e.encrypted(); });
    if (sealed) {
      QList<FileEntry> opened = co_await decorate(std::nullopt, std::move(ancestors));
      if (generation != loadGeneration_) co_return;
      ancestors = std::move(opened);
    }
    setState(state_.copyWith(loaded({
        .entries = hideIfLocked(std::move(entries)),
        .currentFolderId = folderId,
        .driveRootId = std::optional<QString>(top.id),
        .folderCapabilities = nasId ? FileCapabilities::none() : capabilities,
        .folderHasMore = page.hasMore,
        .browseNasId = nasId,
        .ancestors = hideIfLocked(std::move(ancestors)),
    })));
  } catch (...) {
    rethrowIfProgrammingError(component());
    failure = std::current_exception();
  }
  if (failure && generation == loadGeneration_) setState(mapLoadFailure(state_, failure, false));
}

QCoro::Task<QList<FileEntry>> FilesController::foldersAbove(std::shared_ptr<FilesRepository> repository,
                                                            FileEntry folder, QString topId,
                                                            std::optional<QString> nasId) {
  QList<FileEntry> above;
  std::optional<QString> up = folder.parentId;
  // Bounded: a parent chain that loops, or a deep tree, ends the walk; so does a
  // failure (the path is only what the breadcrumb shows).
  while (up && *up != topId && *up != QLatin1String("root") && above.size() < kMaxCrumbWalk) {
    try {
      FileEntry next = co_await scope_(repository->get(*up, nasId));
      // Read before next is moved into the list. Going in at the front turns the upward walk into
      // top-down order: B is fetched first, then A is put before it.
      up = next.parentId;
      above.prepend(std::move(next));
    } catch (...) {
      rethrowIfProgrammingError(component());
      // What was found so far is kept, so a folder that cannot be read shortens the path instead
      // of failing the opening.
      break;
    }
  }
  co_return above;
}

QCoro::Task<void> FilesController::revalidateDrive(std::optional<QString> driveId, int generation,
                                                   std::optional<QString> nasId) {
  try {
    // The NAS the request goes to, not the one active when it answers.
    const QString cacheNas = cacheNasId(nasId);
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    DriveBrowse browse = co_await scope_(repository->browse(driveId, nasId));
    // openFolder() raises the generation as well. Without this check a late answer would take the
    // user from the folder just opened back to the drive's top.
    if (generation != loadGeneration_) co_return;
    if (deps_.cache) deps_.cache->write(cacheNas, driveId, browse);
    // Further pages are not in a browse: the listing shown stays.
    if (pagedPast()) co_return;
    QList<FileEntry> entries = co_await browsedEntries(browse.files, nasId.has_value());
    if (generation != loadGeneration_) co_return;
    setState(state_.copyWith(atDriveTop(browse, std::move(entries), nasId)));
  } catch (...) {
    // Other failures are dropped: the cached listing is already on screen and stays there.
    rethrowIfProgrammingError(component());
  }
}

// --- folders -----------------------------------------------------------------------

QCoro::Task<void> FilesController::loadFolder(QString folderId, bool resetPaging, bool silent, bool refresh) {
  // A silent load needs a loaded drive, and it fetches the first page only. On a listing already
  // paged further it would cut the later pages off, so it gives way unless resetPaging allows
  // that.
  if (silent && (!state_.driveRootId || (!resetPaging && pagedPast()))) co_return;
  // Taken, not raised: a reload belongs to the opening it runs in. Callers that mean to replace
  // earlier loads raise it themselves first.
  const int generation = loadGeneration_;
  if (!silent)
    setState(state_.copyWith({.isLoading = true,
                              .error = std::optional<QString>(),
                              .driveGone = false,
                              .driveSlow = false,
                              .accessDenied = false}));
  std::exception_ptr failure;
  try {
    // The NAS the request goes to, not the one active when it answers.
    const QString nas = cacheNasId(state_.browseNasId);
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    FileListPage page = co_await scope_(repository->list(folderId, 0, state_.browseNasId));
    if (generation != loadGeneration_) co_return;
    // Asked again, since the user may have loaded a further page while this request was out.
    if (silent && !resetPaging && pagedPast()) co_return;
    if (deps_.cache && state_.driveRootId == folderId) {
      // A folder listing brings no root entry, so the cached one is reused, and without one
      // nothing is written. This has to come before page.files is moved into decorate() below.
      if (std::optional<CachedBrowse> cached = deps_.cache->read(nas, state_.driveId))
        deps_.cache->write(nas, state_.driveId, DriveBrowse{cached->browse.root, page.files, page.hasMore});
    }
    std::optional<FileEntry> parent;
    if (const FileEntry* folder = entryById(folderId)) parent = *folder;
    QList<FileEntry> decorated = co_await decorate(std::move(parent), std::move(page.files));
    if (generation != loadGeneration_) co_return;
    decorated = hideIfLocked(std::move(decorated));
    QSet<QString> pageIds;
    pageIds.reserve(decorated.size());
    for (const FileEntry& entry : decorated) pageIds.insert(entry.id);
    QList<FileEntry> merged;
    merged.reserve(state_.entries.size() + decorated.size());
    // Entries of other folders are kept; this folder's old ones go, so that files deleted on the
    // NAS disappear. Ids on the page go too, wherever they were. With a and b in F and c in G, a
    // page for F holding b and c drops all three and adds b and c: a is gone and c has moved.
    for (const FileEntry& entry : state_.entries)
      if (entry.parentId != folderId && !pageIds.contains(entry.id)) merged.append(entry);
    merged.append(decorated);
    setState(state_.copyWith(loaded({.entries = std::move(merged), .folderHasMore = page.hasMore})));
  } catch (...) {
    rethrowIfProgrammingError(component());
    failure = std::current_exception();
  }
  // A silent load fails without a word and leaves the listing as it was.
  if (failure && !silent && generation == loadGeneration_) setState(mapLoadFailure(state_, failure, refresh));
}

QCoro::Task<void> FilesController::openFolder(QString folderId) {
  // Points into the current entries and is used only before the setState() below.
  const FileEntry* entry = entryById(folderId);
  ++loadGeneration_;
  // Rights only within a drive that loaded (before, "root" is a placeholder).
  FileCapabilities capabilities = FileCapabilities::none();
  // Another NAS gives no rights. Within the active one a folder that is not among the loaded
  // entries, such as the drive's top, is taken to have all of them.
  if (!state_.browseNasId && state_.driveRootId) capabilities = entry ? entry->capabilities : FileCapabilities::all();
  revealId_.clear();
  // A selection belongs to the folder it was made in: its actions must never reach
  // entries no longer on screen.
  setState(state_.copyWith({.currentFolderId = folderId,
                            .selection = QSet<QString>(),
                            .selectionMode = false,
                            .folderCapabilities = capabilities}));
  co_await loadFolder(std::move(folderId), false, false, false);
}

QCoro::Task<void> FilesController::goUp() {
  const FileEntry* entry = entryById(state_.currentFolderId);
  QString target;
  // The target is a copy, as openFolder() changes the state. A folder that is not among the loaded
  // entries, or has no parent, leads to the drive's top.
  if (entry && entry->parentId)
    target = *entry->parentId;
  else
    target = state_.driveRootId.value_or(QStringLiteral("root"));
  co_await openFolder(std::move(target));
}

QCoro::Task<void> FilesController::refreshFolder() {
  if (state_.isLoading) co_return;
  // With a drive loaded only the current folder is fetched again. If the drive never loaded and
  // shows an error there is no folder to reload, so the whole opening is repeated with the same
  // drive, label and NAS.
  if (state_.driveRootId) {
    co_await loadFolder(state_.currentFolderId);
  } else if (state_.error) {
    co_await openDrive(state_.driveId, state_.driveLabel, state_.browseNasId);
  }
}

QCoro::Task<void> FilesController::loadMoreCurrentFolder() {
  if (!state_.folderHasMore || loadingMore_ || state_.isLoading) co_return;
  // Raised before the first await, so a second call while the page is on its way is turned away.
  // An early return added below has to lower it, or no further page would be asked for.
  loadingMore_ = true;
  const int generation = loadGeneration_;
  const QString folderId = state_.currentFolderId;
  const int page = state_.folderPage;
  setState(state_.copyWith({.isLoadingMore = true}));
  try {
    std::shared_ptr<FilesRepository> repository = deps_.repository();
    FileListPage next = co_await scope_(repository->list(folderId, page + 1, state_.browseNasId));
    if (generation != loadGeneration_ || state_.currentFolderId != folderId) {
      loadingMore_ = false;
      co_return;
    }
    std::optional<FileEntry> parent;
    if (const FileEntry* folder = entryById(folderId)) parent = *folder;
    QList<FileEntry> decorated = co_await decorate(std::move(parent), std::move(next.files));
    if (generation != loadGeneration_ || state_.currentFolderId != folderId) {
      loadingMore_ = false;
      co_return;
    }
    decorated = hideIfLocked(std::move(decorated));
    // Taken out, not copied: appending to the one list is what keeps a large folder
    // linear.
    FilesState grown = std::move(state_);
    // state_ is moved from until setStateAppended() puts the grown state back, so there must be no
    // await or signal in between.
    const qsizetype from = grown.entries.size();
    QSet<QString> appended;
    for (FileEntry& entry : decorated) {
      // The NAS's listing can shift between two pages. With pages of three, a, b, c are loaded; a
      // new file sorting first pushes c onto the next page, where it comes again and is skipped.
      // index_ still describes the list before this page, so appended catches an id that occurs
      // twice within it.
      if (index_.first.contains(entry.id) || appended.contains(entry.id)) continue;
      appended.insert(entry.id);
      grown.entries.append(std::move(entry));
    }
    grown.folderPage = page + 1;
    grown.folderHasMore = next.hasMore;
    grown.isLoadingMore = false;
    // Lowered before the signal goes out, so that a listener may ask for the next page at once.
    loadingMore_ = false;
    setStateAppended(std::move(grown), from);
  } catch (...) {
    rethrowIfProgrammingError(component());
    loadingMore_ = false;
    if (generation == loadGeneration_) setState(state_.copyWith({.isLoadingMore = false}));
  }
}

// --- sort and view -----------------------------------------------------------------

void FilesController::setSort(FileSortField field) {
  // Choosing the current field again turns the direction round; another field starts ascending.
  if (field == state_.sortField)
    setState(state_.copyWith({.sortAscending = !state_.sortAscending}));
  else
    setState(state_.copyWith({.sortField = field, .sortAscending = true}));
}

void FilesController::toggleShowHidden() { setState(state_.copyWith({.showHidden = !state_.showHidden})); }

void FilesController::toggleViewMode() {
  setState(
      state_.copyWith({.viewMode = state_.viewMode == FileViewMode::list ? FileViewMode::grid : FileViewMode::list}));
}

// --- realtime and encryption -------------------------------------------------------

void FilesController::scheduleRealtimeRefresh() {
  if (!state_.driveRootId || state_.isLoading) return;
  // Each event starts the wait afresh, so a burst of changes ends in one reload, once it has been
  // quiet for kRealtimeQuietMs.
  if (realtimeTimer_ != 0) deps_.timers->cancel(realtimeTimer_);
  realtimeTimer_ = deps_.timers->schedule(kRealtimeQuietMs, [this, life = scope_.life()] {
    if (!life) return;
    // The timer has fired, so its id is cleared and nobody cancels it later. The folder is read
    // now, not when the event came, so the reload is for the one on screen.
    realtimeTimer_ = 0;
    scope_.start(loadFolder(state_.currentFolderId, false, true));
  });
}

void FilesController::showDriveGone(const QString& error) {
  // The entries stay in the state; the rights are taken away with the drive.
  setState(state_.copyWith({.isLoading = false,
                            .error = std::optional<QString>(error),
                            .driveGone = true,
                            .driveSlow = false,
                            .folderCapabilities = FileCapabilities::none()}));
}

void FilesController::onEncryptionChanged() {
  if (!state_.driveRootId) return;
  if (deps_.encryption->unlocked()) {
    if (state_.isLoading) return;
    // Loads started before the unlock may bring names that are still sealed, so they are dropped.
    // resetPaging is set because the listing has to be fetched again even if it was paged further.
    ++loadGeneration_;
    scope_.start(loadFolder(state_.currentFolderId, true, true));
  } else {
    // Locking needs no request: the entries held are filtered in place. Loads still under way call
    // hideIfLocked() themselves after decorating.
    setState(state_.copyWith({.entries = deps_.encryption->hideIfLocked(state_.entries)}));
  }
}

void FilesController::revealAfterOpen(const QString& id) {
  if (revealId_ == id) return;
  revealId_ = id;
  // revealId_ is not part of FilesState, so no setState() announces it.
  emit stateChanged();
}

void FilesController::clear() {
  // Loads in flight then neither show their listing nor write it to the cache.
  ++loadGeneration_;
  revealId_.clear();
  loadingMore_ = false;
  if (realtimeTimer_ != 0) deps_.timers->cancel(std::exchange(realtimeTimer_, 0));
  // The sign-out empties the offline queue too.
  queuedDeleteJobs_.clear();
  rejectedDeletes_.clear();
  setState(FilesState());
}

// --- upload jobs -------------------------------------------------------------------

FileUploadJobs::Deps FilesController::uploadDeps() {
  // The callbacks that read the state do so when they are called, so a job sees the folder and the
  // rights of that moment, not those at construction.
  FileUploadJobs::Deps jobs;
  jobs.currentFolderId = [this] { return state_.currentFolderId; };
  jobs.currentFolderEntry = [this]() -> std::optional<FileEntry> {
    if (const FileEntry* folder = entryById(state_.currentFolderId)) return *folder;
    return std::nullopt;
  };
  jobs.canWrite = [this] { return state_.canWrite(); };
  jobs.activeNasId = [this]() -> std::optional<QString> {
    return deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  };
  jobs.refreshFolder = [this] { return refreshFolder(); };
  // The list passed in is not used, because setState() fetches the rows from uploads_ itself. The
  // entries stay shared, so publishing progress does not sort the folder again.
  jobs.publish = [this](const QList<UploadJob>&) { setState(state_); };
  jobs.pickFiles = deps_.pickFiles;
  jobs.upload = [this](std::optional<QString> nasId, UploadRequest request, UploadSource source) {
    return sendUpload(deps_.repository(), std::move(nasId), std::move(request), std::move(source));
  };
  jobs.uploaderFor = deps_.uploaderFor;
  jobs.encrypted = deps_.encryptedUploads;
  jobs.timers = deps_.timers;
  return jobs;
}

QCoro::Task<FileEntry> FilesController::sendUpload(std::shared_ptr<FilesRepository> repository,
                                                   std::optional<QString> nasId, UploadRequest request,
                                                   UploadSource source) {
  // Thrown inside the coroutine, so it reaches whoever awaits the upload. The repository is held
  // by value and lives until the upload has ended.
  if (!repository) throw std::runtime_error("no files repository");
  FileUploadOptions options;
  options.mimeType = std::move(request.mimeType);
  options.nasId = std::move(nasId);
  options.onProgress = std::move(request.progress);
  options.onStatus = std::move(request.status);
  FileEntry entry = co_await repository->upload(std::move(request.idempotencyKey), std::move(request.fileName),
                                                std::move(request.parentId), std::move(source), std::move(options));
  co_return entry;
}

QCoro::Task<void> FilesController::pickAndUpload() { co_await scope_(uploads_->pickAndUpload()); }

QCoro::Task<void> FilesController::uploadFiles(QList<PickedUpload> files) {
  co_await scope_(uploads_->uploadFiles(std::move(files)));
}

QCoro::Task<void> FilesController::retryUpload(QString id) { co_await scope_(uploads_->retryUpload(std::move(id))); }

void FilesController::dismissUpload(const QString& id) { uploads_->dismissUpload(id); }

void FilesController::pickUploads() { scope_.start(pickAndUpload()); }

void FilesController::uploadLocalFiles(const QStringList& paths) {
  QList<PickedUpload> files;
  for (const QString& path : paths)
    if (std::optional<PickedUpload> picked = FileUploadJobs::pickedFromFile(path)) files.append(std::move(*picked));
  if (!files.isEmpty()) scope_.start(uploadFiles(std::move(files)));
}

void FilesController::retryUploadById(const QString& id) { scope_.start(retryUpload(id)); }

// --- the page's calls --------------------------------------------------------------

void FilesController::open(const QString& driveId, const QString& driveLabel, const QString& nasId,
                           const QString& folderId) {
  // Returns at once: the opening runs in the scope and the page learns of it through stateChanged.
  scope_.start(openDrive(nonEmpty(driveId), driveLabel, nonEmpty(nasId), nonEmpty(folderId)));
}

void FilesController::openFolderById(const QString& folderId) { scope_.start(openFolder(folderId)); }
void FilesController::refresh() { scope_.start(refreshFolder()); }
void FilesController::loadMore() { scope_.start(loadMoreCurrentFolder()); }
void FilesController::up() { scope_.start(goUp()); }

void FilesController::sortBy(int field) {
  // The field comes as a plain number, so it is checked before the cast. type has to stay the last
  // sort field, as one placed after it would be ignored here.
  if (field < 0 || field > static_cast<int>(FileSortField::type)) return;
  setSort(static_cast<FileSortField>(field));
}

}  // namespace lk
