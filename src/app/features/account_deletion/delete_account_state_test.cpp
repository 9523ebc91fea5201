/*
 * Checks the deletion screen's lines, its choice rules and its state copies, then the parsing of a
 * pool-files reply. Everything works on plain values: small helpers build listings and states, and
 * parsed() takes JSON text through the same parser that the fetcher header declares. The
 * table-driven cases set a SCOPED_TRACE, so a failure names the row or the JSON it came from.
 */
#include "features/account_deletion/delete_account_state.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/utils/json/json_read.h"
#include "features/account_deletion/pool_files_fetcher.h"

namespace lk {
namespace {

// fileCount stays 0 here, since moreCount() counts a non-folder as one file whatever that field
// holds.
PoolFileItem file(const char* path, bool encrypted = false) { return {QString::fromUtf8(path), false, encrypted, 0}; }
PoolFileItem folder(const char* path, qint64 count) { return {QString::fromUtf8(path), true, false, count}; }

TEST(PoolLines, EachItemItsLineAndTheRestCountedOnlyWhenTruncated) {
  struct Case {
    const char* name;
    PoolFiles files;
    QStringList lines;
    qint64 more;
  };
  // The listing in each row reads: items, totalFiles, truncated.
  const Case cases[] = {
      {"encrypted items hide their path",
       {{file("secret.txt", true), file("a.jpg")}, 2, false},
       {"Encrypted item", "a.jpg"},
       0},
      {"a folder of one file is singular", {{folder("Docs", 1)}, 1, false}, {"Docs (1 file)"}, 0},
      {"a folder of 0 files is plural", {{folder("Empty", 0)}, 0, false}, {"Empty (0 files)"}, 0},
      {"items covering totalFiles leave no last line",
       {{folder("Docs", 5), file("x")}, 6, true},
       {"Docs (5 files)", "x"},
       0},
      {"two files and a folder of 10 out of 20",
       {{file("a"), file("b"), folder("Photos", 10)}, 20, true},
       {"a", "b", "Photos (10 files)", "and 8 more"},
       8},
      {"more than totalFiles listed is clamped to 0", {{folder("Big", 50)}, 20, true}, {"Big (50 files)"}, 0},
      {"not truncated never counts more", {{file("a")}, 20, false}, {"a"}, 0},
      {"a path holding %1 stays as it is", {{folder("%1%2", 2)}, 2, false}, {"%1%2 (2 files)"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(poolLines(c.files), c.lines);
    // Checked apart from the lines, because a count of 0 shows there only as a missing last line.
    EXPECT_EQ(c.files.moreCount(), c.more);
  }
}

TEST(DeletionLines, EachOutcomeItsSentence) {
  using O = DeletionOutcome;
  EXPECT_EQ(deletionLine({"k", "Home", O::removed, std::nullopt}),
            QStringLiteral("You'll be removed from Home. Your files there stay."));
  EXPECT_EQ(deletionLine({"k", "Home", O::promoteThenRemove, QStringLiteral("Bo")}),
            QStringLiteral("Bo becomes Admin of Home, then you're removed. Files stay."));
  EXPECT_EQ(deletionLine({"k", "Home", O::promoteThenRemove, std::nullopt}),
            QStringLiteral("Another member becomes Admin of Home, then you're removed. Files stay."));
  // Markup and "%1" in a NAS name must come through unchanged; the sentence is joined from pieces,
  // so no arg() call can replace them.
  EXPECT_EQ(deletionLine({"k", "<b>%1</b>", O::unclaim, std::nullopt}),
            QStringLiteral("<b>%1</b> goes back to unclaimed. Normal files on its drives stay."));
}

// Builds one `unclaim` entry per listing in the same order, as the state's poolFiles expects. The
// registry key doubles as the NAS name.
DeleteAccountState stateOf(QList<PoolListing> listings) {
  DeleteAccountState s;
  for (const PoolListing& l : listings)
    s.entries << DeletionPreviewEntry{l.registryKey, l.registryKey, DeletionOutcome::unclaim, {}};
  // Moved only after the loop above has read the listings.
  s.poolFiles = std::move(listings);
  return s;
}

TEST(DeleteAccountState, OnlyListedFilesAskForAChoiceAndEveryListedNasIsSent) {
  const PoolFiles some{{file("a")}, 1, false};
  // The three kinds of listing: with files, not to be had, and had but empty. Only the first asks
  // for a choice.
  DeleteAccountState s = stateOf({{"z-listed", some}, {"a-unreachable", std::nullopt}, {"m-empty", PoolFiles{}}});
  EXPECT_TRUE(s.needsChoice("z-listed"));
  EXPECT_FALSE(s.needsChoice("a-unreachable"));
  EXPECT_FALSE(s.needsChoice("m-empty"));
  EXPECT_FALSE(s.canDelete());
  s.choices.insert("a-unreachable", PoolChoice::delete_);  // never sent: it needs no choice
  // A choice under another key does not help while "z-listed" has none.
  EXPECT_FALSE(s.canDelete());
  s.choices.insert("z-listed", PoolChoice::delete_);
  EXPECT_TRUE(s.canDelete());
  EXPECT_EQ(s.choicesToSend(), (QMap<QString, PoolChoice>{{"z-listed", PoolChoice::delete_},
                                                          {"a-unreachable", PoolChoice::keep},
                                                          {"m-empty", PoolChoice::keep}}));
  // Without listings nothing is left to choose, so deletion is allowed and there is nothing to
  // send.
  EXPECT_TRUE(DeleteAccountState{}.canDelete());
  EXPECT_TRUE(DeleteAccountState{}.choicesToSend().isEmpty());
}

TEST(DeleteAccountState, CopyWithKeepsReplacesOrClearsTheError) {
  DeleteAccountState s;
  s.error = QStringLiteral("old");
  // A Change that sets only `deleting` leaves the old error standing.
  EXPECT_EQ(s.copyWith({.deleting = true}).error, QStringLiteral("old"));
  EXPECT_TRUE(s.copyWith({.deleting = true}).deleting);
  EXPECT_EQ(s.copyWith({.error = QStringLiteral("new")}).error, QStringLiteral("new"));
  EXPECT_EQ(s.copyWith({.error = QStringLiteral("new"), .clearError = true}).error, std::nullopt);
}

PoolFiles parsed(const char* json) { return parsePoolFiles(json_read::parse(QByteArray(json))); }

TEST(PoolFilesReply, AbsentMembersAreDefaultedAndWrongTypesFail) {
  EXPECT_EQ(parsed("{}"), PoolFiles{});
  // sizeBytes is accepted but has no place in the result. Its type still counts: the number 9
  // passes here, while the string "9" further down throws.
  EXPECT_EQ(parsed(R"({"items":[{"path":"a","isDir":true,"fileCount":3,"sizeBytes":9},{"encrypted":true}],
                      "totalFiles":7,"truncated":true})"),
            (PoolFiles{{{"a", true, false, 3}, {"", false, true, 0}}, 7, true}));
  // A reply that is not an object at the top gives PoolFilesError; a wrong type inside the object
  // gives JsonFormatError.
  for (const char* bad : {R"([])", R"("x")", R"(null)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parsed(bad), PoolFilesError);
  }
  for (const char* bad : {R"({"items":{}})", R"({"items":[1]})", R"({"items":[{"path":3}]})", R"({"totalFiles":"7"})",
                          R"({"truncated":"yes"})", R"({"items":[{"sizeBytes":"9"}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parsed(bad), JsonFormatError);
  }
}

}  // namespace
}  // namespace lk
