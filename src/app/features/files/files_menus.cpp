/*
 * Builds the rows of the files screen's menus, and answers small questions around them: what
 * opening an entry does, what its properties sheet lists, how a delete is announced. Everything
 * here is a free function of its arguments with no state shared between calls. A menu builder
 * appends rows in display order, leaving out those the entry, folder rights, role or NAS rule out,
 * and menuItemsToVariant then flattens the list into maps. A row's value is the contract with the
 * code that handles a click, so changing one here means changing the handler too.
 */
#include "features/files/files_menus.h"

#include <QSet>

#include "core/files/file_format.h"

namespace lk {

namespace {

// Labels are read as UTF-8 because some hold "…", which is several bytes; values and icon names
// are plain ASCII. Fields not set here keep the struct's defaults: enabled, no divider, height 48.
FilesMenuItem item(const char* value, const char* label, const char* icon = "", bool destructive = false) {
  FilesMenuItem result;
  result.value = QString::fromLatin1(value);
  result.label = QString::fromUtf8(label);
  result.icon = QString::fromLatin1(icon);
  result.destructive = destructive;
  return result;
}

}  // namespace

// The map is built by hand, so a new field of the struct reaches its readers only when it is added
// here as well.
QVariantMap FilesMenuItem::toVariant() const {
  return {{QStringLiteral("value"), value},     {QStringLiteral("label"), label},
          {QStringLiteral("icon"), icon},       {QStringLiteral("destructive"), destructive},
          {QStringLiteral("enabled"), enabled}, {QStringLiteral("divider"), divider},
          {QStringLiteral("height"), height},   {QStringLiteral("trailingIcon"), trailingIcon}};
}

bool FilesMenuContext::sharingAllowed() const { return folder.canShare && role != QLatin1String("guest"); }

// The MIME type alone decides, not the file name: an entry without one is refused, and the
// optional is tested before it is read.
bool canUseAsLogo(const FileEntry& entry, const FilesMenuContext& context) {
  return !entry.isFolder() && entry.mimeType && entry.mimeType->startsWith(QLatin1String("image/")) &&
         !context.otherNas;
}

QList<FilesMenuItem> entryMenuItems(const FileEntry& entry, const FilesMenuContext& context) {
  const bool file = !entry.isFolder();
  const bool sharing = context.sharingAllowed();
  QList<FilesMenuItem> items;
  // Here a file and a folder both get "share-link", and only a folder gets "share-user" as well.
  if (sharing) items << item("share-link", "Share link");
  if (sharing && !file) items << item("share-user", "Share with user");
  if (file) items << item("open-with", "Open with…");
  // Download and copy need no right on the folder; rename and cut below both need canWrite.
  items << item("download", "Download") << item("copy", "Copy");
  if (context.folder.canWrite) items << item("rename", "Rename") << item("cut", "Cut");
  if (context.folder.canTrash) items << item("delete", "Delete");
  if (canUseAsLogo(entry, context)) items << item("use-as-logo", "Use as studio logo");
  items << item("properties", "Properties");
  return items;
}

QList<FilesMenuItem> contextMenuItems(const FileEntry& entry, const FilesMenuContext& context) {
  const bool file = !entry.isFolder();
  const bool sharing = context.sharingAllowed();
  QList<FilesMenuItem> items;
  items << item("open", "Open", "open_in_new");
  if (file) items << item("open-with", "Open with…", "apps");
  if (context.folder.canWrite) items << item("rename", "Rename", "edit");
  items << item("copy", "Copy", "content_copy");
  if (context.folder.canWrite) items << item("cut", "Cut", "content_cut");
  // A folder gets two share rows, a file the single value "share". The popup menu uses
  // "share-link" for a file, so a handler serving both menus has to know both values.
  if (sharing && !file)
    items << item("share-link", "Share link…", "share") << item("share-user", "Share with user…", "people");
  if (sharing && file) items << item("share", "Share…", "share");
  if (canUseAsLogo(entry, context)) items << item("use-as-logo", "Use as studio logo", "storefront");
  if (context.folder.canVersion) items << item("versions", "Versions", "history");
  // The only row marked destructive; the popup menu's delete row keeps the default false.
  if (context.folder.canTrash) items << item("delete", "Delete", "delete_outline", true);
  items << item("properties", "Properties", "info_outline");
  return items;
}

QList<FilesMenuItem> optionsMenuItems(FileViewMode view, bool showHidden, FileSortField sortField, bool sortAscending) {
  QList<FilesMenuItem> items;
  // Both toggles name the state a click leads to, not the present one: in list view the row reads
  // "Grid view". The value is the same either way, so the handler must know the current state
  // itself.
  items << (view == FileViewMode::list ? item("view", "Grid view", "grid_view")
                                       : item("view", "List view", "view_list"));
  items << (showHidden ? item("hidden", "Hide hidden files", "visibility_off")
                       : item("hidden", "Show hidden files", "visibility"));
  FilesMenuItem divider;
  divider.divider = true;
  divider.enabled = false;
  divider.height = 1;
  items << divider;
  FilesMenuItem header = item("", "Sort by");
  header.enabled = false;
  header.height = 32;
  items << header;
  const struct {
    FileSortField field;
    const char* value;
    const char* label;
    const char* icon;
  } sorts[] = {{FileSortField::name, "sort_name", "Name", "sort_by_alpha"},
               {FileSortField::date, "sort_date", "Date", "schedule"},
               {FileSortField::size, "sort_size", "Size", "data_usage"},
               {FileSortField::type, "sort_type", "Type", "category"}};
  for (const auto& sort : sorts) {
    // Only the row of the current field gets an arrow. Sorting by size, descending, puts
    // "arrow_downward" on "sort_size" and leaves the other three without one.
    FilesMenuItem row = item(sort.value, sort.label, sort.icon);
    if (sort.field == sortField)
      row.trailingIcon = sortAscending ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward");
    items << row;
  }
  return items;
}

int sortFieldOfValue(const QString& value) {
  // The position in this list is returned as the number of a FileSortField, so the order must
  // match the enum's: "sort_type" gives 3.
  static const QStringList values = {QStringLiteral("sort_name"), QStringLiteral("sort_date"),
                                     QStringLiteral("sort_size"), QStringLiteral("sort_type")};
  return static_cast<int>(values.indexOf(value));
}

FileOpenAction openActionFor(const FileEntry& entry, bool otherNas, bool encryptionLocked) {
  // The first two checks settle every file, so what follows concerns folders only. A file of the
  // active NAS is opened even while encryption is locked.
  if (otherNas && !entry.isFolder()) return FileOpenAction::saveToDevice;
  if (!entry.isFolder()) return FileOpenAction::openFile;
  if (entry.encrypted() && !otherNas && encryptionLocked) return FileOpenAction::unlockThenOpenFolder;
  return FileOpenAction::openFolder;
}

QVariantList propertiesRows(const FileEntry& entry, const QString& path) {
  auto row = [](const char* key, const char* label, const QString& value, const char* icon) {
    return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                       {QStringLiteral("label"), QString::fromLatin1(label)},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("icon"), QString::fromLatin1(icon)}};
  };
  QVariantList rows;
  rows << row("name", "Name", entry.name, "");
  rows << row("path", "Path", path, "folder");
  if (!entry.isFolder()) {
    rows << row("size", "Size", formatBytes(entry.sizeBytes), "straighten");
    rows << row("type", "Type", entry.mimeType.value_or(QStringLiteral("unknown")), "category");
  }
  // The date is taken in the timestamp's own zone, without conversion to local time. An invalid
  // date leaves the row in place with an empty value.
  const QDate day = entry.updatedAt.date();
  const QString modified = day.isValid() ? QStringLiteral("%1-%2-%3")
                                               .arg(day.year())
                                               .arg(day.month(), 2, 10, QLatin1Char('0'))
                                               .arg(day.day(), 2, 10, QLatin1Char('0'))
                                         : QString();
  rows << row("modified", "Modified", modified, "schedule");
  return rows;
}

// Every entry passed in is counted, descendants included.
QString deleteNoticeText(const QList<FileEntry>& removed) {
  if (removed.size() == 1) return QStringLiteral("\"%1\" deleted").arg(removed.front().name);
  return QStringLiteral("%1 items deleted").arg(removed.size());
}

QList<FileEntry> topEntriesOf(const QList<FileEntry>& removed) {
  // All ids are gathered before the second pass, so a child listed ahead of its parent is still
  // dropped.
  QSet<QString> ids;
  for (const FileEntry& entry : removed) ids.insert(entry.id);
  QList<FileEntry> top;
  // Only the direct parent is looked up: an entry without a parent, or whose parent is not in the
  // list, counts as top.
  for (const FileEntry& entry : removed)
    if (!entry.parentId || !ids.contains(*entry.parentId)) top << entry;
  return top;
}

QVariantList menuItemsToVariant(const QList<FilesMenuItem>& items) {
  QVariantList list;
  list.reserve(items.size());
  for (const FilesMenuItem& entry : items) list << entry.toVariant();
  return list;
}

}  // namespace lk
