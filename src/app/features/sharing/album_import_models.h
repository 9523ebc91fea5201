#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

#include "core/http/recoverable_error.h"

namespace lk {

// A failure of the album import API that the NAS named (or "UNSUPPORTED": a NAS that
// does not know album imports).
class AlbumImportException : public RecoverableError {
public:
  explicit AlbumImportException(QString code)
      : RecoverableError(QStringLiteral("AlbumImportException(") + code + u')'), code_(std::move(code)) {}
  const QString& code() const { return code_; }

private:
  QString code_;
};

inline constexpr const char* kAlbumImportUnsupported = "UNSUPPORTED";

// What the user's NAS found behind a link.
struct AlbumLinkPreview {
  std::optional<QString> albumName;
  QString sourceHost;
  bool requiresPassword = false;
  bool canDownload = false;

  static AlbumLinkPreview fromJson(const QJsonObject& json);
  bool operator==(const AlbumLinkPreview&) const = default;
};

// In this order; anything but the known wire values (a missing state included) is failed.
enum class AlbumImportState { scanning, running, paused, needsPassword, done, failed, cancelled };

AlbumImportState albumImportStateOf(const QString& wire);

// One album import job on the user's NAS.
struct AlbumImport {
  QString id;
  QString albumName;
  std::optional<QString> targetFolderId;
  QString targetFolderName;
  AlbumImportState state = AlbumImportState::failed;
  std::optional<QString> failureReason;
  qint64 filesTotal = 0;
  qint64 filesDone = 0;
  qint64 filesFailed = 0;
  // Skipped: their names cannot be used on the NAS.
  qint64 filesRefused = 0;
  // Saved without a checksum check.
  qint64 filesUnverified = 0;

  // `id` is required; the counts are any number, truncated.
  static AlbumImport fromJson(const QJsonObject& json);
  // Failed for a reason that may pass by itself.
  bool canTryAgain() const;
  bool operator==(const AlbumImport&) const = default;
};

// `items` must be a list of objects.
QList<AlbumImport> albumImportsFromJson(const QJsonObject& json);

// The user text of any failure of the album import API.
QString albumImportErrorCopy(const std::exception_ptr& error);
QString albumImportErrorCopy(const std::exception& error);
// The user text of a failed job's reason.
QString albumImportFailureCopy(const std::optional<QString>& reason);
// 1234567 -> "1,234,567"; -1500 -> "-1,500".
QString formatCount(qint64 n);

}  // namespace lk
