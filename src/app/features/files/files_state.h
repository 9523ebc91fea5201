#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <exception>
#include <functional>
#include <optional>

#include "core/files/file_entry.h"
#include "features/files/uploads/upload_job.h"

namespace lk {

enum class FileViewMode { list, grid };
enum class FileSortField { name, date, size, type };

// One crumb of the path from the drive's top folder to the current one.
struct FileCrumb {
  QString id;
  bool locked = false;
  QString name;
  bool operator==(const FileCrumb&) const = default;
};

// The file browser's one state value: which drive of which NAS is open, the current
// folder, every entry loaded so far (of every folder visited, in load order), paging,
// sorting, selection and clipboard, and the last load failure. Immutable: changes go
// through copyWith. QML reads the fields; lists come as QVariantLists of FileEntry.
struct FilesState {
  Q_GADGET
  Q_PROPERTY(QString currentFolderId MEMBER currentFolderId)
  Q_PROPERTY(QString driveId READ driveIdText)
  Q_PROPERTY(QString driveLabel MEMBER driveLabel)
  Q_PROPERTY(QString driveRootId READ driveRootIdText)
  Q_PROPERTY(bool hasDriveRoot READ hasDriveRoot)
  Q_PROPERTY(int viewMode READ viewModeIndex)
  Q_PROPERTY(int sortField READ sortFieldIndex)
  Q_PROPERTY(bool sortAscending MEMBER sortAscending)
  Q_PROPERTY(QStringList selection READ selectionList)
  Q_PROPERTY(bool selectionMode MEMBER selectionMode)
  Q_PROPERTY(QStringList clipboard MEMBER clipboard)
  Q_PROPERTY(bool clipboardIsCut MEMBER clipboardIsCut)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(QString error READ errorText)
  Q_PROPERTY(bool hasError READ hasError)
  Q_PROPERTY(bool driveGone MEMBER driveGone)
  Q_PROPERTY(bool driveSlow MEMBER driveSlow)
  Q_PROPERTY(bool accessDenied MEMBER accessDenied)
  Q_PROPERTY(bool showHidden MEMBER showHidden)
  Q_PROPERTY(bool canWrite READ canWrite)
  Q_PROPERTY(bool canTrash READ canTrash)
  Q_PROPERTY(bool canVersion READ canVersion)
  Q_PROPERTY(bool canShare READ canShare)
  Q_PROPERTY(int folderPage MEMBER folderPage)
  Q_PROPERTY(bool folderHasMore MEMBER folderHasMore)
  Q_PROPERTY(bool isLoadingMore MEMBER isLoadingMore)
  Q_PROPERTY(QString browseNasId READ browseNasIdText)
  Q_PROPERTY(QStringList notices MEMBER notices)
  Q_PROPERTY(int entryCount READ entryCount)

public:
  QList<FileEntry> entries;
  QString currentFolderId = QStringLiteral("root");
  std::optional<QString> driveId;  // none: the NAS's default drive
  QString driveLabel;
  std::optional<QString> driveRootId;
  FileViewMode viewMode = FileViewMode::list;
  FileSortField sortField = FileSortField::name;
  bool sortAscending = true;
  QSet<QString> selection;
  bool selectionMode = false;
  // In the order copied or cut (a paste clones in that order), without repeats.
  QStringList clipboard;
  bool clipboardIsCut = false;
  bool isLoading = false;
  std::optional<QString> error;
  QList<UploadJob> uploads;
  bool driveGone = false;
  bool driveSlow = false;
  bool accessDenied = false;
  bool showHidden = false;
  // No rights until a load of the drive succeeded: writes before it would go to the
  // placeholder "root".
  FileCapabilities folderCapabilities = FileCapabilities::none();
  int folderPage = 0;
  bool folderHasMore = false;
  bool isLoadingMore = false;
  std::optional<QString> browseNasId;  // none: the active NAS
  QStringList notices;
  // A folder opened directly by its id and the folders above it (top-down): only the
  // breadcrumb and paths read them, so going up still lands on the drive's top.
  QList<FileEntry> ancestors;
  // What entryCount reads when set: a copy made without its entries keeps their count.
  std::optional<qsizetype> loadedCount;

