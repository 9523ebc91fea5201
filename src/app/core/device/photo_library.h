#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// The answer to a request for read-write access to the photo library.
enum class PhotoAccess { notDetermined, restricted, denied, authorized, limited };

enum class PhotoAssetType { other, image, video, audio };

// Which assets an album listing (and its counts and pages) covers.
enum class PhotoAlbumContent { images, imagesAndVideos };

enum class ThumbnailFormat { jpeg, png };

// One album of the user's albums or smart albums.
struct PhotoAlbum {
  QString id;
  QString name;
  bool operator==(const PhotoAlbum&) const = default;
};

// One asset as the library describes it.
struct PhotoAsset {
  // The subtype flag of a live photo (a still with a short video).
  static constexpr int kLivePhotoSubtype = 8;

  QString id;
  PhotoAssetType type = PhotoAssetType::other;
  int subtypes = 0;            // flags
  qint64 modifiedSeconds = 0;  // since the Unix epoch
  QString title;               // its file name
  QString titleWithSubtype;    // the file name of a live photo's video
  bool operator==(const PhotoAsset&) const = default;
};

// A failure of the photo-library service itself.
class PhotoLibraryError : public std::runtime_error {
public:
  explicit PhotoLibraryError(const QString& message);
};

// The bytes of one file, read front to back. Blocking: read on a worker thread, by one
// thread at a time.
class PhotoFileReader {
public:
  virtual ~PhotoFileReader() = default;
  // The next bytes, at most maxBytes of them; empty at the end. PhotoLibraryError when
  // the file cannot be read.
  virtual QByteArray read(qint64 maxBytes) = 0;
};

// A file of an asset that is on this computer.
class PhotoFile {
public:
  virtual ~PhotoFile() = default;
  // Its length on disk, without reading it.
  virtual qint64 length() const = 0;
  // A reader from its first byte; PhotoLibraryError when it cannot be opened.
  virtual std::unique_ptr<PhotoFileReader> open() const = 0;
};

// The operating system's photo library: the operations the photo backup uses of it,
// and no more. Called from the application's thread.
class PhotoLibrary {
public:
  // Assets are read in pages of this many.
  static constexpr int kPageSize = 200;

  virtual ~PhotoLibrary() = default;

  // Asks for read-write access (a prompt where the system shows one).
  virtual QCoro::Task<PhotoAccess> requestAccess() = 0;
  // The user's albums and smart albums of any subtype holding that content, in the
  // library's order; never the library-wide album of every asset.
  virtual QCoro::Task<QList<PhotoAlbum>> albums(PhotoAlbumContent content) = 0;
  // The number of assets of that content in an album.
  virtual QCoro::Task<qint64> assetCount(QString albumId, PhotoAlbumContent content) = 0;
  // One page of an album's assets of that content (page 0 first).
  virtual QCoro::Task<QList<PhotoAsset>> assetPage(QString albumId, PhotoAlbumContent content, int page,
                                                   int pageSize) = 0;
  // The asset with that id, or none.
  virtual QCoro::Task<std::optional<PhotoAsset>> asset(QString assetId) = 0;
  // The asset's full-resolution file, or none when the library gives none.
  virtual QCoro::Task<std::shared_ptr<PhotoFile>> fullResolutionFile(QString assetId) = 0;
  // The full-resolution file of the asset's subtype (a live photo's video), or none.
  virtual QCoro::Task<std::shared_ptr<PhotoFile>> subtypeFile(QString assetId) = 0;
  // Whether the asset's files are on this computer (not only in the cloud).
  virtual QCoro::Task<bool> isLocallyAvailable(QString assetId) = 0;
  // The file size the library records for the asset (0 when it records none).
  virtual QCoro::Task<qint64> recordedSize(QString assetId) = 0;
  // A thumbnail fitting the size in that format, or none.
  virtual QCoro::Task<std::optional<QByteArray>> thumbnail(QString assetId, QSize size, ThumbnailFormat format) = 0;
};

}  // namespace lk
