/*
 * Checks the file browser state: copying with changes, opening a drive, the listing order, the
 * walks for breadcrumb and path, and the mapping of load failures. Each test builds its own state
 * in memory by setting fields directly, so nothing is loaded and the order of the tests does not
 * matter. Listings are reduced to their names and compared as whole lists, which checks filtering
 * and sorting at once.
 */
#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "features/files/files_state.h"

namespace lk {
namespace {

// Gives each entry the same updatedAt, so no expected order can come from the date; the size cases
// vary size alone.
FileEntry entry(const char* id, const char* name, std::optional<QString> parent, bool folder = false, qint64 size = 0) {
  FileEntry e;
  e.id = QString::fromUtf8(id);
  e.name = QString::fromUtf8(name);
  e.parentId = std::move(parent);
  e.type = folder ? EntryType::folder : EntryType::file;
  e.sizeBytes = size;
  e.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000);
  return e;
}

QStringList namesOf(const QList<FileEntry>& entries) {
  QStringList names;
  for (const FileEntry& e : entries) names << e.name;
  return names;
}

TEST(FilesStateTest, CopyWithKeepsWhatIsNotGivenAndTellsAnAbsentErrorFromAMissingOne) {
  FilesState state;
  state.error = QStringLiteral("boom");
  state.folderPage = 3;

  // Only isLoading is set in the Changes value; its other members stay empty and must leave error
  // and folderPage alone.
  const FilesState kept = state.copyWith({.isLoading = true});
  EXPECT_EQ(kept.error, QStringLiteral("boom"));
  EXPECT_EQ(kept.folderPage, 3);
  EXPECT_TRUE(kept.isLoading);

  // An empty optional<QString> becomes an outer optional that holds an empty inner one, which
  // clears the error. std::nullopt here would leave the outer one empty and keep "boom".
  const FilesState cleared = state.copyWith({.error = std::optional<QString>()});
  EXPECT_FALSE(cleared.error.has_value());
  EXPECT_EQ(cleared.folderPage, 3);

  // Called on a temporary, so this goes through the rvalue overload, while the cases above use the
  // const one.
  const FilesState noNas = FilesState::opened(QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("nas-b"), true)
                               .copyWith({.browseNasId = std::optional<QString>()});
  EXPECT_FALSE(noNas.browseNasId.has_value());
  EXPECT_EQ(noNas.driveId, QStringLiteral("d"));
}

TEST(FilesStateTest, AnOpenedDriveStartsFreshWithNoRightsUntilItLoads) {
  EXPECT_EQ(FilesState().folderCapabilities, FileCapabilities::none()) << "nothing open: nowhere to write";
  const FilesState active = FilesState::opened(std::nullopt, QStringLiteral("Home"), std::nullopt, true);
  EXPECT_EQ(active.folderCapabilities, FileCapabilities::none()) << "\"root\" is only a placeholder while loading";
  EXPECT_TRUE(active.isLoading);
  EXPECT_EQ(active.currentFolderId, QStringLiteral("root"));
  EXPECT_EQ(active.viewMode, FileViewMode::list);
  EXPECT_EQ(active.sortField, FileSortField::name);

  // Not loading still means no rights: opened leaves them at their defaults, whatever its loading
  // argument.
  const FilesState other = FilesState::opened(QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("nas-b"), false);
  EXPECT_EQ(other.folderCapabilities, FileCapabilities::none());
  EXPECT_EQ(other.browseNasId, QStringLiteral("nas-b"));
  EXPECT_FALSE(other.isLoading);
}

// Lower-cased names by code units, never by locale: "_" (0x5f) < "b" < "é" (0xe9),
// and "Zed" sorts after "alpha" only because case is folded first.
TEST(FilesStateTest, VisibleEntriesSortByCodeUnitsWithFoldersFirstInBothDirections) {
  FilesState state;
  state.currentFolderId = QStringLiteral("p");
  // "other" lies in folder q and ".hidden" starts with a dot, so neither is in the expected lists.
  // Both folders have size 0, so in the size cases they tie and fall back to the name: "alpha",
  // "Zed" ascending and the reverse descending.
  state.entries = {
      entry("1", "beta.txt", QStringLiteral("p"), false, 10),
      entry("2", "alpha", QStringLiteral("p"), true),
      entry("3", "été.txt", QStringLiteral("p"), false, 30),
      entry("4", "_x.txt", QStringLiteral("p"), false, 20),
      entry("5", "Zed", QStringLiteral("p"), true),
      entry("6", "other", QStringLiteral("q")),
      entry("7", ".hidden", QStringLiteral("p")),
  };

  struct Case {
    FileSortField field;
    bool ascending;
    QStringList expected;
  };
  const Case cases[] = {
      {FileSortField::name, true, {"alpha", "Zed", "_x.txt", "beta.txt", "été.txt"}},
      {FileSortField::name, false, {"Zed", "alpha", "été.txt", "beta.txt", "_x.txt"}},
      {FileSortField::size, false, {"Zed", "alpha", "été.txt", "_x.txt", "beta.txt"}},
      {FileSortField::size, true, {"alpha", "Zed", "beta.txt", "_x.txt", "été.txt"}},
  };
  for (const Case& c : cases) {
    state.sortField = c.field;
    state.sortAscending = c.ascending;
    EXPECT_EQ(namesOf(state.visibleEntries()), c.expected) << int(c.field) << c.ascending;
  }

  state.sortField = FileSortField::name;
  state.sortAscending = true;
  state.showHidden = true;
  EXPECT_TRUE(namesOf(state.visibleEntries()).contains(QStringLiteral(".hidden")));
}

TEST(FilesStateTest, EqualPrimaryKeysFallBackToTheNameAndDescendingReversesThatToo) {
  FilesState state;
  state.currentFolderId = QStringLiteral("p");
  // Sizes 5, 5 and 1 with names b, A and c: the 1 goes first ascending, then "a" before "b" once
  // lower-cased. Descending is the exact mirror, so the tie-break by name turns round as well.
  state.entries = {entry("1", "b", QStringLiteral("p"), false, 5), entry("2", "A", QStringLiteral("p"), false, 5),
                   entry("3", "c", QStringLiteral("p"), false, 1)};
  state.sortField = FileSortField::size;
  EXPECT_EQ(namesOf(state.visibleEntries()), (QStringList{"c", "A", "b"}));
  state.sortAscending = false;
  EXPECT_EQ(namesOf(state.visibleEntries()), (QStringList{"b", "A", "c"}));
}

TEST(FilesStateTest, BreadcrumbAndPathWalkTheLoadedAncestors) {
  // currentFolderId is "root" and no driveRootId is set, so the walk ends before its first step,
  // and the empty label turns into "Home".
  FilesState initial;
  ASSERT_EQ(initial.breadcrumb().size(), 1);
  EXPECT_EQ(initial.breadcrumb().at(0), (FileCrumb{QStringLiteral("root"), false, QStringLiteral("Home")}));

  FilesState state;
  // No entry has the id "top": the walk compares ids and does not need the root folder to be
  // loaded.
  state.driveRootId = QStringLiteral("top");
  state.driveLabel = QStringLiteral("Photos");
  FileEntry vault = entry("v", "Vault", QStringLiteral("top"), true);
  vault.storageKind = QStringLiteral("e2ee");
  state.entries = {vault, entry("s", "Sub", QStringLiteral("v"), true), entry("f", "x.jpg", QStringLiteral("s")),
                   entry("t", "top.txt", QStringLiteral("top")), entry("o", "orphan", QStringLiteral("gone"))};
  state.currentFolderId = QStringLiteral("s");
  EXPECT_EQ(state.breadcrumb(), (QList<FileCrumb>{{QStringLiteral("top"), false, QStringLiteral("Photos")},
                                                  {QStringLiteral("v"), true, QStringLiteral("Vault")},
                                                  {QStringLiteral("s"), false, QStringLiteral("Sub")}}));

  EXPECT_EQ(state.pathOf(QStringLiteral("f")), QStringLiteral("/Vault/Sub/x.jpg"));
  EXPECT_EQ(state.pathOf(QStringLiteral("t")), QStringLiteral("/top.txt"));
  EXPECT_EQ(state.pathOf(QStringLiteral("o")), QStringLiteral("/orphan")) << "the walk stops at an unloaded parent";
  EXPECT_EQ(state.pathOf(QStringLiteral("missing")), QString());

  // A loop in the parent chain (a hostile answer) ends.
  state.entries = {entry("a", "A", QStringLiteral("b"), true), entry("b", "B", QStringLiteral("a"), true)};
  state.currentFolderId = QStringLiteral("a");
  // The walk takes a, b and a again before its bound stops it, which with the drive's crumb makes
  // four. Asking for two or more tests that the walk ends, not how often it goes round.
  EXPECT_GE(state.breadcrumb().size(), 2);
  EXPECT_FALSE(state.pathOf(QStringLiteral("a")).isEmpty());
}

TEST(FilesStateTest, LoadFailuresMapToTheirFlagsAndTexts) {
  struct Case {
    const char* code;
    bool refresh;
    bool gone, slow, denied;
    const char* text;
  };
  // The two RUNTIME_NETWORK rows differ only in refresh and text: a code without a branch of its
  // own gets its text from that argument, while the listed codes ignore it.
  const Case cases[] = {
      {"GONE_DRIVE", true, true, false, false, files_texts::kDriveGone},
      {"UNAVAILABLE_DRIVE_SLOW", false, false, true, false, files_texts::kDriveSlow},
      {"PERMISSION_DRIVE_READONLY", false, false, false, true, files_texts::kDriveReadOnly},
      {"PERMISSION_DENIED", true, false, false, true, files_texts::kPermissionDenied},
      {"PERMISSION_OS_DENIED", false, false, false, true, files_texts::kPermissionDenied},
      {"RUNTIME_NETWORK", true, false, false, false, files_texts::kRefreshFailed},
      {"RUNTIME_NETWORK", false, false, false, false, files_texts::kLoadFailed},
  };
  // One starting state serves each row, as mapLoadFailure works on a copy. Its single entry shows
  // that a failure does not empty the listing.
  FilesState before;
  before.isLoading = true;
  before.driveGone = true;  // cleared unless the failure sets it
  before.entries = {entry("1", "kept", QStringLiteral("root"))};
  for (const Case& c : cases) {
    const auto failure = std::make_exception_ptr(ApiException(QString::fromLatin1(c.code), QStringLiteral("m")));
    const FilesState after = mapLoadFailure(before, failure, c.refresh);
    EXPECT_FALSE(after.isLoading);
    EXPECT_EQ(after.driveGone, c.gone) << c.code;
    EXPECT_EQ(after.driveSlow, c.slow) << c.code;
    EXPECT_EQ(after.accessDenied, c.denied) << c.code;
    EXPECT_EQ(after.error, QString::fromUtf8(c.text)) << c.code;
    EXPECT_EQ(after.entries.size(), 1);
  }
  // Not an ApiException, so it takes the catch-all branch and keeps the general text.
  const FilesState other = mapLoadFailure(before, std::make_exception_ptr(std::runtime_error("x")), false);
  EXPECT_EQ(other.error, QString::fromUtf8(files_texts::kLoadFailed));
  // Spelled out in full, so a change to the wording or to its non-ASCII dash shows up here.
  EXPECT_EQ(QString::fromUtf8(files_texts::kDriveReadOnly),
            QStringLiteral("This folder is read-only, so nothing can be added or changed here. On a Mac the top level "
                           "of the system disk is protected — pick a folder such as Desktop or Documents instead."));
}

}  // namespace
}  // namespace lk
