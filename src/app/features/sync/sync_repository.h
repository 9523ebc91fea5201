#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/sync/content_chunker.h"
#include "features/sync/sync_api_models.h"
#include "features/sync/three_way_diff.h"

namespace lk {

class HttpClient;
class TimerSource;

// The client of the NAS's folder-sync API under /api/v1/sync/. NAS errors arrive as
// ApiException (RUNTIME_NOT_CONNECTED without a client); an answer of the wrong shape
// is a JsonFormatError; a missing or null answer body reads as an empty object. Ids
// and hashes from the NAS go into paths as one encoded segment each; one that cannot
// be a segment ("", ".", "..") fails as VALIDATION_ID before any request. Holds no
// state; the client is asked for at each call.
class SyncRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;

  // timers: the clock of the times a missing NAS time stands for.
  SyncRepository(ClientProvider client, TimerSource& timers);

  QCoro::Task<QList<SyncFolder>> folders();
  // The enrolled folder; when the answer has no id, the listed folder of that file id
  // (RUNTIME_SYNC_ENROLL_NOT_FOUND when none).
  QCoro::Task<SyncFolder> enroll(QString folderFileId);
  QCoro::Task<void> unenroll(QString syncFolderId);
  QCoro::Task<SyncStatus> status(QString syncFolderId);
  QCoro::Task<SyncIndexResult> indexWithEpoch(QString syncFolderId);
  QCoro::Task<IndexMap> index(QString syncFolderId);
  QCoro::Task<QList<SyncConflict>> conflicts(QString syncFolderId);
  // The manifest goes out empty for a delete.
  QCoro::Task<SyncApplyResult> applyChange(QString syncFolderId, SyncChange change, QList<ChunkRef> chunks);
  // keepBoth sends nothing.
  QCoro::Task<void> resolveConflict(QString syncFolderId, SyncConflict conflict, SyncConflictResolution resolution,
                                    std::optional<QString> conflictCopyId = std::nullopt);
  // Raw bytes, under the file transfers' time limits.
  QCoro::Task<QByteArray> downloadChunk(QString syncFolderId, QString hash, QString nasFileId);
  QCoro::Task<void> uploadChunk(QString syncFolderId, QString hash, QByteArray bytes);
  QCoro::Task<QList<ChunkRef>> fileManifest(QString nasFileId);

private:
  std::shared_ptr<HttpClient> client() const;
  QCoro::Task<sync_api::IndexAnswer> readIndex(QString syncFolderId);

  ClientProvider client_;
  TimerSource& timers_;
};

}  // namespace lk
