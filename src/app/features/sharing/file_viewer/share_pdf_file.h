#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"

namespace lk {

class HttpClient;

// The most a shared PDF copy may hold.
inline constexpr qint64 kSharePdfMaxBytes = 1024LL * 1024 * 1024;

// A shared PDF that could not be stored (no private folder, a full disk, too large).
class SharePdfFileError : public RecoverableError {
public:
  using RecoverableError::RecoverableError;
};

// "share-view-" + the first 16 hex digits of the address's SHA-256 + ".pdf": the same
// address gives the same name in every run.
QString sharePdfFileName(const QString& address);

// The user's own folder (mode 0700) for shared PDF copies under the temporary
// location, which every local user shares; empty when the name there holds anything
// but a folder of this user.
QString sharePdfFolder();

// Downloads the address through the given plain client into folder/sharePdfFileName:
// into a new file of its own first, then renamed over the name, which replaces a link
// planted there instead of following it. Answers the path. Throws HttpFailure or
// SharePdfFileError; no partial file is left behind.
QCoro::Task<QString> downloadSharePdf(std::shared_ptr<HttpClient> client, QString address, QString folder);

}  // namespace lk
