#pragma once

#include "core/files/file_entry.h"
#include "core/nas_plane/card_time.h"

namespace lk {

// The NAS's modification time of an entry, to the microsecond it was written with.
inline CardTime offlineNasTime(const FileEntry& entry) {
  if (entry.updatedAtMicros) return CardTime::fromMicros(*entry.updatedAtMicros);
  return CardTime(entry.updatedAt);
}

}  // namespace lk
