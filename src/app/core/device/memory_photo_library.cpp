/*
 * Serves a photo library from memory. Albums hold ordered lists of asset ids, and the entries
 * behind those ids are kept apart, so one asset can stand in several albums. Listing calls go
 * through albumAssets, while calls for a single asset go through found, which is where failed
 * lookups and vanished assets are simulated. The library also records album requests, pages read
 * and readers opened, so a caller can check how it was used.
 */
#include "core/device/memory_photo_library.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lk {

namespace {

class BytesReader final : public PhotoFileReader {
public:
  explicit BytesReader(QByteArray bytes) : bytes_(std::move(bytes)) {}
  QByteArray read(qint64 maxBytes) override {
    // Past the end mid gives an empty array, which marks the end: 5 bytes read 2 at a time come as
    // 2, 2, 1, then none.
    const QByteArray piece = bytes_.mid(at_, maxBytes);
    at_ += piece.size();
    return piece;
  }

private:
  QByteArray bytes_;
  qsizetype at_ = 0;
};

// Each open gives a reader with its own position at the start. The counter is shared with the
// library and the other files, and stays valid if this file outlives the library.
class BytesFile final : public PhotoFile {
public:
  BytesFile(QByteArray bytes, std::shared_ptr<int> opened) : bytes_(std::move(bytes)), opened_(std::move(opened)) {}
  qint64 length() const override { return bytes_.size(); }
  std::unique_ptr<PhotoFileReader> open() const override {
    ++*opened_;
    return std::make_unique<BytesReader>(bytes_);
  }

private:
  QByteArray bytes_;
  std::shared_ptr<int> opened_;
};

// A local file read with plain reads: the reader lives on whichever worker reads it.
class LocalFileReader final : public PhotoFileReader {
public:
  explicit LocalFileReader(int fd) : fd_(fd) {}
  // The reader owns the descriptor it was given.
  ~LocalFileReader() override { ::close(fd_); }
  QByteArray read(qint64 maxBytes) override {
    QByteArray piece(maxBytes, Qt::Uninitialized);
    qint64 filled = 0;
    // One read may return fewer bytes than asked, so it repeats until the piece is full or the
    // file ends. A piece shorter than maxBytes therefore means the end was reached: 10 bytes in
    // pieces of 4 give 4, 4, 2, then an empty piece.
    while (filled < maxBytes) {
      const ssize_t got = ::read(fd_, piece.data() + filled, static_cast<size_t>(maxBytes - filled));
      // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw PhotoLibraryError(QStringLiteral("Could not read the file"));
      if (got == 0) break;
      filled += got;
    }
    // Cuts off the uninitialized tail that no read filled.
    piece.truncate(filled);
    return piece;
  }

private:
  int fd_;
};

class LocalFile final : public PhotoFile {
public:
  LocalFile(QString path, std::shared_ptr<int> opened) : path_(std::move(path)), opened_(std::move(opened)) {}
  qint64 length() const override {
    struct stat info {};
    // Asked from the file system on each call, so it follows changes to the file. A file that
    // cannot be examined counts as 0 bytes; the error comes from open instead.
    if (::stat(QFile::encodeName(path_).constData(), &info) != 0) return 0;
    return info.st_size;
  }
  std::unique_ptr<PhotoFileReader> open() const override {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PhotoLibraryError(QStringLiteral("Could not open the file"));
    // Counted after the descriptor is there, so a failed open does not add to the count.
    ++*opened_;
    return std::make_unique<LocalFileReader>(fd);
  }

private:
  QString path_;
  std::shared_ptr<int> opened_;
};

// Audio and other assets are listed too, as a library may: the source skips them.
bool holds(PhotoAlbumContent content, PhotoAssetType type) {
  // Only videos depend on the requested content; other types pass either way.
  if (type != PhotoAssetType::video) return true;
  return content == PhotoAlbumContent::imagesAndVideos;
}

}  // namespace

// The ids need no entry yet: albumAssets skips an id until addAsset supplies one.
void MemoryPhotoLibrary::addAlbum(PhotoAlbum album, QStringList assetIds) {
  albums_.append({std::move(album), std::move(assetIds)});
}

void MemoryPhotoLibrary::appendToAlbum(const QString& albumId, const QString& assetId) {
  for (auto& [album, ids] : albums_)
    if (album.id == albumId) ids.append(assetId);
}

MemoryPhotoLibrary::Entry& MemoryPhotoLibrary::addAsset(Entry entry) {
  // Copied first, because the entry is moved into the map on the next line. An entry with the same
  // id is replaced.
  const QString id = entry.asset.id;
  entries_.insert(id, std::move(entry));
  return entries_[id];
}

// Ignores vanished_ and failLookups_, unlike found, so an entry can be changed whatever state is
// being simulated.
MemoryPhotoLibrary::Entry* MemoryPhotoLibrary::entry(const QString& id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it.value();
}

