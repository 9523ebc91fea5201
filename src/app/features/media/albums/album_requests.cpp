/*
 * Wraps single repository calls as coroutines that own what they use across the await. Nothing is
 * caught here, so a failure reaches whoever awaits the task.
 */
#include "features/media/albums/album_requests.h"

#include "features/media/media_repositories.h"

namespace lk {

QCoro::Task<QList<Album>> fetchAlbums(std::shared_ptr<HttpClient> client) {
  GalleryRepository repository(std::move(client));
  QList<Album> albums = co_await repository.listAlbums();
  co_return albums;
}

QCoro::Task<UserProfile> fetchProfile(std::shared_ptr<HttpClient> client) {
  // This repository takes a source of clients, so the closure holds its own share of the pointer
  // and returns that same client at every call.
  SettingsRepository repository([client] { return client; });
  UserProfile profile = co_await repository.getProfile();
  co_return profile;
}

QCoro::Task<QList<NasMember>> fetchMembers(std::shared_ptr<HttpClient> client) {
  SharingRepository repository([client] { return client; });
  QList<NasMember> members = co_await repository.members();
  co_return members;
}

QCoro::Task<QList<NasMember>> fetchAlbumShareMembers(std::shared_ptr<HttpClient> client, QString albumId) {
  GalleryRepository repository(std::move(client));
  QList<NasMember> members = co_await repository.listAlbumShareMembers(std::move(albumId));
  co_return members;
}

}  // namespace lk