  // Every field but driveId and driveLabel; a field left out keeps its value. For
  // error, an outer value holding none clears it.
  struct Changes {
    std::optional<QList<FileEntry>> entries;
    std::optional<QString> currentFolderId;
    std::optional<std::optional<QString>> driveRootId;
    std::optional<FileViewMode> viewMode;
    std::optional<FileSortField> sortField;
    std::optional<bool> sortAscending;
    std::optional<QSet<QString>> selection;
    std::optional<bool> selectionMode;
    std::optional<QStringList> clipboard;
    std::optional<bool> clipboardIsCut;
    std::optional<bool> isLoading;
    std::optional<std::optional<QString>> error;
    std::optional<QList<UploadJob>> uploads;
    std::optional<bool> driveGone;
    std::optional<bool> driveSlow;
    std::optional<bool> accessDenied;
    std::optional<bool> showHidden;
    std::optional<FileCapabilities> folderCapabilities;
    std::optional<int> folderPage;
    std::optional<bool> folderHasMore;
    std::optional<bool> isLoadingMore;
    std::optional<std::optional<QString>> browseNasId;
    std::optional<QStringList> notices;
    std::optional<QList<FileEntry>> ancestors;
  };
  FilesState copyWith(Changes changes) const&;
  FilesState copyWith(Changes changes) &&;

  // The state of a drive just opened: the initial state with the drive, its label and
  // NAS, loading while the first load runs. No rights until that load succeeds (then
  // the folder's own on the active NAS, none on another).
  static FilesState opened(std::optional<QString> driveId, QString driveLabel, std::optional<QString> browseNasId,
                           bool loading);

  // The first entry with this id, or none.
  const FileEntry* entryById(const QString& id) const;
  // The entry of that id among `ancestors`, or none.
  const FileEntry* ancestorById(const QString& id) const;
  // The children of the current folder as shown: hidden names left out unless
  // showHidden, sorted, folders first. Computes it anew (the controller keeps one).
  QList<FileEntry> visibleEntries() const;
  // How breadcrumb and pathOf find an entry by id; none: entryById.
  using Lookup = std::function<const FileEntry*(const QString& id)>;
  // The drive's crumb first, then each loaded ancestor down to the current folder.
  QList<FileCrumb> breadcrumb(const Lookup& lookup = {}) const;
  // "/" and the names from below the drive's top folder down to the entry; empty
  // when the entry is not loaded.
  QString pathOf(const QString& id, const Lookup& lookup = {}) const;

  QString driveIdText() const { return driveId.value_or(QString()); }
  QString driveRootIdText() const { return driveRootId.value_or(QString()); }
  bool hasDriveRoot() const { return driveRootId.has_value(); }
  int viewModeIndex() const { return static_cast<int>(viewMode); }
  int sortFieldIndex() const { return static_cast<int>(sortField); }
  QStringList selectionList() const;
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  bool canWrite() const { return folderCapabilities.canWrite; }
  bool canTrash() const { return folderCapabilities.canTrash; }
  bool canVersion() const { return folderCapabilities.canVersion; }
  bool canShare() const { return folderCapabilities.canShare; }
  QString browseNasIdText() const { return browseNasId.value_or(QString()); }
  int entryCount() const { return static_cast<int>(loadedCount.value_or(entries.size())); }
};

// The order of visibleEntries before folders are put first: true when a comes
// before b. Names compare lower-cased by UTF-16 code units (never by locale); equal
// keys fall back to the name; descending reverses the whole comparison.
// lowerA and lowerB: the names lower-cased (QString::toLower), computed once.
bool visibleOrderLess(const FileEntry& a, const QString& lowerA, const FileEntry& b, const QString& lowerB,
                      FileSortField field, bool ascending);

// The texts of load failures.
namespace files_texts {
inline constexpr const char* kDriveGone = "This drive is no longer connected.";
inline constexpr const char* kDriveSlow = "This drive is taking long to respond.";
inline constexpr const char* kDriveReadOnly =
    "This folder is read-only, so nothing can be added or changed here. On a Mac the top level of the system disk is "
    "protected — pick a folder such as Desktop or Documents instead.";
inline constexpr const char* kPermissionDenied =
    "You do not have permission to browse this folder. Ask an admin for access or approval.";
inline constexpr const char* kRefreshFailed = "Could not refresh files. Check your connection and try again.";
inline constexpr const char* kLoadFailed = "Could not load files. Check your connection and try again.";
inline constexpr const char* kHomeCrumb = "Home";
}  // namespace files_texts

// The state after a load failed: loading off, the flags and the text of the failure
// (a refresh or a first load); entries and everything else unchanged.
FilesState mapLoadFailure(const FilesState& state, const std::exception_ptr& failure, bool refresh);

}  // namespace lk
