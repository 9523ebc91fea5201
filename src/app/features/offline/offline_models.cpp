/*
 * Turns the two state enums of an offline entry into stored names and back, and builds changed
 * copies of an entry. One table for each enum serves both directions, so a name that is written
 * can also be read. The copy starts as the old entry, takes the values that are given and then
 * applies the clear flags.
 */
#include "features/offline/offline_models.h"

#include <array>
#include <utility>

namespace lk {

namespace {

// A new enum member needs a row here and a larger array size. Without the row its name is an empty
// string, which does not read back as a state.
constexpr std::array<std::pair<OfflineEntryState, const char*>, 4> kEntryStates{{
    {OfflineEntryState::pending, "pending"},
    {OfflineEntryState::cached, "cached"},
    {OfflineEntryState::stale, "stale"},
    {OfflineEntryState::evicted, "evicted"},
}};

constexpr std::array<std::pair<OfflineLocalState, const char*>, 4> kLocalStates{{
    {OfflineLocalState::clean, "clean"},
    {OfflineLocalState::edited, "edited"},
    {OfflineLocalState::uploading, "uploading"},
    {OfflineLocalState::conflicted, "conflicted"},
}};

// For fields that always hold a value: an absent change leaves the field alone.
template <typename T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// For fields that may be empty. An absent change keeps the old value here too, so it can't empty
// the field; that is what the clear flags are for.
template <typename T>
void take(std::optional<T>& field, const std::optional<T>& value) {
  if (value) field = value;
}

}  // namespace

QString offlineEntryStateName(OfflineEntryState state) {
  for (const auto& [member, name] : kEntryStates)
    if (member == state) return QString::fromLatin1(name);
  return QString();
}

QString offlineLocalStateName(OfflineLocalState state) {
  for (const auto& [member, name] : kLocalStates)
    if (member == state) return QString::fromLatin1(name);
  return QString();
}

std::optional<OfflineEntryState> offlineEntryStateFromName(const QString& text) {
  for (const auto& [member, name] : kEntryStates)
    if (text == QLatin1String(name)) return member;
  return std::nullopt;
}

std::optional<OfflineLocalState> offlineLocalStateFromName(const QString& text) {
  for (const auto& [member, name] : kLocalStates)
    if (text == QLatin1String(name)) return member;
  return std::nullopt;
}

// The entry itself is not altered. The changes have no fileId, so the copy keeps the key of the
// old one.
OfflineEntry OfflineEntry::copyWith(const OfflineEntryChanges& c) const {
  OfflineEntry next = *this;
  take(next.name, c.name);
  take(next.parentId, c.parentId);
  take(next.driveId, c.driveId);
  take(next.sizeBytes, c.sizeBytes);
  take(next.checksum, c.checksum);
  take(next.updatedAt, c.updatedAt);
  take(next.state, c.state);
  take(next.cachedAt, c.cachedAt);
  take(next.lastAccessAt, c.lastAccessAt);
  take(next.localPath, c.localPath);
  take(next.localState, c.localState);
  take(next.baseChecksum, c.baseChecksum);
  take(next.baseMtimeMs, c.baseMtimeMs);
  take(next.baseStampedAtMs, c.baseStampedAtMs);
  take(next.baseSizeBytes, c.baseSizeBytes);
  take(next.baseVersion, c.baseVersion);
  take(next.uploadIdempotencyKey, c.uploadIdempotencyKey);
  take(next.conflictCopyName, c.conflictCopyName);
  // The clears come after the takes; placed before them, a given value would fill the field again.
  if (c.clearLocalPath) next.localPath.reset();
  if (c.clearUploadIdempotencyKey) next.uploadIdempotencyKey.reset();
  if (c.clearConflictCopyName) next.conflictCopyName.reset();
  return next;
}

}  // namespace lk
