#pragma once

#include <QString>

#include <optional>

#include "core/nas_plane/card_time.h"

namespace lk {

// The state of a row's local copy.
enum class OfflineEntryState { pending, cached, stale, evicted };
// What the user did to the local copy.
enum class OfflineLocalState { clean, edited, uploading, conflicted };

QString offlineEntryStateName(OfflineEntryState state);
QString offlineLocalStateName(OfflineLocalState state);
// None for a text that is not a member name.
std::optional<OfflineEntryState> offlineEntryStateFromName(const QString& name);
std::optional<OfflineLocalState> offlineLocalStateFromName(const QString& name);

// One pinned file or folder.
struct OfflinePin {
  QString targetId;
  bool isFolder = false;
  QString driveId;
  CardTime pinnedAt;  // held as local time when made here

  bool operator==(const OfflinePin&) const = default;
};

struct OfflineEntry;

// The changes of OfflineEntry::copyWith: an absent value keeps the old one; a set
// clear flag empties its field and wins over a value given for it.
struct OfflineEntryChanges {
  std::optional<QString> name;
  std::optional<QString> parentId;
  std::optional<QString> driveId;
  std::optional<qint64> sizeBytes;
  std::optional<QString> checksum;
  std::optional<CardTime> updatedAt;
  std::optional<OfflineEntryState> state;
  std::optional<CardTime> cachedAt;
  std::optional<CardTime> lastAccessAt;
  std::optional<QString> localPath;
  std::optional<OfflineLocalState> localState;
  std::optional<QString> baseChecksum;
  std::optional<qint64> baseMtimeMs;
  std::optional<qint64> baseStampedAtMs;
  std::optional<qint64> baseSizeBytes;
  std::optional<qint64> baseVersion;
  std::optional<QString> uploadIdempotencyKey;
  std::optional<QString> conflictCopyName;
  bool clearLocalPath = false;
  bool clearUploadIdempotencyKey = false;
  bool clearConflictCopyName = false;
};

// One tracked NAS file; fileId is its key and never changes.
struct OfflineEntry {
  QString fileId;
  QString name;
  QString parentId;
  QString driveId;
  qint64 sizeBytes = 0;
  std::optional<QString> checksum;
  CardTime updatedAt;
  OfflineEntryState state = OfflineEntryState::pending;
  std::optional<CardTime> cachedAt;
  std::optional<CardTime> lastAccessAt;
  std::optional<QString> localPath;
  OfflineLocalState localState = OfflineLocalState::clean;
  std::optional<QString> baseChecksum;
  std::optional<qint64> baseMtimeMs;
  std::optional<qint64> baseStampedAtMs;
  std::optional<qint64> baseSizeBytes;
  std::optional<qint64> baseVersion;
  std::optional<QString> uploadIdempotencyKey;
  std::optional<QString> conflictCopyName;

  OfflineEntry copyWith(const OfflineEntryChanges& changes) const;

  // Field by field; times compare as instants.
  bool operator==(const OfflineEntry&) const = default;
};

}  // namespace lk
