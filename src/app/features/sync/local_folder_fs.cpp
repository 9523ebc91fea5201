/*
 * Reads folder trees, file status and file contents through POSIX calls. A listing opens the root
 * and walk descends from descriptor to descriptor, handing each entry to the visitor; a folder
 * that cannot be read ends the listing with an exception, after earlier items have already been
 * visited. Listing and localFileStatus both convert through statusOf, so their sizes and times can
 * be compared exactly.
 */
#include "features/sync/local_folder_fs.h"

#include <QFile>

#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utils/sha256.h"
#include "features/sync/sync_store_files.h"

namespace lk {

namespace {

// The error number is passed in because errno may change before the text is built.
QString errnoText(const QString& path, int error) {
  return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// For example, 5 s and 1234567 ns give 5001234 microseconds; -1 s and 999999999 ns give -1.
LocalFileStatus statusOf(const struct stat& info) {
  LocalFileStatus status;
  status.size = static_cast<qint64>(info.st_size);
  // Nanoseconds cut to microseconds (tv_nsec is never negative, so this rounds down).
  status.mtime = CardTime::fromMicros(static_cast<qint64>(info.st_mtim.tv_sec) * 1000000 +
                                      static_cast<qint64>(info.st_mtim.tv_nsec / 1000));
  return status;
}

QString listingError(const QByteArray& folder, int error) {
  return QFile::decodeName(folder) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Lists the folder open at fd (closed here) whose path is path, depth first.
void walk(int fd, const QByteArray& native, const QString& path, const LocalFolderFs::Visit& visit) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    const int error = errno;
    ::close(fd);
    throw FolderListingError(listingError(native, error));
  }
  // Closes the stream on every way out, including exceptions from the visitor or a deeper walk.
  struct Closer {
    DIR* folder;
    ~Closer() { ::closedir(folder); }
  } closer{folder};
  // Refilled for each entry, so status and statusError are reset below lest one file's values
  // carry over to the next item.
  LocalItem item;
  for (;;) {
    // readdir returns null both at the end and on error; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) {
      if (errno != 0) throw FolderListingError(listingError(native, errno));
      return;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = entry->d_type;
    struct stat info {};
    bool statted = false;
    int statError = 0;
    // Regular files need size and time, and some file systems give no type; other entries are
    // spared the call.
    if (type == DT_UNKNOWN || type == DT_REG) {
      statted = ::fstatat(::dirfd(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
      statError = statted ? 0 : errno;
      if (statError == ENOENT) continue;  // gone since the listing
      // An entry replaced since readdir is classed as what it is now.
      if (statted) type = IFTODT(info.st_mode);
    }
    item.path = path;
    item.path += u'/';
    item.path += QString::fromUtf8(name);
    item.status.reset();
    item.statusError.clear();
    switch (type) {
      case DT_DIR: {
        item.kind = LocalItemKind::folder;
        visit(item);
        // Opened relative to the parent's descriptor, and O_NOFOLLOW refuses a link that has taken
        // the folder's place. Each level of depth keeps one descriptor open.
        const int child = ::openat(::dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int openError = errno;
        const QByteArray childNative = native + '/' + name;
        if (child < 0) throw FolderListingError(listingError(childNative, openError));
        walk(child, childNative, item.path, visit);
        break;
      }
      case DT_LNK:
        item.kind = LocalItemKind::link;
        visit(item);
        break;
      case DT_REG:
        item.kind = LocalItemKind::file;
        // A file that cannot be examined is still visited, with the reason in place of its status.
        if (statted)
          item.status = statusOf(info);
        else
          item.statusError = errnoText(item.path, statError);
        visit(item);
        break;
      default:
        item.kind = LocalItemKind::other;
        visit(item);
        break;
    }
  }
}

}  // namespace

// lstat describes a link itself, not its target; any failure gives no value.
std::optional<LocalFileStatus> localFileStatus(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return statusOf(info);
}

// stat follows links, so a link to a folder counts as one.
bool DiskLocalFolderFs::isFolder(const QString& path) const {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void DiskLocalFolderFs::list(const QString& root, const Visit& visit) const {
  const QByteArray native = QFile::encodeName(root);
  // The root itself may be a link to a folder; below it nothing is followed.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FolderListingError(listingError(native, errno));
  // A root given with a trailing "/" lists its items as "root/" + name, not "root//" + name.
  const bool slashed = root.endsWith(u'/');
  // "/data/" becomes "/data", and "/" becomes empty, so its items read "/name".
  walk(fd, slashed ? native.chopped(1) : native, slashed ? root.chopped(1) : root, visit);
}

QString DiskLocalFolderFs::hash(const QString& path) const {
  // O_NOFOLLOW: a link put in the file's place after the listing is not read through.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw FileReadError(errnoText(path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::optional<QByteArray> hex = Sha256::hashHexOfFile(fd);
  // Saved first, since close may change errno.
  const int error = errno;
  ::close(fd);
  if (!hex) throw FileReadError(errnoText(path, error));
  return QString::fromLatin1(*hex);
}

}  // namespace lk
