#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

#include "core/device/photo_library.h"

namespace lk {

// A photo library in memory, for tests and benchmarks: albums that may share assets,
// live photos with their videos (on this computer or only in the cloud), assets that
// vanish, recorded sizes and thumbnails. A file's bytes are held in memory or read from
// a local file. It counts what was asked of it.
class MemoryPhotoLibrary final : public PhotoLibrary {
public:
  struct Entry {
    PhotoAsset asset;
    // The asset's own file: bytes, or a local file when filePath is set; none when
    // hasFile is false.
    bool hasFile = true;
    QByteArray bytes;
    QString filePath;
    // A live photo's video; hasSubtypeFile false gives none.
    bool hasSubtypeFile = false;
    QByteArray subtypeBytes;
    bool locallyAvailable = true;
    qint64 recordedSize = 0;
    QImage picture;  // the thumbnail's source; null: no thumbnail
  };

  void setAccess(PhotoAccess access) { access_ = access; }
  // An album listing these assets in this order.
  void addAlbum(PhotoAlbum album, QStringList assetIds);
  void appendToAlbum(const QString& albumId, const QString& assetId);
  Entry& addAsset(Entry entry);
  Entry* entry(const QString& id);
  // The asset stays in its albums but cannot be looked up any more.
  void vanish(const QString& id) { vanished_.insert(id, true); }
  // Lookups by id fail with PhotoLibraryError.
  void failLookups(bool fail) { failLookups_ = fail; }

  // What was asked: the content of each album listing, each page read (album, page),
  // and how many readers were opened.
  const QList<PhotoAlbumContent>& albumRequests() const { return albumRequests_; }
  const QList<QPair<QString, int>>& pagesRead() const { return pagesRead_; }
  int readersOpened() const { return *readersOpened_; }

  QCoro::Task<PhotoAccess> requestAccess() override;
  QCoro::Task<QList<PhotoAlbum>> albums(PhotoAlbumContent content) override;
  QCoro::Task<qint64> assetCount(QString albumId, PhotoAlbumContent content) override;
  QCoro::Task<QList<PhotoAsset>> assetPage(QString albumId, PhotoAlbumContent content, int page, int pageSize) override;
  QCoro::Task<std::optional<PhotoAsset>> asset(QString assetId) override;
  QCoro::Task<std::shared_ptr<PhotoFile>> fullResolutionFile(QString assetId) override;
  QCoro::Task<std::shared_ptr<PhotoFile>> subtypeFile(QString assetId) override;
  QCoro::Task<bool> isLocallyAvailable(QString assetId) override;
  QCoro::Task<qint64> recordedSize(QString assetId) override;
  QCoro::Task<std::optional<QByteArray>> thumbnail(QString assetId, QSize size, ThumbnailFormat format) override;

private:
  QList<PhotoAsset> albumAssets(const QString& albumId, PhotoAlbumContent content) const;
  const Entry* found(const QString& id) const;

  PhotoAccess access_ = PhotoAccess::authorized;
  QList<QPair<PhotoAlbum, QStringList>> albums_;
  QMap<QString, Entry> entries_;
  QMap<QString, bool> vanished_;
  bool failLookups_ = false;
  QList<PhotoAlbumContent> albumRequests_;
  QList<QPair<QString, int>> pagesRead_;
  std::shared_ptr<int> readersOpened_ = std::make_shared<int>(0);
};

}  // namespace lk
