#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/nas_plane/card_time.h"
#include "features/sync/content_chunker.h"
#include "features/sync/sync_models.h"
#include "features/sync/three_way_diff.h"

namespace lk {

// A sync folder the NAS offers this user.
struct SyncFolder {
  QString id;
  QString fileId;  // the NAS file id of the folder
  bool enabled = false;

  bool operator==(const SyncFolder&) const = default;
};

enum class SyncRunStatus { running, ok, conflict, failed };

// One run of the NAS's own sync bookkeeping for a folder.
struct SyncRun {
  CardTime startedAt;
  std::optional<CardTime> finishedAt;
  SyncRunStatus status = SyncRunStatus::ok;
  qint64 conflicts = 0;

  bool operator==(const SyncRun&) const = default;
};

struct SyncStatus {
  SyncFolder folder;
  std::optional<SyncRun> lastRun;

  bool operator==(const SyncStatus&) const = default;
};

// What the sync status screen shows for a folder.
enum class SyncFolderState { idle, syncing, conflict, failed };
SyncFolderState folderStateOf(const SyncStatus& status);

// The NAS index of one sync folder; the restore epoch changes when the NAS folder was
// restored from a backup.
struct SyncIndexResult {
  IndexMap entries;
  QString restoreEpoch;

  bool operator==(const SyncIndexResult&) const = default;
};

// The NAS's answer to one applied change.
struct SyncApplyResult {
  QStringList need;  // hashes of the chunks it still needs, in its order
  bool applied = false;

  bool operator==(const SyncApplyResult&) const = default;
};

// A live file of the NAS index and a live conflict copy of it.
struct SyncConflict {
  QString path;
  QString checksum;
  qint64 size = 0;
  CardTime mtime;
  QString copyPath;
  QString copyChecksum;
  qint64 copySize = 0;
  CardTime copyMtime;

  bool operator==(const SyncConflict&) const = default;
};

// keepBoth decides later: nothing is sent.
enum class SyncConflictResolution { keepMine, keepTheirs, keepBoth };

namespace sync_api {

// Whether a file name carries the infix of a conflict copy (".larkspen-" + UTC date
// and time + "Z", optionally " (copy n)"), and the name without its first match.
bool isConflictCopyName(const QString& name);
std::optional<QString> originalNameOf(const QString& name);

// The JSON object of an answer: a missing or null body is an empty object, any other
// non-object a JsonFormatError.
QJsonObject answerObject(const QByteArray& body);

// Readers of the NAS's answers; a value of the wrong type is a JsonFormatError.
SyncFolder folderFromJson(const QJsonObject& json);
QList<SyncFolder> foldersFromAnswer(const QJsonObject& answer);
// now: the time of a run without a readable start.
SyncStatus statusFromAnswer(const QJsonObject& answer, const CardTime& now);
SyncApplyResult applyResultFromAnswer(const QJsonObject& answer);
QList<ChunkRef> manifestFromAnswer(const QJsonObject& answer);

// One entry of an index answer, with whether it had a readable time.
struct IndexAnswerEntry {
  LocalIndexEntry entry;  // mtime: the epoch when it had none
  bool hasMtime = false;
};
struct IndexAnswer {
  QList<IndexAnswerEntry> entries;
  QString restoreEpoch;
};
IndexAnswer indexFromAnswer(const QJsonObject& answer);
SyncIndexResult indexResultOf(const IndexAnswer& answer);
// The open conflicts of an index, sorted by the original's path (then the copy's);
// now stands in for a missing time.
QList<SyncConflict> conflictsOf(const IndexAnswer& answer, const CardTime& now);

// Request bodies, byte for byte as the NAS reads them.
QByteArray applyChangeBody(const SyncChange& change, const QList<ChunkRef>& chunks);
// None for keepBoth.
std::optional<QByteArray> resolveBody(const SyncConflict& conflict, SyncConflictResolution resolution,
                                      const std::optional<QString>& conflictCopyId);

}  // namespace sync_api

}  // namespace lk
