#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "core/nas_plane/card_time.h"

namespace lk {

// The answers of the sheets that ask about this device's unsaved offline data, and
// what the offline files hand them. The offline files own the data; these sheets
// only ask and answer.

// Answer of the destructive preflight sheet. (`delete_`: `delete` is taken in C++.)
enum class DirtyDataDecision { allClean, keep, delete_ };
// Answer of the logout data sheet.
enum class LogoutDataChoice { keep, delete_ };
// Answer of the pending sync sheet.
enum class PendingSyncChoice { waitHere, syncInBackground, skip };

// The offline store's scan for entries that are edited, uploading or conflicted.
struct DirtyPreflightResult {
  int count = 0;
  qint64 totalBytes = 0;
};

// The unsaved rows of one per-user folder: their number, latest edit and bytes.
struct PendingSyncSummary {
  int count = 0;
  std::optional<CardTime> latestEditedAt;
  qint64 totalBytes = 0;

  bool operator==(const PendingSyncSummary&) const = default;
};

struct PendingSyncItem {
  QString fileId;
  QString name;
  QDateTime lastEdit;
  qint64 size = 0;
};
// Newest edit first.
using PendingSyncList = QList<PendingSyncItem>;

}  // namespace lk
