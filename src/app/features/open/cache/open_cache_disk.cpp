/*
 * Does the blocking disk work of the open cache, which is laid out as root, id folder, stamp
 * folder, then the document with its marker. A download goes through createPart, writeAll,
 * closePart and commit, or ends in discardPart; readIndex later finds the finished copies again.
 * Deletions go through the DeleteOps passed in, each with the guard root they must stay inside.
 * The functions share no state but the files themselves, so the order in which files are written
 * and deleted is what keeps the index consistent.
 */
#include "features/open/cache/open_cache_disk.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/identity/delete_guard.h"
#include "core/identity/outside_larkspen_root_error.h"

namespace lk::open_cache_disk {
namespace {

namespace fs = std::filesystem;

// Goes through Qt's file-name encoding both ways, so that a path built here names the same file
// for QFile and for std::filesystem.
fs::path toPath(const QString& text) { return fs::path(QFile::encodeName(text).toStdString()); }
QString fromPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

[[noreturn]] void failWith(const char* what, const QString& path, int error) {
  throw fs::filesystem_error(what, toPath(path), std::error_code(error, std::generic_category()));
}

qint64 msSinceEpoch(fs::file_time_type time) {
  const auto system = fs::file_time_type::clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

fs::file_time_type fileTimeOf(qint64 ms) {
  const std::chrono::system_clock::time_point system{std::chrono::milliseconds(ms)};
  return fs::file_time_type::clock::from_sys(system);
}

// A path whose status cannot be read counts as no folder.
bool isDirNoFollow(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

struct SweptFile {
  QString path;
  QString parent;
  qint64 modifiedMs = 0;
  qint64 size = 0;
};

// A folder's path is longer than its parent's, so sorting by length removes children first:
// "/c/a/1-1" goes before "/c/a", which can only be removed once it is empty. A file-system error
// leaves that folder and moves on to the next.
void removeFoldersLongestFirst(std::vector<QString> folders, const QString& root, const DeleteOps& deletes,
                               bool swallowRefusals) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& folder : folders) {
    try {
      deletes.emptyDir(folder, root);
    } catch (const fs::filesystem_error&) {
    } catch (const OutsideLarkspenRootError&) {
      if (!swallowRefusals) throw;
    }
  }
}

}  // namespace

DeleteOps guardedDeletes() { return DeleteOps{&deleteInsideLarkspenRoot, &removeEmptyDirInsideRoot}; }

bool sweep(const QString& root, const QString& guardRoot, const QSet<QString>& held, const SweepLimits& limits,
           const DeleteOps& deletes) {
  const fs::path rootPath = toPath(root);
  std::error_code ec;
  // The error code is not looked at separately: a status that could not be read also counts as not
  // existing.
  if (!fs::exists(fs::symlink_status(rootPath, ec))) return false;

  std::vector<SweptFile> files;
  std::vector<QString> folders;
  qint64 total = 0;
  // The iterator does not descend into linked folders; links themselves are skipped.
  fs::recursive_directory_iterator it(rootPath, fs::directory_options::skip_permission_denied, ec);
  // The walk only collects, and deleting starts after it, because the order of deletion depends on
  // all the files' times and on their total size.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      folders.push_back(fromPath(it->path()));
    } else if (fs::is_regular_file(status)) {
      std::error_code entryError;
      const auto modified = fs::last_write_time(it->path(), entryError);
      const auto size = fs::file_size(it->path(), entryError);
      if (entryError) continue;
      SweptFile file{fromPath(it->path()), QDir::cleanPath(fromPath(it->path().parent_path())), msSinceEpoch(modified),
                     static_cast<qint64>(size)};
      // Markers, partial files and held files count towards the budget as well as documents.
      total += file.size;
      files.push_back(std::move(file));
    }
  }

  std::stable_sort(files.begin(), files.end(),
                   [](const SweptFile& a, const SweptFile& b) { return a.modifiedMs < b.modifiedMs; });
  for (const SweptFile& file : files) {
    // The files run from oldest to newest, so once one is recent enough and the total fits, the
    // later ones need no look. With a budget of 1000 and 1126 bytes found, deleting an oldest file
    // of 300 leaves 826, and the next recent file ends the loop.
    if (file.modifiedMs >= limits.cutoffMsSinceEpoch && total <= limits.maxTotalBytes) break;
    // Compared as text with the cleaned parent path, so the held set must hold its folders in that
    // same form.
    if (held.contains(file.parent)) continue;
    try {
      // A refusal by the guard is not caught here: it ends the sweep and reaches the caller,
      // unlike a file-system error, which costs only this file.
      deletes.file(file.path, guardRoot);
      total -= file.size;
    } catch (const fs::filesystem_error&) {
      // Stays, and stays counted.
    }
  }
  // The root is not among these folders, since the iterator starts below it, so it stays even when
  // everything in it went.
  removeFoldersLongestFirst(std::move(folders), guardRoot, deletes, false);
  return true;
}

