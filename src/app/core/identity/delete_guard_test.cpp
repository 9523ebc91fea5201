/*
 * Checks the guarded deletions against a real folder tree with inner links, an escaping link and a
 * sibling that shares the root's prefix. Refusals run from one table, whose rows name the
 * operation, the paths, the exact reason and the root that the error reports. The remaining tests
 * cover what is deleted, what is quietly left alone, the error's text and the two path helpers.
 * The tree is built anew for each fixture test, so a test may delete from it.
 */
#include "core/identity/delete_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include "support/test_support.h"

namespace lk {
namespace {

const QString kRootIsSymlink =
    "the Larkspen root is itself a symlink, so containment would be proven against wherever it points";
const QString kRootUnresolved = "the Larkspen root does not resolve, so containment cannot be proven";
const QString kTargetIsSymlink = "it is a symlink, which may point anywhere outside the root";
const QString kNotRegularFile = "it is not a regular file; directories are never removed recursively";
const QString kNotDirectory = "it is not a directory";
const QString kParentUnresolved = "its parent directory does not resolve, so containment cannot be proven";

QString outsideReason(const QString& real) {
  return "it resolves to \"" + real + "\", which is outside the Larkspen folder";
}

void writeFile(const QString& path) {
  QFile f(path);
  // A failed ASSERT returns from this helper only; the caller runs on, with the test marked as
  // failed.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write("x");
}

// base/
//   b/                 the root
//     inside.txt
//     sub/             empty
//     hidden/.keep
//     file-link   -> b/inside.txt
//     dir-link    -> b/sub
//     escape      -> base/outside
//   bc/x.txt, bc/empty/   a sibling whose name starts with the root's
//   outside/secret.txt, outside/empty/
//   root-link   -> b
struct DeleteGuard : ::testing::Test {
  test::TempDir temp;
  // Resolved at once, because refusals report resolved paths: a temporary folder reached through a
  // link would not match the expected texts. Members are initialised in the order of declaration,
  // so temp must stay above base and base above root.
  QString base = *canonicalPathOrNull(temp.path());
  QString root = base + "/b";

  void SetUp() override {
    QDir dir(base);
    // Folders come first, since opening a file for writing does not create its parents.
    for (const char* d : {"b/sub", "b/hidden", "bc/empty", "outside/empty"}) ASSERT_TRUE(dir.mkpath(d));
    for (const char* f : {"b/inside.txt", "b/hidden/.keep", "bc/x.txt", "outside/secret.txt"})
      writeFile(base + '/' + f);
    // QFile::link is called on the target and takes the new link's name second.
    ASSERT_TRUE(QFile::link(root + "/inside.txt", root + "/file-link"));
    ASSERT_TRUE(QFile::link(root + "/sub", root + "/dir-link"));
    ASSERT_TRUE(QFile::link(base + "/outside", root + "/escape"));
    ASSERT_TRUE(QFile::link(root, base + "/root-link"));
  }

