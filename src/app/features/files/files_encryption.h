#pragma once

#include <QList>
#include <QObject>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"

namespace lk {

// What the file browser needs of end-to-end encryption: whether the session is
// unlocked, the names of encrypted entries unsealed (or their placeholders while
// locked), and a signal when the session locks or unlocks. Until the encryption
// subsystem joins, LockedFilesEncryption stands in: never unlocked.
class FilesEncryption : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  static constexpr const char* kLockedFolderName = "Encrypted folder";
  static constexpr const char* kLockedFileName = "Encrypted file";

  virtual bool unlocked() const = 0;
  // The same list while unlocked; while locked, every encrypted entry under its
  // placeholder name.
  virtual QList<FileEntry> hideIfLocked(QList<FileEntry> entries) const;
  // The list unchanged when no entry is encrypted; otherwise encrypted names unsealed
  // with the parent's key (or the entry's own metadata) while unlocked, placeholders
  // while locked. Order kept.
  virtual QCoro::Task<QList<FileEntry>> decorate(std::optional<FileEntry> parent, QList<FileEntry> entries) = 0;

  // Renames an encrypted entry, its new name sealed; fails with the NAS's error. The
  // locked stand-in fails at once.
  virtual QCoro::Task<void> renameEncrypted(FileEntry entry, qint64 expectedVersion, QString name);
  // Creates an encrypted folder under the parent; fails while locked or when the NAS
  // refuses.
  virtual QCoro::Task<FileEntry> createEncryptedFolder(FileEntry parent, QString name);
  // The user text of a failed createEncryptedFolder.
  static QString createErrorMessage(const std::exception_ptr& error);

  // Placeholders for every encrypted entry (a list without one is returned as is).
  static QList<FileEntry> withPlaceholders(QList<FileEntry> entries);

signals:
  void unlockedChanged();
};

// The stand-in while no encryption subsystem is built: locked for good.
class LockedFilesEncryption final : public FilesEncryption {
  Q_OBJECT
public:
  using FilesEncryption::FilesEncryption;
  bool unlocked() const override { return false; }
  QCoro::Task<QList<FileEntry>> decorate(std::optional<FileEntry> parent, QList<FileEntry> entries) override;
};

}  // namespace lk
