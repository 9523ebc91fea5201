#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

namespace lk {

class OrderedJson;

// Phone recovery as the NAS reports it.
struct RecoveryStatus {
  bool enabled = false;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> lastUsedAt;

  // "enabled" required; the times as WrappedKeys' "created_at". JsonFormatError.
  static RecoveryStatus fromJson(const QJsonObject& json);
  bool operator==(const RecoveryStatus&) const = default;
};

// The NAS's side of an escrow, handed out after a phone confirmation.
struct RecoveryRelease {
  QByteArray escrowId;
  QByteArray rkNas;
  QByteArray wrappedMasterKey;

  // Required standard-base64 texts "escrow_id", "rk_nas", "wrapped_master_key".
  static RecoveryRelease fromJson(const QJsonObject& json);
  bool operator==(const RecoveryRelease&) const = default;
};

// A new encrypted top-level folder: its key wrapped under the master key, its name
// sealed under its own key.
struct FolderKeyMeta {
  QByteArray wrappedFolderKey;
  QString sealedName;

  // {"wrapped_folder_key", "sealed_name"}
  OrderedJson toJson() const;
  bool operator==(const FolderKeyMeta&) const = default;
};

// The encryption metadata of an entry ("e2ee_meta", already base64-decoded by
// FileEntry): the sealed name and the wrapped key of the folder or file.
struct E2eeMeta {
  QString sealedName;
  QByteArray wrappedKey;
  bool operator==(const E2eeMeta&) const = default;
};

// The bytes are UTF-8 JSON; the wrapped key is "wrapped_folder_key" when present and
// not null, else "wrapped_file_key". E2eeFormatException for bytes that are not UTF-8,
// JsonFormatError for anything else amiss.
E2eeMeta decodeE2eeMeta(const QByteArray& meta);

// What the user reads about a failed encryption call.
QString e2eeErrorMessage(std::exception_ptr error);

}  // namespace lk
