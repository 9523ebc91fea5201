/*
 * Puts the session and the encryption flows behind the FilesEncryption interface. The lock state
 * is read from the session, while listing, renaming, folder creation and uploads go to flows_ with
 * their arguments moved along. The methods that return a task hand on the one from flows_ without
 * awaiting it, so its result and errors reach the caller directly.
 */
#include "features/e2ee/e2ee_files_encryption.h"

#include <utility>

#include "features/e2ee/e2ee_session.h"

namespace lk {

E2eeFilesEncryption::E2eeFilesEncryption(std::shared_ptr<E2eeSessionController> session,
                                         std::shared_ptr<E2eeFlows> flows)
    : session_(std::move(session)), flows_(std::move(flows)) {
  // Forwards signal to signal, so listeners hear of each session state change, even one that
  // leaves unlocked() as it was.
  connect(session_.get(), &E2eeSessionController::stateChanged, this, &FilesEncryption::unlockedChanged);
}

bool E2eeFilesEncryption::unlocked() const { return session_->unlocked(); }

QList<FileEntry> E2eeFilesEncryption::hideIfLocked(QList<FileEntry> entries) const {
  return flows_->hideIfLocked(std::move(entries));
}

QCoro::Task<QList<FileEntry>> E2eeFilesEncryption::decorate(std::optional<FileEntry> parent, QList<FileEntry> entries) {
  return flows_->decorateE2EEEntries(std::move(parent), std::move(entries));
}

QCoro::Task<void> E2eeFilesEncryption::renameEncrypted(FileEntry entry, qint64 expectedVersion, QString name) {
  return flows_->renameEncrypted(std::move(entry), expectedVersion, std::move(name));
}

QCoro::Task<FileEntry> E2eeFilesEncryption::createEncryptedFolder(FileEntry parent, QString name) {
  return flows_->createEncryptedFolder(std::move(parent), std::move(name));
}

QCoro::Task<FileEntry> E2eeFilesEncryption::uploadEncrypted(EncryptedUploadRequest request) {
  return flows_->uploadEncrypted(std::move(request));
}

}  // namespace lk
