/*
 * Turns the device's photo library into backup candidates, byte streams, checksums and album
 * sizes. Listing asks for access, walks the chosen albums page by page and maps each asset to one
 * or two parts; reading and hashing then look a part up by asset id and kind and do the file reads
 * on worker threads. The coroutines copy the members they need into locals before their first
 * suspension, so they do not touch the source object after resuming. A stop flag shared with the
 * hashing jobs ends them when the source is destroyed.
 */
#include "features/phone_backup/photo_library_asset_source.h"

#include <QDateTime>

#include "core/utils/off_thread.h"
#include "core/device/photo_library.h"
#include "core/utils/sha256.h"
#include "features/phone_backup/backup_checksum_ledger.h"

namespace lk {

namespace {

// The stream of one part: each chunk read on a worker thread.
class PartChunkStream final : public ChunkStream {
public:
  PartChunkStream(std::shared_ptr<PhotoFileReader> reader, qint64 chunkBytes)
      : reader_(std::move(reader)), chunkBytes_(chunkBytes) {}

  QCoro::Task<std::optional<QByteArray>> next() override {
    if (ended_) co_return std::nullopt;
    // The worker gets its own reference to the reader, so the reader stays alive even if the
    // stream is destroyed while a read is running.
    std::shared_ptr<PhotoFileReader> reader = reader_;
    const qint64 chunk = chunkBytes_;
    QCoro::Task<QByteArray> reading = offThread([reader, chunk] { return reader->read(chunk); });
    QByteArray piece = co_await std::move(reading);
    // An empty read marks the end of the file. It is remembered, so later calls answer without
    // going back to the reader, and a returned chunk is never empty.
    if (piece.isEmpty()) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return piece;
  }

private:
  std::shared_ptr<PhotoFileReader> reader_;
  qint64 chunkBytes_;
  bool ended_ = false;
};

// A failed lookup counts as not found.
QCoro::Task<PhotoAsset> findAsset(std::shared_ptr<PhotoLibrary> library, QString assetId) {
  std::optional<PhotoAsset> asset;
  try {
    asset = co_await library->asset(assetId);
  } catch (const PhotoLibraryError&) {
    asset.reset();
  }
  if (!asset) throw AssetNotFound(assetId);
  co_return *asset;
}

QCoro::Task<std::shared_ptr<PhotoFile>> partFile(std::shared_ptr<PhotoLibrary> library, QString assetId,
                                                 BackupPartKind kind) {
  // Called only for its exception: an asset that is gone gives AssetNotFound, while one that
  // exists but has no file for this part gives AssetUnreadable below.
  co_await findAsset(library, assetId);
  std::shared_ptr<PhotoFile> file;
  if (kind == BackupPartKind::motion)
    file = co_await library->subtypeFile(assetId);
  else
    file = co_await library->fullResolutionFile(assetId);
  if (!file) throw AssetUnreadable(assetId);
  co_return file;
}

std::optional<BackupCandidate> candidateOf(const PhotoAsset& asset) {
  if (asset.type == PhotoAssetType::audio || asset.type == PhotoAssetType::other) return std::nullopt;
  BackupCandidate candidate;
  candidate.assetId = asset.id;
  candidate.isVideo = asset.type == PhotoAssetType::video;
  // Takes what follows the last dot, in lower case: "IMG.1.DNG" gives "dng". A title without a dot
  // gives an empty extension, which matches no raw format.
  const qsizetype dot = asset.title.lastIndexOf(u'.');
  const QString extension = dot < 0 ? QString() : asset.title.mid(dot + 1).toLower();
  // A video is never marked raw, whatever its title ends in.
  candidate.isRaw = !candidate.isVideo && rawPhotoExtensions().contains(extension);
  // The subtype is a bit mask, so this one bit is tested rather than the whole value. Such an
  // asset has two parts under one id, told apart by kind. With a raw title it still sets isRaw,
  // but its first part is of kind still, not raw.
  if (asset.subtypes & PhotoAsset::kLivePhotoSubtype) {
    candidate.parts = {{BackupPartKind::still, asset.title}, {BackupPartKind::motion, asset.titleWithSubtype}};
  } else {
    const BackupPartKind kind = candidate.isVideo ? BackupPartKind::video
                                : candidate.isRaw ? BackupPartKind::raw
                                                  : BackupPartKind::still;
    candidate.parts = {{kind, asset.title}};
  }
  // This time goes along with the id and kind when measureAlbum asks the ledger for a size.
  candidate.modified = QDateTime::fromSecsSinceEpoch(asset.modifiedSeconds, Qt::LocalTime);
  return candidate;
}

QCoro::Task<bool> accessGranted(std::shared_ptr<PhotoLibrary> library) {
  const PhotoAccess access = co_await library->requestAccess();
  // Access to only some photos is enough; the listing then works with what the library returns.
  co_return access == PhotoAccess::authorized || access == PhotoAccess::limited;
}

}  // namespace

// Lower case and without the dot, as candidateOf prepares the extension before its lookup. A new
// entry in upper case would never match.
const QStringList& rawPhotoExtensions() {
  static const QStringList extensions = {
      QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"), QStringLiteral("arw"),
      QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("raf"), QStringLiteral("pef"), QStringLiteral("srw"),
      QStringLiteral("raw"), QStringLiteral("rwl"), QStringLiteral("3fr"), QStringLiteral("iiq"), QStringLiteral("srf"),
      QStringLiteral("mrw"), QStringLiteral("kdc"), QStringLiteral("dcr"), QStringLiteral("x3f")};
  return extensions;
}

PhotoLibraryAssetSource::PhotoLibraryAssetSource(std::shared_ptr<PhotoLibrary> library, qint64 chunkBytes)
    : library_(std::move(library)), chunkBytes_(chunkBytes) {}

// Each running checksum holds its own reference to the flag, so it can still read it after this
// object is gone. It stops before its next chunk, not in the middle of one.
PhotoLibraryAssetSource::~PhotoLibraryAssetSource() { stop_->store(true); }

QCoro::Task<bool> PhotoLibraryAssetSource::ensurePermission() {
  std::shared_ptr<PhotoLibrary> library = library_;
  const bool granted = co_await accessGranted(library);
  co_return granted;
}

QCoro::Task<QList<BackupCandidate>> PhotoLibraryAssetSource::list(QSet<QString> albumIds, bool includeVideos,
                                                                  bool includeRaw) {
  std::shared_ptr<PhotoLibrary> library = library_;
  const bool granted = co_await accessGranted(library);
  if (!granted) throw BackupPermissionDenied();
  const PhotoAlbumContent content = includeVideos ? PhotoAlbumContent::imagesAndVideos : PhotoAlbumContent::images;
  const QList<PhotoAlbum> albums = co_await library->albums(content);
  QList<BackupCandidate> candidates;
  // An asset can be in several chosen albums but must be listed once. The first album that holds
  // it decides its place in the list.
  QSet<QString> seen;
  for (const PhotoAlbum& album : albums) {
    if (!albumIds.contains(album.id)) continue;
    const qint64 count = co_await library->assetCount(album.id, content);
    // Reads the last, partly filled page too: with pages of 100 and 250 assets, pages 0, 1 and 2
    // are read, as 200 < 250 but 300 is not. An empty album reads none. The page number is widened
    // first so the product is not computed in int.
    for (int page = 0; qint64(page) * PhotoLibrary::kPageSize < count; ++page) {
      const QList<PhotoAsset> assets = co_await library->assetPage(album.id, content, page, PhotoLibrary::kPageSize);
      for (const PhotoAsset& asset : assets) {
        if (seen.contains(asset.id)) continue;
        // Marked before the filters below, so an asset they reject is not examined again in the
        // next album.
        seen.insert(asset.id);
        std::optional<BackupCandidate> candidate = candidateOf(asset);
        if (!candidate) continue;
        if (candidate->isVideo && !includeVideos) continue;
        if (candidate->isRaw && !includeRaw) continue;
        candidates.append(std::move(*candidate));
      }
    }
  }
  co_return candidates;
}

QCoro::Task<std::unique_ptr<ChunkStream>> PhotoLibraryAssetSource::bytes(QString assetId, BackupPartKind kind) {
  std::shared_ptr<PhotoLibrary> library = library_;
  const qint64 chunk = chunkBytes_;
  const std::shared_ptr<PhotoFile> file = co_await partFile(library, assetId, kind);
  std::shared_ptr<PhotoFileReader> reader = file->open();
  // The stream gets only the reader and the chunk size, nothing of this object, so it can go on
  // being read after the source is destroyed.
  co_return std::make_unique<PartChunkStream>(std::move(reader), chunk);
}

QCoro::Task<QString> PhotoLibraryAssetSource::checksum(QString assetId, BackupPartKind kind) {
  std::shared_ptr<PhotoLibrary> library = library_;
  const qint64 chunk = chunkBytes_;
  std::shared_ptr<std::atomic<bool>> stop = stop_;
  const std::shared_ptr<PhotoFile> file = co_await partFile(library, assetId, kind);
  std::shared_ptr<PhotoFileReader> reader = file->open();
  // One worker job reads and hashes the whole part: a chunk at a time in memory, and
  // no trip through the event loop between chunks.
  QCoro::Task<QByteArray> hashing = offThread([reader, chunk, stop] {
    Sha256 sha;
    for (;;) {
      // Throws instead of leaving the loop, because a break would return the hash of only part of
      // the file as if it were complete.
      if (stop->load()) throw PhotoLibraryError(QStringLiteral("The photo library went away"));
      const QByteArray piece = reader->read(chunk);
      if (piece.isEmpty()) break;
      sha.addData(piece);
    }
    return sha.hexResult();
  });
  const QByteArray hex = co_await std::move(hashing);
  co_return QString::fromLatin1(hex);
}

QCoro::Task<QList<AlbumInfo>> PhotoLibraryAssetSource::listAlbums() {
  std::shared_ptr<PhotoLibrary> library = library_;
  const bool granted = co_await accessGranted(library);
  if (!granted) throw BackupPermissionDenied();
  const QList<PhotoAlbum> albums = co_await library->albums(PhotoAlbumContent::imagesAndVideos);
  QList<AlbumInfo> out;
  for (const PhotoAlbum& album : albums) out.append({album.id, album.name});
  co_return out;
}

QCoro::Task<std::optional<qint64>> photoLibraryPartSize(std::shared_ptr<PhotoLibrary> library, QString assetId,
                                                        BackupPartKind kind) {
  co_await findAsset(library, assetId);
  // The motion part is measured from its own file, the other kinds from the size the library has
  // recorded, without asking for their file.
  if (kind == BackupPartKind::motion) {
    const bool local = co_await library->isLocallyAvailable(assetId);
    // A video only in the cloud is not fetched to be measured.
    if (!local) co_return std::nullopt;
    const std::shared_ptr<PhotoFile> file = co_await library->subtypeFile(assetId);
    if (!file) co_return std::nullopt;
    co_return file->length();
  }
  const qint64 recorded = co_await library->recordedSize(assetId);
  // Zero or less is treated as unknown rather than as an empty file, so the caller counts the item
  // as unmeasured.
  if (recorded < 1) co_return std::nullopt;
  co_return recorded;
}

QCoro::Task<AlbumMeasure> measureAlbum(std::shared_ptr<AssetSource> source, PartSizeFn partSize,
                                       std::shared_ptr<BackupChecksumLedger> ledger, QString albumId) {
  QSet<QString> albums;
  albums.insert(albumId);
  const QList<BackupCandidate> candidates = co_await source->list(albums, true, true);
  AlbumMeasure measure;
  measure.itemCount = candidates.size();
  for (const BackupCandidate& candidate : candidates) {
    bool unmeasured = false;
    for (const BackupPart& part : candidate.parts) {
      // Copies the id and kind rather than referring to the loop variables, so the callback does
      // not depend on them.
      PartSizeCompute compute = [partSize, id = candidate.assetId, kind = part.kind] { return partSize(id, kind); };
      std::optional<qint64> size;
      try {
        QCoro::Task<std::optional<qint64>> sizing =
            sizeOr(*ledger, candidate.assetId, part.kind, candidate.modified, std::move(compute));
        size = co_await std::move(sizing);
      } catch (const AssetNotFound&) {
        // A part that is gone or cannot be read adds no bytes and does not mark the item as
        // unmeasured, though the item remains in itemCount. Other errors end the whole
        // measurement.
        continue;
      } catch (const AssetUnreadable&) {
        continue;
      }
      if (!size) {
        unmeasured = true;
        continue;
      }
      // The item decides the total, not the part: a live photo with a 3 MB still and a 2 MB motion
      // part adds 5 MB to photoBytes, and one marked raw adds both to rawBytes.
      if (candidate.isVideo)
        measure.videoBytes += *size;
      else if (candidate.isRaw)
        measure.rawBytes += *size;
      else
        measure.photoBytes += *size;  // a live photo's motion part too
    }
    // Counted once per item, even if both parts of a live photo lack a size. Any part that was
    // measured has already been added to the totals, so these are lower bounds when this count is
    // above zero.
    if (unmeasured) ++measure.unmeasured;
  }
  // Flushed once after all the items rather than after each size.
  co_await ledger->flush();
  co_return measure;
}

}  // namespace lk
