#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/recoverable_error.h"
#include "features/files/upload/upload_run.h"
#include "features/files/upload/upload_source.h"

namespace lk {

// One file for an encrypted folder. Its content is read as a stream and sealed into
// a temporary file, never held whole in memory.
struct EncryptedUploadRequest {
  FileEntry folder;
  QString idempotencyKey;
  // True once the upload is no longer wanted.
  std::function<bool()> isCancelled;
  std::optional<QString> nasId;
  UploadRun::ProgressCallback progress;
  UploadRun::StatusCallback status;
  QString fileName;
  UploadSource source = UploadSource::fromBytes({});
};

// Raised by an encrypted upload whose cancellation test turned true after sealing.
class EncryptedUploadCancelled : public RecoverableError {
public:
  EncryptedUploadCancelled() : RecoverableError(std::string("the encrypted upload was cancelled")) {}
};

// What uploads take of the encryption subsystem: seal a file under a new file key
// wrapped with the folder's key and send it through the NAS's uploader. Returns the
// created entry; fails with the uploader's errors or EncryptedUploadCancelled.
class EncryptedUploads {
public:
  virtual ~EncryptedUploads() = default;
  virtual QCoro::Task<FileEntry> uploadEncrypted(EncryptedUploadRequest request) = 0;
};

}  // namespace lk
