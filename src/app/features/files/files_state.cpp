/*
 * Derives new file browser states from old ones, and from a state what the screen shows. Edits go
 * through copyWith and failed loads through mapLoadFailure; both return a new value. The sorted
 * listing, the breadcrumb and an entry's path are computed on each call from a flat list of loaded
 * entries, where parent ids are the only tree structure. The walks up that tree also consult the
 * separate ancestors list, which the listing does not read.
 */
#include "features/files/files_state.h"

#include <algorithm>

#include "core/api/api_exception.h"

namespace lk {
namespace {

// Tests only the outer optional. For a field that is itself optional, an outer value holding an
// empty inner one is still assigned, which is how error or browseNasId gets cleared.
template <typename T>
void take(T& field, std::optional<T>& change) {
  if (change) field = std::move(*change);
}

QStringList sortedList(const QSet<QString>& set) {
  QStringList list(set.begin(), set.end());
  list.sort();
  return list;
}

int compareValues(const auto& a, const auto& b) { return a < b ? -1 : (b < a ? 1 : 0); }

// A loaded entry (through the lookup when given), else a folder above a directly
// opened one.
const FileEntry* lookUp(const FilesState& state, const FilesState::Lookup& lookup, const QString& id) {
  const FileEntry* found = lookup ? lookup(id) : state.entryById(id);
  return found ? found : state.ancestorById(id);
}

}  // namespace

FilesState FilesState::copyWith(Changes changes) const& {
  FilesState next = *this;
  // The move picks the rvalue overload; calling copyWith on plain next would choose this overload
  // again and recurse without end.
  return std::move(next).copyWith(std::move(changes));
}

// Moves the whole state out at the end, so the object it is called on must not be relied on
// afterwards. driveId, driveLabel and loadedCount have no counterpart in Changes and carry over.
FilesState FilesState::copyWith(Changes c) && {
  take(entries, c.entries);
  take(currentFolderId, c.currentFolderId);
  take(driveRootId, c.driveRootId);
  take(viewMode, c.viewMode);
  take(sortField, c.sortField);
  take(sortAscending, c.sortAscending);
  take(selection, c.selection);
  take(selectionMode, c.selectionMode);
  take(clipboard, c.clipboard);
  take(clipboardIsCut, c.clipboardIsCut);
  take(isLoading, c.isLoading);
  take(error, c.error);
  take(uploads, c.uploads);
  take(driveGone, c.driveGone);
  take(driveSlow, c.driveSlow);
  take(accessDenied, c.accessDenied);
  take(showHidden, c.showHidden);
  take(folderCapabilities, c.folderCapabilities);
  take(folderPage, c.folderPage);
  take(folderHasMore, c.folderHasMore);
  take(isLoadingMore, c.isLoadingMore);
  take(browseNasId, c.browseNasId);
  take(notices, c.notices);
  take(ancestors, c.ancestors);
  return std::move(*this);
}

FilesState FilesState::opened(std::optional<QString> driveId, QString driveLabel, std::optional<QString> browseNasId,
                              bool loading) {
  FilesState state;
  state.driveId = std::move(driveId);
  state.driveLabel = std::move(driveLabel);
  state.browseNasId = std::move(browseNasId);
  state.isLoading = loading;
  return state;
}

// Linear search. The pointer refers into entries, so it holds only while this state lives and that
// list is not changed.
const FileEntry* FilesState::entryById(const QString& id) const {
  for (const FileEntry& entry : entries)
    if (entry.id == id) return &entry;
  return nullptr;
}

const FileEntry* FilesState::ancestorById(const QString& id) const {
  for (const FileEntry& entry : ancestors)
    if (entry.id == id) return &entry;
  return nullptr;
}

bool visibleOrderLess(const FileEntry& a, const QString& lowerA, const FileEntry& b, const QString& lowerB,
                      FileSortField field, bool ascending) {
  // Code units, never the locale: the same order on every machine.
  const int byName = QString::compare(lowerA, lowerB, Qt::CaseSensitive);
  int order = 0;
  switch (field) {
    case FileSortField::name:
      order = byName;
      break;
    case FileSortField::date:
      order = compareValues(a.updatedAt, b.updatedAt);
      break;
    case FileSortField::size:
      order = compareValues(a.sizeBytes, b.sizeBytes);
      break;
    case FileSortField::type:
      order = QString::compare(a.mimeType.value_or(QString()), b.mimeType.value_or(QString()), Qt::CaseSensitive);
      break;
  }
  // Equal dates, sizes or types are ordered by name: sizes 5 and 5 with names "a" and "b" put "a"
  // first ascending and last descending.
  if (order == 0) order = byName;
  // Both directions compare strictly, because std::sort needs false for equal elements; negating
  // the ascending result would return true for them.
  return ascending ? order < 0 : order > 0;
}

QList<FileEntry> FilesState::visibleEntries() const {
  QList<FileEntry> shown;
  std::vector<QString> lower;
  for (const FileEntry& entry : entries) {
    if (entry.parentId != currentFolderId) continue;
    if (!showHidden && entry.name.startsWith(QLatin1Char('.'))) continue;
    shown.append(entry);
    lower.push_back(entry.name.toLower());
  }
  // Indices are sorted instead of entries, so lower[i] keeps belonging to shown[i] and each name
  // is lower-cased once, not per comparison.
  std::vector<qsizetype> order(shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    // Decided before the direction is applied, so folders stay on top in descending order too.
    if (shown[a].isFolder() != shown[b].isFolder()) return shown[a].isFolder();
    return visibleOrderLess(shown[a], lower[a], shown[b], lower[b], sortField, sortAscending);
  });
  QList<FileEntry> sorted;
  sorted.reserve(shown.size());
  for (qsizetype i : order) sorted.append(shown[i]);
  return sorted;
}

