#pragma once

#include <memory>

#include "features/e2ee/e2ee_flows.h"
#include "features/files/files_encryption.h"
#include "features/files/uploads/encrypted_upload.h"

namespace lk {

class E2eeSessionController;

// Encryption as the file browser and its uploads see it: the session's flag and the
// encrypted-folder flows. Holds the flows (and through them the session) for as long
// as the browser holds it.
class E2eeFilesEncryption final : public FilesEncryption, public EncryptedUploads {
  Q_OBJECT
public:
  E2eeFilesEncryption(std::shared_ptr<E2eeSessionController> session, std::shared_ptr<E2eeFlows> flows);

  bool unlocked() const override;
  QList<FileEntry> hideIfLocked(QList<FileEntry> entries) const override;
  QCoro::Task<QList<FileEntry>> decorate(std::optional<FileEntry> parent, QList<FileEntry> entries) override;
  QCoro::Task<void> renameEncrypted(FileEntry entry, qint64 expectedVersion, QString name) override;
  QCoro::Task<FileEntry> createEncryptedFolder(FileEntry parent, QString name) override;
  QCoro::Task<FileEntry> uploadEncrypted(EncryptedUploadRequest request) override;

private:
  std::shared_ptr<E2eeSessionController> session_;
  std::shared_ptr<E2eeFlows> flows_;
};

}  // namespace lk
