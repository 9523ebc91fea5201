/*
 * Removes single files and empty folders after working out that their real location lies inside a
 * root folder. Both deletions go the same way: resolve the root, look at the target without
 * following it, accept one file type, resolve the target's parent, compare the result with the
 * root and remove that resolved path. The root is checked first, so a bad root is refused even
 * when the target is missing.
 */
#include "core/identity/delete_guard.h"

#include <QFile>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace lk {
namespace {

namespace fs = std::filesystem;

// The tests hold their own copies of these reasons and compare them word for word, so a changed
// text must change there too.
const QString kRootIsSymlink =
    QStringLiteral("the Larkspen root is itself a symlink, so containment would be proven against wherever it points");
const QString kRootUnresolved = QStringLiteral("the Larkspen root does not resolve, so containment cannot be proven");
const QString kTargetIsSymlink = QStringLiteral("it is a symlink, which may point anywhere outside the root");
const QString kNotRegularFile = QStringLiteral("it is not a regular file; directories are never removed recursively");
const QString kNotDirectory = QStringLiteral("it is not a directory");
const QString kParentUnresolved =
    QStringLiteral("its parent directory does not resolve, so containment cannot be proven");

fs::path toPath(const QString& text) { return fs::path(QFile::encodeName(text).toStdString()); }

QString fromPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// "/a/b/" names the entry "/a/b"; lstat would follow a link through the slash.
fs::path withoutTrailingSeparators(fs::path path) {
  // The size test keeps "/" itself, which would otherwise become an empty path.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

struct GuardedTarget {
  QString requested;  // as the caller gave it
  fs::path absolute;  // absolute, trailing separators removed
  fs::file_type type = fs::file_type::none;
};

// Resolves the root; refuses when it is a link or does not resolve.
fs::path resolveRoot(const QString& requested, const QString& root) {
  std::error_code ec;
  const fs::path absolute = withoutTrailingSeparators(fs::absolute(toPath(root), ec));
  if (ec) throw OutsideLarkspenRootError(requested, root, kRootUnresolved);
  // Looks at the link itself, before canonical follows it and hides that the root was one. An
  // error here is left to canonical, whose failure reports the root as unresolved.
  const fs::file_status status = fs::symlink_status(absolute, ec);
  if (!ec && fs::is_symlink(status)) throw OutsideLarkspenRootError(requested, root, kRootIsSymlink);
  fs::path resolved = fs::canonical(absolute, ec);
  if (ec) throw OutsideLarkspenRootError(requested, root, kRootUnresolved);
  return resolved;
}

// The type of the target itself (links not followed); none when it does not exist.
GuardedTarget inspectTarget(const QString& requested) {
  GuardedTarget target{requested, {}, fs::file_type::none};
  target.absolute = withoutTrailingSeparators(fs::absolute(toPath(requested)));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target.absolute, ec);
  // A missing path may set ec as well, so the type tells it from a real failure, such as a folder
  // that may not be searched.
  if (ec && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("cannot inspect the path", target.absolute, ec);
  target.type = status.type();
  return target;
}

// Where the target really is, without following a link that the target itself is.
fs::path realLocation(const GuardedTarget& target, const fs::path& resolvedRoot) {
  const fs::path parent = target.absolute.parent_path();
  std::error_code ec;
  const fs::path resolvedParent = fs::canonical(parent, ec);
  if (ec) throw OutsideLarkspenRootError(target.requested, fromPath(resolvedRoot), kParentUnresolved);

  const std::string& whole = target.absolute.native();
  const std::string& parentText = parent.native();
  std::string tail;
  if (whole.size() > parentText.size()) {
    // For "/r/sub/f.txt" the parent is "/r/sub" and the rest is "/f.txt". The slash must go:
    // appending an absolute path with operator/ would replace resolvedParent instead of extending
    // it.
    tail = whole.substr(parentText.size());
    while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
  } else {
    // Taken when the parent is as long as the path itself, as for "/", which is its own parent.
    tail = QFile::encodeName(basenameOfPath(target.requested)).toStdString();
  }
  // A last component of "." or ".." names the parent or its parent: fold it, so that
  // "root/." is recognised as the root itself and "root/x/../.." as outside.
  return withoutTrailingSeparators((resolvedParent / tail).lexically_normal());
}

void requireInside(const GuardedTarget& target, const fs::path& real, const fs::path& resolvedRoot) {
  const std::string& rootText = resolvedRoot.native();
  // The closing slash keeps out a sibling that shares the prefix: with the root "/a/b",
  // "/a/bc/x.txt" does not start with "/a/b/". A root of "/" already ends in one, and "//" would
  // match nothing below it.
  const std::string rootWithSlash = rootText.ends_with('/') ? rootText : rootText + '/';
  const std::string& realText = real.native();
  // Equality lets the root itself pass, so removeEmptyDirInsideRoot has to deal with that case
  // afterwards.
  if (realText == rootText || realText.starts_with(rootWithSlash)) return;
  throw OutsideLarkspenRootError(target.requested, fromPath(resolvedRoot),
                                 QStringLiteral("it resolves to \"") + fromPath(real) +
                                     QStringLiteral("\", which is outside the Larkspen folder"));
}

}  // namespace

void deleteInsideLarkspenRoot(const QString& path, const QString& root) {
  const fs::path resolvedRoot = resolveRoot(path, root);
  const GuardedTarget target = inspectTarget(path);
  if (target.type == fs::file_type::not_found) return;
  const QString rootText = fromPath(resolvedRoot);
  if (target.type == fs::file_type::symlink) throw OutsideLarkspenRootError(path, rootText, kTargetIsSymlink);
  if (target.type != fs::file_type::regular) throw OutsideLarkspenRootError(path, rootText, kNotRegularFile);
  const fs::path real = realLocation(target, resolvedRoot);
  requireInside(target, real, resolvedRoot);
  // Removes the resolved path, the one compared with the root, not the caller's spelling of it.
  fs::remove(real);
}

void removeEmptyDirInsideRoot(const QString& path, const QString& root) {
  const fs::path resolvedRoot = resolveRoot(path, root);
  const GuardedTarget target = inspectTarget(path);
  if (target.type == fs::file_type::not_found) return;
  if (target.type != fs::file_type::directory)
    throw OutsideLarkspenRootError(path, fromPath(resolvedRoot), kNotDirectory);
  const fs::path real = realLocation(target, resolvedRoot);
  requireInside(target, real, resolvedRoot);
  // Spellings such as "root/." end here too, because realLocation has already folded them to the
  // root.
  if (real == resolvedRoot) return;
  // A default-constructed iterator is the end, so a difference means at least one entry. Hidden
  // files count; "." and ".." are not listed.
  if (fs::directory_iterator(real) != fs::directory_iterator()) return;
  // rmdir: never recursive, and it fails if an entry appeared meanwhile.
  fs::remove(real);
}

std::optional<QString> canonicalPathOrNull(const QString& path) {
  std::error_code ec;
  // canonical needs the whole path to exist, so a missing file and a dangling link both give none.
  const fs::path resolved = fs::canonical(toPath(path), ec);
  if (ec) return std::nullopt;
  return fromPath(resolved);
}

QString basenameOfPath(const QString& path) {
  // Works on a copy, so that a path without components, such as "///", can be returned exactly as
  // it was given.
  QString normalised = path;
  normalised.replace(u'\\', u'/');
  const QStringList parts = normalised.split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.last();
}

}  // namespace lk
