#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/files/upload/upload_source.h"
#include "features/phone_backup/backup_models.h"

namespace lk {

// Where photo backup finds what to back up: albums, their assets as candidates with
// their parts, a part's bytes and checksum.
class AssetSource {
public:
  virtual ~AssetSource() = default;

  // The candidates of the given albums, each asset once. BackupPermissionDenied
  // without photo access.
  virtual QCoro::Task<QList<BackupCandidate>> list(QSet<QString> albumIds, bool includeVideos = true,
                                                   bool includeRaw = true) = 0;
  // SHA-256 of the part's bytes, 64 lower-case hex digits; the errors of bytes().
  virtual QCoro::Task<QString> checksum(QString assetId, BackupPartKind kind) = 0;
  // The part's bytes as chunks. AssetNotFound when the asset is gone, AssetUnreadable
  // when the library gives no file for the part.
  virtual QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString assetId, BackupPartKind kind) = 0;
  // BackupPermissionDenied without photo access.
  virtual QCoro::Task<QList<AlbumInfo>> listAlbums() = 0;
  virtual QCoro::Task<bool> ensurePermission() = 0;
};

// A part's size without reading it, or none when it cannot be told.
using PartSizeFn = std::function<QCoro::Task<std::optional<qint64>>(QString assetId, BackupPartKind kind)>;

}  // namespace lk
