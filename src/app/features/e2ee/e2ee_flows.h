#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/files/uploads/encrypted_upload.h"

namespace lk {

class E2eeRepository;
class E2eeSessionController;
class FilesRepository;

// What the file browser and sharing do with encrypted folders: listings with readable
// or hidden names, new encrypted folders, sealed uploads and downloads, renames, and
// the names of encrypted trash items. Keys come from each item's metadata and the
// session's master key; the parent folders they need are read from the active NAS.
// File contents are sealed and unsealed as streams on worker threads, through files
// on disk, so a file of any size needs about one segment of memory.
// Where sealed copies wait for their upload by default: a private folder on disk,
// never the runtime folder (a tmpfs in memory, too small for a large file).
QString e2eeSealedCopyFolder();

class E2eeFlows {
public:
  static constexpr const char* kUnreadableName = "Encrypted (unreadable)";
  // Pages of a folder read when collecting its names, at most.
  static constexpr int kMaxPages = 2000;

  struct Deps {
    std::shared_ptr<E2eeSessionController> session;
    std::shared_ptr<E2eeRepository> repository;
    // The active NAS's file API; none: not connected.
    std::function<std::shared_ptr<FilesRepository>()> files;
    // A folder only this user can enter, for sealed copies on their way to the NAS;
    // empty: none can be had (uploads fail before anything is sent).
    std::function<QString()> privateFolder;
  };

  explicit E2eeFlows(Deps deps);
  ~E2eeFlows();

  bool unlocked() const;
  // The same list while unlocked; placeholders for the encrypted entries while locked.
  QList<FileEntry> hideIfLocked(QList<FileEntry> entries) const;
  // Unseals the names; never fails because of encryption (unreadable names say so).
  QCoro::Task<QList<FileEntry>> decorateE2EEEntries(std::optional<FileEntry> listed, QList<FileEntry> entries);

  QCoro::Task<QByteArray> folderKeyFor(FileEntry folder);
  QCoro::Task<QByteArray> fileKeyFor(FileEntry file);

  QCoro::Task<FileEntry> createEncryptedFolder(FileEntry parent, QString name);
  static QString e2eeCreateErrorMessage(const std::exception_ptr& error);

  // Seals the file into a temporary sealed copy (removed afterwards) and uploads that
  // by ranges. EncryptedUploadCancelled when cancelled while sealing, before anything
  // is sent.
  QCoro::Task<FileEntry> uploadEncrypted(EncryptedUploadRequest request);
  // Downloads the file and unseals it as it arrives into a partial file beside the
  // target, moved to the target (never replacing a file there) once the last segment
  // verified; nothing stays on any failure. The key lookups read the active NAS.
  QCoro::Task<void> downloadAndDecryptToFile(FileEntry file, std::optional<QString> nasId, QString targetPath);
  static QString e2eeFileErrorMessage(const std::exception_ptr& error);

  QCoro::Task<void> renameEncrypted(FileEntry entry, qint64 expectedVersion, QString newName);

  // Trash: an item's name while unlocked (none when locked or unreadable), and the
  // sealed free name to restore it under when its name is taken in the target.
  QCoro::Task<std::optional<QString>> unsealedTrashName(std::optional<QByteArray> meta,
                                                        std::optional<QString> originalParentId, QString sealedName);
  QCoro::Task<std::optional<QString>> restoreSealedName(std::optional<QByteArray> meta,
                                                        std::optional<QString> targetParentId, QString sealedName);
  // name + " (restored)", then name + " (restored N)" for N = 2, 3, …
  static QString firstFreeRestoredName(const QString& name, const QSet<QString>& taken);

private:
  // The key wrapped in an item's metadata, unwrapped under the master key.
  QByteArray folderKeyFromMeta(const std::optional<QByteArray>& meta) const;
  std::shared_ptr<FilesRepository> files() const;
  QCoro::Task<QString> sealToTemporaryFile(UploadSource source, QByteArray fileKey, QString folder);

  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk
