#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "features/media/media_models.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

// Media lists, favourites, folders and albums page by this many rows; a full page
// means more may follow.
inline constexpr int kMediaPageSize = 60;
// The media folder list is one request of this many folders.
inline constexpr int kMediaFolderLimit = 10;

// Thin clients of one NAS's media API, each on the client the media NAS choice gave.
// Every call is one request; transport failures arrive as ApiException, reply format
// errors unchanged.
class MediaRepository {
public:
  explicit MediaRepository(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

  // One page of the class's files from offset; a reply without a body fails.
  QCoro::Task<QList<FileEntry>> list(bool includeAll, int offset, MediaClass mediaClass);
  // Where a player streams the file from (the client's base kept, a P2P token too).
  QUrl contentUrlFor(const FileEntry& file) const;

private:
  std::shared_ptr<HttpClient> client_;
};

class MediaMetaRepository {
public:
  explicit MediaMetaRepository(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

  QCoro::Task<GalleryTimelinePage> favourites(std::optional<QString> cursor = std::nullopt);
  // PUT sets, DELETE clears, on one path.
  QCoro::Task<void> setFavourite(QString fileId, bool favourite);
  QCoro::Task<FoldersPage> folders(bool includeAll, std::optional<MediaClass> mediaClass = std::nullopt);
  QCoro::Task<GalleryTimelinePage> folderItems(QString folderId, std::optional<QString> cursor, bool includeAll,
                                               std::optional<MediaClass> mediaClass = std::nullopt);

private:
  std::shared_ptr<HttpClient> client_;
};

class GalleryRepository {
public:
  explicit GalleryRepository(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

  QCoro::Task<GalleryTimelinePage> timeline(std::optional<QString> cursor = std::nullopt, bool includeAll = false);
  QCoro::Task<QList<MediaItem>> geo();
  QCoro::Task<QList<MediaItem>> memories();
  QCoro::Task<QList<Album>> listAlbums();
  QCoro::Task<Album> createAlbum(QString name);
  QCoro::Task<Album> renameAlbum(QString albumId, QString name);
  QCoro::Task<void> deleteAlbum(QString albumId);
  QCoro::Task<QList<AlbumItem>> listAlbumItems(QString albumId);
  QCoro::Task<void> addAlbumItems(QString albumId, QStringList fileIds);
  QCoro::Task<void> removeAlbumItem(QString albumId, QString fileId);
  QCoro::Task<QList<NasMember>> listAlbumShareMembers(QString albumId);
  QCoro::Task<void> shareAlbum(QString albumId, QString memberId);
  QCoro::Task<void> unshareAlbum(QString albumId, QString memberId);

private:
  QCoro::Task<QList<MediaItem>> mediaItemList(QString path);
  std::shared_ptr<HttpClient> client_;
};

}  // namespace lk
