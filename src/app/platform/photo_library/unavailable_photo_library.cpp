/*
 * Answers photo-library requests with fixed empty results: restricted access, an empty list, zero,
 * false, a null pointer or no value. The methods await nothing, ignore their arguments and keep no
 * state, so they may be called in any order and as often as a caller likes.
 */
#include "platform/photo_library/unavailable_photo_library.h"

namespace lk {

QCoro::Task<PhotoAccess> UnavailablePhotoLibrary::requestAccess() { co_return PhotoAccess::restricted; }

QCoro::Task<QList<PhotoAlbum>> UnavailablePhotoLibrary::albums(PhotoAlbumContent) { co_return QList<PhotoAlbum>(); }

QCoro::Task<qint64> UnavailablePhotoLibrary::assetCount(QString, PhotoAlbumContent) { co_return 0; }

// Page number and page size play no part: the first page is already empty, which ends a caller
// that pages until nothing comes.
QCoro::Task<QList<PhotoAsset>> UnavailablePhotoLibrary::assetPage(QString, PhotoAlbumContent, int, int) {
  co_return QList<PhotoAsset>();
}

QCoro::Task<std::optional<PhotoAsset>> UnavailablePhotoLibrary::asset(QString) { co_return std::nullopt; }

QCoro::Task<std::shared_ptr<PhotoFile>> UnavailablePhotoLibrary::fullResolutionFile(QString) {
  co_return std::shared_ptr<PhotoFile>();
}

QCoro::Task<std::shared_ptr<PhotoFile>> UnavailablePhotoLibrary::subtypeFile(QString) {
  co_return std::shared_ptr<PhotoFile>();
}

QCoro::Task<bool> UnavailablePhotoLibrary::isLocallyAvailable(QString) { co_return false; }

QCoro::Task<qint64> UnavailablePhotoLibrary::recordedSize(QString) { co_return 0; }

QCoro::Task<std::optional<QByteArray>> UnavailablePhotoLibrary::thumbnail(QString, QSize, ThumbnailFormat) {
  co_return std::nullopt;
}

}  // namespace lk
