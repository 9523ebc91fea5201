#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "core/files/file_entry.h"
#include "features/files/files_state.h"

namespace lk {

// One row of a files-screen menu. `value` is what the screen acts on.
struct FilesMenuItem {
  QString value;
  QString label;
  QString icon;
  bool destructive = false;
  bool enabled = true;
  bool divider = false;
  int height = 48;
  // The sort row of the current field: "arrow_upward" or "arrow_downward".
  QString trailingIcon;

  bool operator==(const FilesMenuItem&) const = default;
  QVariantMap toVariant() const;
};

// What decides the items of an entry's menus: the entry, the current folder's rights,
// the user's role on the NAS (empty while unknown) and whether another NAS is browsed.
struct FilesMenuContext {
  FileCapabilities folder = FileCapabilities::all();
  QString role;
  bool otherNas = false;

  // The folder allows sharing and the user is no guest (an unknown role is none).
  bool sharingAllowed() const;
};

// An image file of the active NAS.
bool canUseAsLogo(const FileEntry& entry, const FilesMenuContext& context);

// The popup menu that ends a list row in the narrow layout.
QList<FilesMenuItem> entryMenuItems(const FileEntry& entry, const FilesMenuContext& context);
// The secondary-click menu of a row or tile in the wide layout.
QList<FilesMenuItem> contextMenuItems(const FileEntry& entry, const FilesMenuContext& context);
// The toolbar's "more" menu: view, hidden files, a divider, the "Sort by" header and the
// four sort rows.
QList<FilesMenuItem> optionsMenuItems(FileViewMode view, bool showHidden, FileSortField sortField, bool sortAscending);
// The sort field of an options row's value ("sort_name" …); -1 for any other value.
int sortFieldOfValue(const QString& value);

// What opening an entry does.
enum class FileOpenAction { saveToDevice, unlockThenOpenFolder, openFolder, openFile };
FileOpenAction openActionFor(const FileEntry& entry, bool otherNas, bool encryptionLocked);

// The properties sheet's rows: { key, label, value, icon }, in order.
QVariantList propertiesRows(const FileEntry& entry, const QString& path);

// The notice of a delete: "\"a.txt\" deleted" for one entry, else "N items deleted".
QString deleteNoticeText(const QList<FileEntry>& removed);
// The entries of a delete whose parent was not deleted with them, in list order.
QList<FileEntry> topEntriesOf(const QList<FileEntry>& removed);

QVariantList menuItemsToVariant(const QList<FilesMenuItem>& items);

namespace files_menu_texts {
inline constexpr const char* kUndo = "Undo";
inline constexpr const char* kUndoFailed = "Couldn't undo — the file is in Trash.";
inline constexpr const char* kLogoUpdated = "Studio logo updated.";
inline constexpr const char* kLogoFailed = "Could not save your studio branding.";
}  // namespace files_menu_texts

}  // namespace lk