QList<FileCrumb> FilesState::breadcrumb(const Lookup& lookup) const {
  const auto find = [&](const QString& id) { return lookUp(*this, lookup, id); };
  QList<FileCrumb> crumbs;
  QString id = currentFolderId;
  const QString top = driveRootId.value_or(QStringLiteral("root"));
  // A parent chain that loops ends once every entry was walked.
  qsizetype steps = 0;
  // "root" also ends the walk when the drive has its own root id, since an entry without a parent
  // is given "root" below. Two entries that name each other as parent pass at steps 0, 1 and 2,
  // then the bound stops them.
  while (id != top && id != QLatin1String("root") && steps++ <= entries.size() + ancestors.size()) {
    const FileEntry* entry = find(id);
    if (!entry) break;
    crumbs.prepend(FileCrumb{entry->id, entry->encrypted(), entry->name});
    id = entry->parentId.value_or(QStringLiteral("root"));
  }
  const QString label = driveLabel.isEmpty() ? QString::fromLatin1(files_texts::kHomeCrumb) : driveLabel;
  crumbs.prepend(FileCrumb{top, false, label});
  return crumbs;
}

QString FilesState::pathOf(const QString& id, const Lookup& lookup) const {
  const auto find = [&](const QString& key) { return lookUp(*this, lookup, key); };
  const FileEntry* entry = find(id);
  if (!entry) return QString();
  const QString top = driveRootId.value_or(QStringLiteral("root"));
  QStringList names{entry->name};
  qsizetype steps = 0;
  std::optional<QString> parent = entry->parentId;
  // Stops on the top folder's id before its name is added, so a file in Sub inside Vault gives
  // "/Vault/Sub/x.jpg".
  while (parent && *parent != top && *parent != QLatin1String("root") && steps++ <= entries.size() + ancestors.size()) {
    const FileEntry* ancestor = find(*parent);
    if (!ancestor) break;
    names.prepend(ancestor->name);
    parent = ancestor->parentId;
  }
  return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

QStringList FilesState::selectionList() const { return sortedList(selection); }

// The failure must hold an exception: std::rethrow_exception on an empty pointer is undefined.
FilesState mapLoadFailure(const FilesState& state, const std::exception_ptr& failure, bool refresh) {
  FilesState next = state;
  next.isLoading = false;
  // Cleared first, so at most one of the three flags is set afterwards, and it belongs to this
  // failure, not an earlier one.
  next.driveGone = false;
  next.driveSlow = false;
  next.accessDenied = false;
  const char* text = refresh ? files_texts::kRefreshFailed : files_texts::kLoadFailed;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    const QString& code = e.code();
    if (code == QLatin1String("GONE_DRIVE")) {
      next.driveGone = true;
      next.folderCapabilities = FileCapabilities::none();  // nothing to write into
      text = files_texts::kDriveGone;
    } else if (code == QLatin1String("UNAVAILABLE_DRIVE_SLOW")) {
      next.driveSlow = true;
      text = files_texts::kDriveSlow;
    } else if (code == QLatin1String("PERMISSION_DRIVE_READONLY")) {
      next.accessDenied = true;
      text = files_texts::kDriveReadOnly;
    } else if (code == QLatin1String("PERMISSION_DENIED") || code == QLatin1String("PERMISSION_OS_DENIED")) {
      next.accessDenied = true;
      text = files_texts::kPermissionDenied;
    }
  } catch (...) {
  }
  // An unlisted code or another exception type arrives here with the general text chosen above.
  // UTF-8 is needed because the read-only text holds a dash outside ASCII.
  next.error = QString::fromUtf8(text);
  return next;
}

}  // namespace lk
