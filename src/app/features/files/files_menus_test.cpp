/*
 * Checks the menu builders and the helpers beside them against entries made in memory, with no
 * fixture and no state carried from one test to the next. Small helpers build an entry and reduce
 * a menu to its values or labels, which are then compared as whole ordered lists. Adding, removing
 * or moving a menu row therefore needs the expected lists here changed with it.
 */
#include "features/files/files_menus.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace lk {
namespace {

// Each entry gets the id "e1" and no parent, so tests about parents and children set their own
// ids. A null mime leaves the optional unset, which is not the same as an empty type.
FileEntry entryOf(bool folder, const char* mime = nullptr, const char* name = "a.txt") {
  FileEntry entry;
  entry.id = QStringLiteral("e1");
  entry.name = QString::fromUtf8(name);
  entry.type = folder ? EntryType::folder : EntryType::file;
  if (mime) entry.mimeType = QString::fromLatin1(mime);
  return entry;
}

QStringList valuesOf(const QList<FilesMenuItem>& items) {
  QStringList values;
  for (const FilesMenuItem& item : items) values << item.value;
  return values;
}

QStringList labelsOf(const QList<FilesMenuItem>& items) {
  QStringList labels;
  for (const FilesMenuItem& item : items) labels << item.label;
  return labels;
}

// One row of the table test: the inputs of both entry menus and the values expected from each, in
// order. The text in what is printed when a comparison fails, so it should tell the case apart
// from the others.
struct MenuCase {
  const char* what;
  bool folder;
  const char* mime;
  FileCapabilities caps;
  const char* role;
  bool otherNas;
  QStringList entryMenu;
  QStringList contextMenu;
};

const FileCapabilities kAll = FileCapabilities::all();
const FileCapabilities kNone = FileCapabilities::none();
// The flags are positional: write, trash, versions, share, as the expected menus below bear out.
// Reordering the fields of FileCapabilities would change the meaning of these braces without a
// compile error.
FileCapabilities readOnlyShareable() { return {false, false, false, true}; }
// The share flag is set besides versions, which is why the case using it still expects the share
// rows.
FileCapabilities versionsOnly() { return {false, false, true, true}; }

// Both menus are built from the same entry and context in each case, so the table also records
// where they differ: only the popup has "download", only the context menu has "open" and
// "versions", and a file is shared by "share-link" in one and "share" in the other.
TEST(FilesMenus, ItemsFollowTheEntryTheFolderRightsTheRoleAndTheNas) {
  const MenuCase cases[] = {
      {"a file with every right",
       false,
       "text/plain",
       kAll,
       "owner",
       false,
       {"share-link", "open-with", "download", "copy", "rename", "cut", "delete", "properties"},
       {"open", "open-with", "rename", "copy", "cut", "share", "versions", "delete", "properties"}},
      {"a folder with every right",
       true,
       nullptr,
       kAll,
       "owner",
       false,
       {"share-link", "share-user", "download", "copy", "rename", "cut", "delete", "properties"},
       {"open", "rename", "copy", "cut", "share-link", "share-user", "versions", "delete", "properties"}},
      {"a file in a read-only folder that allows sharing",
       false,
       "application/pdf",
       readOnlyShareable(),
       "member",
       false,
       {"share-link", "open-with", "download", "copy", "properties"},
       {"open", "open-with", "copy", "share", "properties"}},
      {"a read-only folder with versions",
       false,
       "application/pdf",
       versionsOnly(),
       "member",
       false,
       {"share-link", "open-with", "download", "copy", "properties"},
       {"open", "open-with", "copy", "share", "versions", "properties"}},
      {"a guest sees no share items",
       true,
       nullptr,
       kAll,
       "guest",
       false,
       {"download", "copy", "rename", "cut", "delete", "properties"},
       {"open", "rename", "copy", "cut", "versions", "delete", "properties"}},
      {"a role not loaded yet is no guest",
       false,
       "text/plain",
       readOnlyShareable(),
       "",
       false,
       {"share-link", "open-with", "download", "copy", "properties"},
       {"open", "open-with", "copy", "share", "properties"}},
      {"a PNG of the active NAS can be the logo",
       false,
       "image/png",
       kAll,
       "owner",
       false,
       {"share-link", "open-with", "download", "copy", "rename", "cut", "delete", "use-as-logo", "properties"},
       {"open", "open-with", "rename", "copy", "cut", "share", "use-as-logo", "versions", "delete", "properties"}},
      {"a PNG of another NAS (no rights there) cannot",
       false,
       "image/png",
       kNone,
       "owner",
       true,
       {"open-with", "download", "copy", "properties"},
       {"open", "open-with", "copy", "properties"}},
      {"an image without a MIME type cannot",
       false,
       nullptr,
       kNone,
       "owner",
       false,
       {"open-with", "download", "copy", "properties"},
       {"open", "open-with", "copy", "properties"}},
      {"only trash",
       false,
       "text/plain",
       {false, true, false, false},
       "owner",
       false,
       {"open-with", "download", "copy", "delete", "properties"},
       {"open", "open-with", "copy", "delete", "properties"}},
  };
  for (const MenuCase& c : cases) {
    // An empty role string stands for a role not known yet, and must be treated like a non-guest.
    const FilesMenuContext context{.folder = c.caps, .role = QString::fromLatin1(c.role), .otherNas = c.otherNas};
    const FileEntry entry = entryOf(c.folder, c.mime);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure.
    EXPECT_EQ(valuesOf(entryMenuItems(entry, context)), c.entryMenu) << c.what;
    EXPECT_EQ(valuesOf(contextMenuItems(entry, context)), c.contextMenu) << c.what;
  }
}

TEST(FilesMenus, LabelsIconsAndHeightsOfBothEntryMenus) {
  // otherNas keeps its default false; with true the logo row would be absent and the expected
  // lists below would not match.
  const FilesMenuContext context{.folder = kAll, .role = QStringLiteral("owner")};
  const auto fileEntry = entryMenuItems(entryOf(false, "image/png"), context);
  // The two menus word their rows differently: "Share link" here has no ellipsis, while the
  // context menu's "Share link…" has one.
  EXPECT_EQ(labelsOf(fileEntry), (QStringList{"Share link", "Open with…", "Download", "Copy", "Rename", "Cut", "Delete",
                                              "Use as studio logo", "Properties"}));
  // No row of the popup may depart from the default height or be disabled.
  for (const FilesMenuItem& item : fileEntry) {
    EXPECT_EQ(item.height, 48) << item.value.toStdString();
    EXPECT_TRUE(item.enabled) << item.value.toStdString();
  }
  // Index 1 is the row right after "Share link", where a folder's second share row belongs.
  EXPECT_EQ(labelsOf(entryMenuItems(entryOf(true), context))[1], QStringLiteral("Share with user"));

  const auto folderContext = contextMenuItems(entryOf(true), context);
  EXPECT_EQ(labelsOf(folderContext), (QStringList{"Open", "Rename", "Copy", "Cut", "Share link…", "Share with user…",
                                                  "Versions", "Delete", "Properties"}));
  const auto fileContext = contextMenuItems(entryOf(false, "image/png"), context);
  EXPECT_EQ(labelsOf(fileContext), (QStringList{"Open", "Open with…", "Rename", "Copy", "Cut", "Share…",
                                                "Use as studio logo", "Versions", "Delete", "Properties"}));
  QStringList icons;
  // One pass does two jobs: it collects the icons in row order for the comparison below, and
  // checks that delete is destructive and no other row is.
  for (const FilesMenuItem& item : fileContext) {
    icons << item.icon;
    EXPECT_EQ(item.destructive, item.value == QLatin1String("delete")) << item.value.toStdString();
  }
  EXPECT_EQ(icons, (QStringList{"open_in_new", "apps", "edit", "content_copy", "content_cut", "share", "storefront",
                                "history", "delete_outline", "info_outline"}));
}

TEST(FilesMenus, OptionsMenuReadsTheViewTheHiddenSwitchAndTheSortDirection) {
  const auto list = optionsMenuItems(FileViewMode::list, false, FileSortField::name, true);
  // Two toggles, a divider, a header and four sort rows make eight. ASSERT stops the test here on
  // a mismatch, because the fixed indexes below would read past a shorter list.
  ASSERT_EQ(list.size(), 8);
  EXPECT_EQ(list[0].label, QStringLiteral("Grid view"));
  EXPECT_EQ(list[0].icon, QStringLiteral("grid_view"));
  EXPECT_EQ(list[1].label, QStringLiteral("Show hidden files"));
  EXPECT_EQ(list[1].icon, QStringLiteral("visibility"));
  EXPECT_TRUE(list[2].divider);
  EXPECT_EQ(list[3].label, QStringLiteral("Sort by"));
  EXPECT_FALSE(list[3].enabled);
  EXPECT_EQ(list[3].height, 32);
  // mid(4) skips the toggles, the divider and the header, leaving the sort rows.
  EXPECT_EQ(valuesOf(list.mid(4)), (QStringList{"sort_name", "sort_date", "sort_size", "sort_type"}));
  EXPECT_EQ(labelsOf(list.mid(4)), (QStringList{"Name", "Date", "Size", "Type"}));
  EXPECT_EQ(list[4].trailingIcon, QStringLiteral("arrow_upward"));
  for (int i = 5; i < 8; ++i) EXPECT_TRUE(list[i].trailingIcon.isEmpty()) << i;

  // Every argument differs from the first call, so both forms of each toggle and both arrows are
  // covered. Size is the third sort row, hence index 4 + 2 = 6.
  const auto grid = optionsMenuItems(FileViewMode::grid, true, FileSortField::size, false);
  EXPECT_EQ(grid[0].label, QStringLiteral("List view"));
  EXPECT_EQ(grid[1].label, QStringLiteral("Hide hidden files"));
  EXPECT_EQ(grid[1].icon, QStringLiteral("visibility_off"));
  EXPECT_TRUE(grid[4].trailingIcon.isEmpty());
  EXPECT_EQ(grid[6].trailingIcon, QStringLiteral("arrow_downward"));

  // Ties the order of the value list to the enum's numbering, which the cast in sortFieldOfValue
  // relies on.
  EXPECT_EQ(sortFieldOfValue(QStringLiteral("sort_type")), static_cast<int>(FileSortField::type));
  // "view" is a real value of the same menu but no sort row, so it has to give -1.
  EXPECT_EQ(sortFieldOfValue(QStringLiteral("view")), -1);
}

TEST(FilesMenus, OpeningSavesAnotherNasFilesAndUnlocksOnlyTheActiveNasEncryptedFolders) {
  FileEntry sealed = entryOf(true);
  // This storage kind is what makes the folder count as encrypted; the unlock result below depends
  // on it.
  sealed.storageKind = QStringLiteral("e2ee");
  const FileEntry file = entryOf(false, "text/plain");
  EXPECT_EQ(openActionFor(file, true, false), FileOpenAction::saveToDevice);
  // The lock is on here, yet it has no say over a file.
  EXPECT_EQ(openActionFor(file, false, true), FileOpenAction::openFile);
  EXPECT_EQ(openActionFor(sealed, false, true), FileOpenAction::unlockThenOpenFolder);
  EXPECT_EQ(openActionFor(sealed, false, false), FileOpenAction::openFolder);
  EXPECT_EQ(openActionFor(sealed, true, true), FileOpenAction::openFolder) << "another NAS's folder opens as is";
  // A plain folder opens without an unlock even while encryption is locked.
  EXPECT_EQ(openActionFor(entryOf(true), false, true), FileOpenAction::openFolder);
}

TEST(FilesMenus, DeleteNoticeCountsDescendantsAndTopEntriesSkipThem) {
  FileEntry folder = entryOf(true, nullptr, "Photos");
  folder.id = QStringLiteral("f");
  // "root" is not among the deleted entries, which makes this folder the top of the delete.
  folder.parentId = QStringLiteral("root");
  FileEntry a = entryOf(false, "image/jpeg", "a.jpg");
  a.id = QStringLiteral("a");
  a.parentId = QStringLiteral("f");
  // The copy keeps parentId "f", so both files are children of the folder and only the id needs
  // changing.
  FileEntry b = a;
  b.id = QStringLiteral("b");
  EXPECT_EQ(deleteNoticeText({a}), QStringLiteral("\"a.jpg\" deleted"));
  // The notice counts all three entries, while topEntriesOf below reduces the same list to the
  // folder.
  EXPECT_EQ(deleteNoticeText({folder, a, b}), QStringLiteral("3 items deleted"));
  const auto top = topEntriesOf({folder, a, b});
  ASSERT_EQ(top.size(), 1);
  EXPECT_EQ(top[0].id, QStringLiteral("f"));
  // Without their folder in the list, the same two files are both top entries.
  EXPECT_EQ(topEntriesOf({a, b}).size(), 2);
}

TEST(FilesMenus, PropertiesRowsOfAFileAndAFolder) {
  FileEntry file = entryOf(false, nullptr, "notes.txt");
  file.sizeBytes = 2048;
  // The zone is one hour ahead of UTC. Converted to a zone two hours ahead, 23:30 would become
  // 00:30 on 8 March, so the expected 7 March shows that no conversion took place.
  file.updatedAt = QDateTime(QDate(2024, 3, 7), QTime(23, 30), QTimeZone(3600));
  const QVariantList rows = propertiesRows(file, QStringLiteral("/Docs/notes.txt"));
  QStringList labels, values;
  for (const QVariant& row : rows) {
    labels << row.toMap().value("label").toString();
    values << row.toMap().value("value").toString();
  }
  EXPECT_EQ(labels, (QStringList{"Name", "Path", "Size", "Type", "Modified"}));
  // The size text at index 2 comes from formatBytes and is not compared here.
  EXPECT_EQ(values[0], QStringLiteral("notes.txt"));
  EXPECT_EQ(values[1], QStringLiteral("/Docs/notes.txt"));
  // The entry was made without a MIME type, so the fallback text appears.
  EXPECT_EQ(values[3], QStringLiteral("unknown"));
  EXPECT_EQ(values[4], QStringLiteral("2024-03-07")) << "the day the NAS wrote, not converted";
  // A folder has no size or type row, leaving name, path and modified; the last is present even
  // though no date was set.
  EXPECT_EQ(propertiesRows(entryOf(true), QString()).size(), 3);
}

}  // namespace
}  // namespace lk
