#include "core/utils/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace lk {

namespace {

bool writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, qint64(1) << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// The temporary file until it has been renamed: closed and removed on the way out.
struct Temporary {
  QByteArray name;
  int fd = -1;
  bool renamed = false;

  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!renamed) ::unlink(name.constData());
  }
};

// False only when the folder could not be flushed; a file system that cannot flush
// folders at all (EINVAL) has nothing more to offer.
bool syncFolderPath(const QByteArray& folder) {
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

}  // namespace

FileWriteError::FileWriteError(const QString& path, const char* what, int error)
    : std::runtime_error(std::string(what) + ' ' + path.toStdString() + ": " + std::strerror(error)),
      path_(path),
      error_(error) {}

void writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t permissions) {
  const QFileInfo info(path);
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  const QByteArray folder = QFile::encodeName(info.absolutePath());

  Temporary temporary;
  temporary.name = folder + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
  // mkostemp creates the file with O_EXCL, readable and writable by its owner only.
  temporary.fd = ::mkostemp(temporary.name.data(), O_CLOEXEC);
  if (temporary.fd < 0) {
    temporary.renamed = true;  // nothing was created
    throw FileWriteError(path, "cannot create a temporary file for", errno);
  }
  if (::fchmod(temporary.fd, permissions) != 0) throw FileWriteError(path, "cannot set the permissions for", errno);
  if (!writeAll(temporary.fd, bytes.constData(), bytes.size())) throw FileWriteError(path, "cannot write", errno);
  if (::fsync(temporary.fd) != 0) throw FileWriteError(path, "cannot flush", errno);
  const int closed = ::close(std::exchange(temporary.fd, -1));
  if (closed != 0) throw FileWriteError(path, "cannot write", errno);
  if (::rename(temporary.name.constData(), target.constData()) != 0)
    throw FileWriteError(path, "cannot replace", errno);
  temporary.renamed = true;
  if (!syncFolderPath(folder)) throw FileWriteError(path, "cannot flush the folder of", errno);
}

void writeFileDurably(const QString& path, const QByteArray& bytes, mode_t permissions) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, permissions);
  if (fd < 0) throw FileWriteError(path, "cannot create", errno);
  Temporary file;  // closes the descriptor on the way out; the file itself stays
  file.fd = fd;
  file.renamed = true;
  if (::fchmod(fd, permissions) != 0) throw FileWriteError(path, "cannot set the permissions for", errno);
  if (!writeAll(fd, bytes.constData(), bytes.size())) throw FileWriteError(path, "cannot write", errno);
  if (::fsync(fd) != 0) throw FileWriteError(path, "cannot flush", errno);
  if (::close(std::exchange(file.fd, -1)) != 0) throw FileWriteError(path, "cannot write", errno);
}

void syncFolder(const QString& folder) {
  if (!syncFolderPath(QFile::encodeName(folder))) throw FileWriteError(folder, "cannot flush the folder", errno);
}

QString keepCorruptCopy(const QString& path, const QDateTime& now) {
  if (!QFileInfo::exists(path)) return {};
  const QString base = path + QStringLiteral(".corrupt-") + now.toUTC().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
  for (int n = 1; n <= 100; ++n) {
    const QString target = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
    if (QFileInfo::exists(target)) continue;
    // QFile::rename never replaces an existing file, so a copy made meanwhile stays.
    if (QFile::rename(path, target)) return target;
    if (!QFileInfo::exists(path)) return {};
    if (!QFileInfo::exists(target)) return {};
  }
  return {};
}

}  // namespace lk
