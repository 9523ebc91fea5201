#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

#include <stdexcept>

namespace lk {

// A file that could not be written: its path and the system's reason.
class FileWriteError : public std::runtime_error {
public:
  // what: the step that failed ("cannot write"); error: its errno.
  FileWriteError(const QString& path, const char* what, int error);

  const QString& path() const { return path_; }
  int error() const { return error_; }

private:
  QString path_;
  int error_;
};

// Replaces the file at path with bytes so that a crash at any moment leaves either the
// old file or the new one, never a mix: the bytes go to a new temporary file beside it
// (a unique name, created for this write only, with the given permissions), are
// flushed to disk, and the temporary is renamed over path; the folder is flushed
// too, so that the rename lasts. On any failure the temporary is removed and
// FileWriteError is thrown; the file then holds what it held before, unless only
// that last flush of the folder failed (the new file is in place, but may not
// survive a crash). The folder must exist. For files whose loss or tearing loses
// data (registries, state); a log that grows by appends is not one.
void writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t permissions = 0600);

// Writes bytes to path (created, or emptied first) and flushes them to disk before
// returning; not atomic: a crash meanwhile leaves a partial file. For files that are
// published afterwards by renaming the folder that holds them. Throws FileWriteError.
void writeFileDurably(const QString& path, const QByteArray& bytes, mode_t permissions = 0600);

// Flushes a folder's entries (names created, renamed or removed in it) to disk, so
// that they survive a crash. A file system that cannot flush folders (EINVAL) counts
// as flushed. Throws FileWriteError.
void syncFolder(const QString& folder);

// Moves a file that failed to read aside as "<path>.corrupt-<UTC stamp>" (stamp
// "20260305T140709Z", "-2", "-3"... when that name is taken), so that the next write
// does not destroy what it held. Returns the new path; empty when there was no file
// or it could not be moved (the caller goes on: the copy is a courtesy).
QString keepCorruptCopy(const QString& path, const QDateTime& now);

}  // namespace lk
