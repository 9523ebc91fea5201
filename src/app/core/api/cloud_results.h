#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace lk {

enum class CloudReadStatus { ok, notFound, permissionDenied, failed };
enum class CardWriteStatus { ok, preconditionFailed, alreadyExists, avatarTooLarge, failed };
enum class MembersStatus { ok, forbidden, failed };
enum class DeletionOutcome { removed, promoteThenRemove, unclaim };
// What happens to a NAS registry when its owner deletes the account.
enum class PoolChoice { keep, delete_ };

struct CardResult {
  CloudReadStatus status = CloudReadStatus::failed;
  // Only with ok: the document as JSON object text, its members in the cloud's order
  // (the card's order of NAS devices is part of it).
  QByteArray doc;
  qint64 version = 0;  // only with ok
  bool operator==(const CardResult&) const = default;
};

struct CardWriteResult {
  CardWriteStatus status = CardWriteStatus::failed;
  std::optional<qint64> version;  // only with ok, when the answer carried one
  bool operator==(const CardWriteResult&) const = default;
};

struct MembersResult {
  MembersStatus status = MembersStatus::failed;
  QJsonObject members;  // only with ok
  bool operator==(const MembersResult&) const = default;
};

struct DeletionPreviewEntry {
  QString registryKey;
  QString nasName;
  DeletionOutcome outcome = DeletionOutcome::removed;
  std::optional<QString> successorName;
  bool operator==(const DeletionPreviewEntry&) const = default;
};

// The cloud's half of the end-to-end-encryption recovery secret.
struct RecoveryHalf {
  QString escrowId;
  QString rkCloud;
  QDateTime createdAt;  // UTC, milliseconds
  bool operator==(const RecoveryHalf&) const = default;
};

}  // namespace lk