  bool exists(const QString& rel) const {
    // exists() follows a link, so a link whose target is gone would count as missing without the
    // second test.
    return QFileInfo(base + '/' + rel).exists() || QFileInfo(base + '/' + rel).isSymLink();
  }
};

struct Refusal {
  const char* name;
  std::function<void(const QString& path, const QString& root)> op;
  QString path;  // relative to base
  QString root;  // relative to base
  QString reason;
  // A refused root is reported as the caller gave it, hence "root-link" unresolved; later refusals
  // report the resolved root.
  QString reportedRoot;  // relative to base
};

void expectRefusal(const Refusal& c, const QString& base) {
  SCOPED_TRACE(c.name);
  const QString path = base + '/' + c.path;
  try {
    c.op(path, base + '/' + c.root);
    // Non-fatal, so the remaining rows still run when an operation wrongly goes through.
    ADD_FAILURE() << "not refused";
  } catch (const OutsideLarkspenRootError& e) {
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(e.larkspenRoot(), base + '/' + c.reportedRoot);
  }
}

TEST_F(DeleteGuard, RefusesEverythingThatCouldLeadOutside) {
  const auto del = deleteInsideLarkspenRoot;
  const auto rmdir = removeEmptyDirInsideRoot;
  // Rows with a bad root and a missing target pin the order of the checks: looking at the target
  // first would return quietly instead of refusing. In "b/escape/secret.txt" the target is a
  // regular file and only its parent is a link, so the comparison of resolved paths has to catch
  // it. For "b/sub/../.." the parent "b/sub/.." resolves to b, and folding the last ".." gives
  // base.
  const Refusal cases[] = {
      {"root is a symlink, target missing", del, "b/nothing", "root-link", kRootIsSymlink, "root-link"},
      {"root is a symlink, target exists", del, "b/inside.txt", "root-link", kRootIsSymlink, "root-link"},
      {"root missing, target missing", del, "gone/nothing", "gone", kRootUnresolved, "gone"},
      {"file symlink inside the root", del, "b/file-link", "b", kTargetIsSymlink, "b"},
      {"a folder is not a file", del, "b/sub", "b", kNotRegularFile, "b"},
      {"symlinked parent escaping the root", del, "b/escape/secret.txt", "b",
       outsideReason(base + "/outside/secret.txt"), "b"},
      {"sibling folder sharing the root's prefix", del, "bc/x.txt", "b", outsideReason(base + "/bc/x.txt"), "b"},
      {"dot-dot out of the root", del, "b/sub/../../outside/secret.txt", "b",
       outsideReason(base + "/outside/secret.txt"), "b"},
      {"root is a symlink (folder)", rmdir, "b/sub", "root-link", kRootIsSymlink, "root-link"},
      {"root missing (folder)", rmdir, "b/sub", "gone", kRootUnresolved, "gone"},
      {"folder symlink", rmdir, "b/dir-link", "b", kNotDirectory, "b"},
      {"a file is not a folder", rmdir, "b/inside.txt", "b", kNotDirectory, "b"},
      {"empty folder behind an escaping link", rmdir, "b/escape/empty", "b", outsideReason(base + "/outside/empty"),
       "b"},
      {"empty sibling folder sharing the prefix", rmdir, "bc/empty", "b", outsideReason(base + "/bc/empty"), "b"},
      {"parent of the root through dot-dot", rmdir, "b/sub/../..", "b", outsideReason(base), "b"},
  };
  for (const Refusal& c : cases) expectRefusal(c, base);

  // A refusal must also leave the target in place, and the links themselves as well as what they
  // point to.
  for (const char* kept : {"b/inside.txt", "b/file-link", "b/sub", "b/dir-link", "outside/secret.txt", "outside/empty",
                           "bc/x.txt", "bc/empty"})
    EXPECT_TRUE(exists(kept)) << kept;
}

TEST(OutsideLarkspenRootErrorText, NamesPathReasonAndRoot) {
  // Builds the error directly, so its wording is checked without a tree in which a parent fails to
  // resolve.
  const OutsideLarkspenRootError e("/x/y", "/r", kParentUnresolved);
  EXPECT_EQ(e.toString(), "OutsideLarkspenRootError: refused to delete \"/x/y\" \u2014 " + kParentUnresolved +
                              " (Larkspen root: \"/r\")");
}

TEST_F(DeleteGuard, DeletesRegularFilesInsideAndIgnoresMissingOnes) {
  // The root's trailing slash must make no difference, as resolveRoot strips it.
  deleteInsideLarkspenRoot(root + "/inside.txt", root + "/");
  EXPECT_FALSE(exists("b/inside.txt"));
  EXPECT_NO_THROW(deleteInsideLarkspenRoot(root + "/inside.txt", root));
  // The parents are missing here as well. The not-found check has to return before realLocation
  // tries to resolve them, which would turn the no-op into a refusal.
  EXPECT_NO_THROW(deleteInsideLarkspenRoot(root + "/no/such/file", root));
  // Through a symlinked parent that stays inside the root.
  writeFile(root + "/sub/f.txt");
  // The parent resolves to b/sub, so the file is found and removed there, still inside the root.
  deleteInsideLarkspenRoot(root + "/dir-link/f.txt", root);
  EXPECT_FALSE(exists("b/sub/f.txt"));
}

TEST_F(DeleteGuard, RemovesOnlyEmptyFoldersStrictlyInside) {
  removeEmptyDirInsideRoot(root + "/hidden", root);
  EXPECT_TRUE(exists("b/hidden/.keep")) << "a folder holding a hidden file is kept";
  removeEmptyDirInsideRoot(root + "/sub", root);
  EXPECT_FALSE(exists("b/sub"));
  // The folder went in the call before, so this one meets a missing path.
  EXPECT_NO_THROW(removeEmptyDirInsideRoot(root + "/sub", root));

  // The root itself, however it is spelled, is never removed, even when empty.
  test::TempDir other;
  const QString emptyRoot = *canonicalPathOrNull(other.path()) + "/r";
  ASSERT_TRUE(QDir().mkpath(emptyRoot));
  // "r/" loses its slash and is compared as the root. "r/." and "r/./" end in the component ".",
  // which realLocation folds into the root.
  for (const QString& spelling : {emptyRoot, emptyRoot + "/", emptyRoot + "/.", emptyRoot + "/./"}) {
    removeEmptyDirInsideRoot(spelling, emptyRoot);
    EXPECT_TRUE(QFileInfo(emptyRoot).isDir()) << spelling.toStdString();
  }
}

TEST(DeleteGuardHelpers, CanonicalPathAndBasename) {
  test::TempDir temp;
  const QString base = *canonicalPathOrNull(temp.path());
  ASSERT_TRUE(QDir(base).mkpath("real"));
  ASSERT_TRUE(QFile::link(base + "/real", base + "/alias"));
  // The last component is resolved too: the answer names the folder, not the link.
  EXPECT_EQ(canonicalPathOrNull(base + "/alias"), base + "/real");
  EXPECT_EQ(canonicalPathOrNull(base + "/missing"), std::nullopt);

  // basenameOfPath works on text alone, so paths in Windows form need no such file system. "///"
  // and the empty text have no component and come back whole.
  const std::pair<QString, QString> names[] = {
      {"a/b/c.txt", "c.txt"}, {"/a/b/", "b"}, {"C:\\Users\\x\\doc", "doc"},
      {"mixed/a\\b", "b"},    {"///", "///"}, {"", ""},
  };
  for (const auto& [path, expected] : names) EXPECT_EQ(basenameOfPath(path), expected) << path.toStdString();
}

}  // namespace
}  // namespace lk
