#pragma once

#include <QStringList>

#include <atomic>
#include <memory>

#include "features/phone_backup/asset_source.h"

namespace lk {

class BackupChecksumLedger;
class PhotoLibrary;

// The RAW photo extensions, lower case.
const QStringList& rawPhotoExtensions();

// The asset source over the system's photo library. Holds no state of its own: each
// call keeps the library alive for as long as it runs. Checksums are computed on a
// worker thread, chunk by chunk, so a large video never blocks the window nor sits in
// memory whole.
class PhotoLibraryAssetSource final : public AssetSource {
public:
  static constexpr qint64 kChunkBytes = qint64(1) << 20;

  explicit PhotoLibraryAssetSource(std::shared_ptr<PhotoLibrary> library, qint64 chunkBytes = kChunkBytes);
  ~PhotoLibraryAssetSource() override;

  QCoro::Task<QList<BackupCandidate>> list(QSet<QString> albumIds, bool includeVideos = true,
                                           bool includeRaw = true) override;
  QCoro::Task<QString> checksum(QString assetId, BackupPartKind kind) override;
  QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString assetId, BackupPartKind kind) override;
  QCoro::Task<QList<AlbumInfo>> listAlbums() override;
  QCoro::Task<bool> ensurePermission() override;

private:
  std::shared_ptr<PhotoLibrary> library_;
  qint64 chunkBytes_;
  // Set when the source goes: a checksum still running stops at its next chunk.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// A part's size from the library's records, never from reading it: a live photo's video
// only when it is on this computer (its file's length), any other part the size the
// library records (below 1: none). AssetNotFound when the asset is gone.
QCoro::Task<std::optional<qint64>> photoLibraryPartSize(std::shared_ptr<PhotoLibrary> library, QString assetId,
                                                        BackupPartKind kind);

// What backing up one album would take, sizes through the ledger (stored ones first);
// a vanished part is skipped, a part without a size marks its candidate unmeasured.
// Flushes the ledger at the end.
QCoro::Task<AlbumMeasure> measureAlbum(std::shared_ptr<AssetSource> source, PartSizeFn partSize,
                                       std::shared_ptr<BackupChecksumLedger> ledger, QString albumId);

}  // namespace lk