QHash<QString, QString> readIndex(const QString& root) {
  QHash<QString, QString> index;
  for (const QString& idFolder : subfolders(root)) {
    const QString idName = QDir(idFolder).dirName();
    for (const QString& stamp : subfolders(idFolder)) {
      const QString document = stamp + u'/' + QLatin1String(kDocument);
      const QString marker = stamp + u'/' + QLatin1String(kMarker);
      if (!isFile(document) || !isFile(marker)) continue;
      QFile file(marker);
      if (!file.open(QIODevice::ReadOnly)) failWith("cannot read the copy's marker", marker, EIO);
      const QByteArray bytes = file.readAll();
      if (file.error() != QFileDevice::NoError) failWith("cannot read the copy's marker", marker, EIO);
      // Stateless makes a sequence cut off at the end of the bytes an error, instead of keeping it
      // for a next call that never comes.
      QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
      const QString text = decoder.decode(bytes);
      if (decoder.hasError()) failWith("the copy's marker is not UTF-8", marker, EILSEQ);
      // A marker "sum:a" in a/1-1 gives the key "a/sum:a". If two stamp folders yield the same
      // key, the one listed later replaces the earlier.
      index.insert(idName + u'/' + text, document);
    }
  }
  return index;
}

int createPart(const QString& folder) {
  makeFolder(folder);
  const QString path = folder + u'/' + QLatin1String(kPart);
  // O_EXCL makes creation fail when the name is taken, so two writers cannot share one partial
  // file, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) failWith("cannot create the partial file", path, errno);
  return fd;
}

void writeAll(int fd, const QByteArray& bytes) {
  const char* at = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round starts 4
    // further on with 6 left. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      failWith("cannot write the partial file", QString(), errno);
    }
    at += n;
    left -= n;
  }
}

// A negative descriptor means there is nothing to close. Some write errors show up only at close,
// so a caller that relies on the bytes should ask for errors.
void closePart(int fd, bool reportErrors) {
  if (fd < 0) return;
  if (::close(fd) != 0 && reportErrors) failWith("cannot close the partial file", QString(), errno);
}

bool startsWithPdfHeader(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // A file shorter than five bytes yields fewer, so the comparison fails and the answer is false.
  return file.read(5) == QByteArrayLiteral("%PDF-");
}

QString commit(const QString& folder, const QString& marker) {
  const QString part = folder + u'/' + QLatin1String(kPart);
  const QString document = folder + u'/' + QLatin1String(kDocument);
  // The marker comes after the rename because readIndex wants both files: if the work stops in
  // between, a new folder holds a document without a marker and is not taken for a finished copy.
  fs::rename(toPath(part), toPath(document));
  const QString markerPath = folder + u'/' + QLatin1String(kMarker);
  QFile file(markerPath);
  const QByteArray bytes = marker.toUtf8();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
    failWith("cannot write the copy's marker", markerPath, EIO);
  file.close();
  return document;
}

void discardPart(const QString& folder, const QString& guardRoot, const DeleteOps& deletes) {
  try {
    deletes.file(folder + u'/' + QLatin1String(kPart), guardRoot);
  } catch (const fs::filesystem_error&) {
  } catch (const OutsideLarkspenRootError&) {
  }
  // Tried separately, so that the folder still gets its chance when the partial file could not be
  // deleted, for instance because it was never made.
  try {
    deletes.emptyDir(folder, guardRoot);
  } catch (const fs::filesystem_error&) {
  } catch (const OutsideLarkspenRootError&) {
  }
}

void markUsed(const QString& documentPath, qint64 msSinceEpoch) {
  std::error_code ec;
  // Both files get the same time because the sweep judges each file by itself; a used copy thereby
  // moves to the end of the deletion order as a pair.
  fs::last_write_time(toPath(documentPath), fileTimeOf(msSinceEpoch), ec);
  fs::last_write_time(toPath(documentPath + QStringLiteral(".version")), fileTimeOf(msSinceEpoch), ec);
}

bool isFile(const QString& path) {
  // Not through a link: a copy or marker that is one would hand out, read and touch a
  // file outside the cache.
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(toPath(path), ec));
}

QStringList subfolders(const QString& folder) {
  QStringList found;
  std::error_code ec;
  fs::directory_iterator it(toPath(folder), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return found;
    throw fs::filesystem_error("cannot list the folder", toPath(folder), ec);
  }
  // An error halfway also throws, so a caller does not mistake a partial list for the whole one.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (isDirNoFollow(it->path())) found.push_back(fromPath(it->path()));
  }
  if (ec) throw fs::filesystem_error("cannot list the folder", toPath(folder), ec);
  return found;
}

void makeFolder(const QString& folder) { fs::create_directories(toPath(folder)); }

int clearCacheIn(const QString& folder, const DeleteOps& deletes) {
  const QString cache = folder + QStringLiteral("/open-cache");
  // A cache folder that is itself a link is treated as absent, so nothing behind it is deleted.
  if (!isDirNoFollow(toPath(cache))) return 0;
  int left = 0;
  std::vector<QString> folders;
  std::error_code ec;
  fs::recursive_directory_iterator it(toPath(cache), fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const QString path = fromPath(it->path());
    if (fs::is_directory(status)) {
      folders.push_back(path);
      continue;
    }
    // Links and special files are not deleted and not counted, though they keep their folder from
    // being empty.
    if (!fs::is_regular_file(status)) continue;
    try {
      deletes.file(path, folder);
    } catch (const fs::filesystem_error& e) {
      // A file that disappeared before its turn is as good as deleted and is not counted.
      if (e.code() != std::errc::no_such_file_or_directory) ++left;
    } catch (const OutsideLarkspenRootError&) {
      ++left;
    }
  }
  // A walk cut short, for instance by a folder that may not be read, adds just one, since the
  // files it did not reach are unknown.
  if (ec && ec != std::errc::no_such_file_or_directory) ++left;
  // The cache folder has the shortest path of all, so it is tried last, after everything inside
  // it.
  folders.push_back(cache);
  removeFoldersLongestFirst(std::move(folders), folder, deletes, true);
  return left;
}

}  // namespace lk::open_cache_disk
