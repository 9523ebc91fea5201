#pragma once

#include "core/device/photo_library.h"

namespace lk {

// The photo library of this desktop: Linux has no photo-library service, so access is
// restricted and there is nothing to list or read. The backup screens that would ask
// are not reachable on the desktop.
class UnavailablePhotoLibrary final : public PhotoLibrary {
public:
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
};

}  // namespace lk