const MemoryPhotoLibrary::Entry* MemoryPhotoLibrary::found(const QString& id) const {
  // Checked before anything else, so even an unknown id fails. The callers are coroutines: the
  // exception reaches whoever awaits their task.
  if (failLookups_) throw PhotoLibraryError(QStringLiteral("lookup failed"));
  if (vanished_.contains(id)) return nullptr;
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it.value();
}

// Keeps the album's id order. An unknown album gives an empty list.
QList<PhotoAsset> MemoryPhotoLibrary::albumAssets(const QString& albumId, PhotoAlbumContent content) const {
  QList<PhotoAsset> out;
  for (const auto& [album, ids] : albums_) {
    if (album.id != albumId) continue;
    for (const QString& id : ids) {
      auto it = entries_.find(id);
      // A vanished asset is still listed: it went between the listing and the lookup.
      if (it != entries_.end() && holds(content, it->asset.type)) out.append(it->asset);
    }
  }
  return out;
}

QCoro::Task<PhotoAccess> MemoryPhotoLibrary::requestAccess() {
  const PhotoAccess access = access_;
  co_return access;
}

// The requested content is recorded but does not filter: albums without a matching asset are
// returned too.
QCoro::Task<QList<PhotoAlbum>> MemoryPhotoLibrary::albums(PhotoAlbumContent content) {
  albumRequests_.append(content);
  QList<PhotoAlbum> out;
  for (const auto& entry : albums_) out.append(entry.first);
  co_return out;
}

// Counts through the same filter as assetPage, so the total and the pages agree.
QCoro::Task<qint64> MemoryPhotoLibrary::assetCount(QString albumId, PhotoAlbumContent content) {
  co_return albumAssets(albumId, content).size();
}

QCoro::Task<QList<PhotoAsset>> MemoryPhotoLibrary::assetPage(QString albumId, PhotoAlbumContent content, int page,
                                                             int pageSize) {
  pagesRead_.append({albumId, page});
  // Pages count from 0: page 2 with 50 to a page starts at index 100. The cast comes before the
  // multiplication so that it is done in the wider type. A page past the end is empty.
  co_return albumAssets(albumId, content).mid(static_cast<qsizetype>(page) * pageSize, pageSize);
}

QCoro::Task<std::optional<PhotoAsset>> MemoryPhotoLibrary::asset(QString assetId) {
  const Entry* entry = found(assetId);
  if (!entry) co_return std::nullopt;
  co_return entry->asset;
}

QCoro::Task<std::shared_ptr<PhotoFile>> MemoryPhotoLibrary::fullResolutionFile(QString assetId) {
  const Entry* entry = found(assetId);
  if (!entry || !entry->hasFile) co_return std::shared_ptr<PhotoFile>();
  // A path takes precedence over bytes in memory. It is not checked here: a missing file shows up
  // when the file is opened.
  if (!entry->filePath.isEmpty()) co_return std::make_shared<LocalFile>(entry->filePath, readersOpened_);
  co_return std::make_shared<BytesFile>(entry->bytes, readersOpened_);
}

QCoro::Task<std::shared_ptr<PhotoFile>> MemoryPhotoLibrary::subtypeFile(QString assetId) {
  const Entry* entry = found(assetId);
  // A video only in the cloud has no file here.
  if (!entry || !entry->hasSubtypeFile || !entry->locallyAvailable) co_return std::shared_ptr<PhotoFile>();
  co_return std::make_shared<BytesFile>(entry->subtypeBytes, readersOpened_);
}

QCoro::Task<bool> MemoryPhotoLibrary::isLocallyAvailable(QString assetId) {
  const Entry* entry = found(assetId);
  co_return entry && entry->locallyAvailable;
}

QCoro::Task<qint64> MemoryPhotoLibrary::recordedSize(QString assetId) {
  const Entry* entry = found(assetId);
  // An unknown or vanished asset reads as 0, not as an error.
  co_return entry ? entry->recordedSize : 0;
}

QCoro::Task<std::optional<QByteArray>> MemoryPhotoLibrary::thumbnail(QString assetId, QSize size,
                                                                     ThumbnailFormat format) {
  const Entry* entry = found(assetId);
  if (!entry || entry->picture.isNull()) co_return std::nullopt;
  // Fits the picture inside the size without distortion: 400 × 200 into 100 × 100 gives 100 × 50.
  // Smaller pictures are enlarged.
  const QImage scaled = entry->picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format == ThumbnailFormat::jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("png"));
  // A failed encoding, for instance without a plug-in for the format, reads like an asset without
  // a picture.
  if (!writer.write(scaled)) co_return std::nullopt;
  co_return bytes;
}

}  // namespace lk
