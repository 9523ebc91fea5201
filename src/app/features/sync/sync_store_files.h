#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// A file that exists but could not be read.
class FileReadError : public std::runtime_error {
public:
  explicit FileReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What the sync pair store does with its files; the disk's version works on worker
// threads, so a slow disk holds no event loop. Tests put layers in between.
class SyncStoreFiles {
public:
  virtual ~SyncStoreFiles() = default;
  // The bytes of the file, none when there is none; FileReadError when it cannot be read.
  virtual QCoro::Task<std::optional<QByteArray>> read(QString path) = 0;
  // Replaces the file whole (writeFileAtomically); FileWriteError on failure.
  virtual QCoro::Task<void> write(QString path, QByteArray bytes) = 0;
  // Deletes one regular file inside root (the delete guard); a missing file is no
  // error. OutsideLarkspenRootError or std::filesystem::filesystem_error on failure.
  virtual QCoro::Task<void> remove(QString path, QString root) = 0;
  // The names of the regular files directly in folder that start with prefix and end
  // with suffix (no links followed); empty when the folder cannot be listed.
  virtual QCoro::Task<QStringList> list(QString folder, QString prefix, QString suffix) = 0;
};

// The real files.
class DiskSyncStoreFiles final : public SyncStoreFiles {
public:
  QCoro::Task<std::optional<QByteArray>> read(QString path) override;
  QCoro::Task<void> write(QString path, QByteArray bytes) override;
  QCoro::Task<void> remove(QString path, QString root) override;
  QCoro::Task<QStringList> list(QString folder, QString prefix, QString suffix) override;
};

}  // namespace lk
