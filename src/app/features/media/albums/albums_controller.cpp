/*
 * Loads the album list together with the signed-in user's profile and splits the albums by owner.
 * A build opens a new generation and retries failures, while a refresh makes one try under the
 * current generation. Both end in state_.land, which takes the generation the work began with, and
 * stateChanged is emitted only when the result is accepted.
 */
#include "features/media/albums/albums_controller.h"

#include <QVariantMap>

#include <utility>

#include "features/media/albums/album_requests.h"
#include "features/media/media_repositories.h"

namespace lk {

AlbumsState AlbumsState::split(const QList<Album>& albums, const UserProfile& profile) {
  AlbumsState state;
  for (const Album& album : albums) (album.ownerId == profile.id ? state.own : state.shared).append(album);
  return state;
}

QVariantMap albumForQml(const Album& album) {
  return {{QStringLiteral("id"), album.id},
          {QStringLiteral("name"), album.name},
          {QStringLiteral("ownerId"), album.ownerId}};
}

namespace {

QVariantList albumsForQml(const QList<Album>& albums) {
  QVariantList list;
  for (const Album& album : albums) list.append(albumForQml(album));
  return list;
}

}  // namespace

// Nothing is loaded here; the owner calls build() for the first fetch.
AlbumsController::AlbumsController(ClientSource client, TimerSource& timers, RetryPolicy retries, QObject* parent)
    : QObject(parent), client_(std::move(client)), timers_(timers), retries_(retries) {}

void AlbumsController::build() {
  // The generation opens before the signal, so listeners already see the loading state.
  const int generation = state_.begin();
  emit stateChanged();
  scope_.start(buildInto(generation));
}

void AlbumsController::reload() { scope_.start(refresh()); }

// The generation is read when the refresh starts, so a build() that begins during the request
// makes this result outdated.
QCoro::Task<void> AlbumsController::refresh() { co_await scope_(fetchInto(state_.generation)); }

QCoro::Task<AlbumsState> AlbumsController::fetch() {
  // Both from the chosen NAS: the albums' owner ids are user ids of that NAS.
  std::shared_ptr<HttpClient> client = client_();
  auto failure = std::make_shared<FirstFailure>();
  // QCoro tasks start when called, so both requests are under way before the first await.
  auto albumsTask = settleInto(failure, fetchAlbums(client));
  auto profileTask = settleInto(failure, fetchProfile(client));
  std::optional<QList<Album>> albums = co_await scope_(std::move(albumsTask));
  std::optional<UserProfile> profile = co_await scope_(std::move(profileTask));
  // Checked after both tasks have ended; the two optionals are dereferenced only past this point.
  if (failure->error) std::rethrow_exception(failure->error);
  co_return AlbumsState::split(*albums, *profile);
}

QCoro::Task<void> AlbumsController::fetchInto(int generation) {
  // A failure arrives inside got and becomes the state's error instead of leaving the coroutine.
  Attempt<AlbumsState> got = co_await scope_(attempt(fetch()));
  if (state_.land(generation, std::move(got))) emit stateChanged();
}

// Every try calls fetch() anew and so asks for the client again; the last closure tells the retry
// helper whether this build is still the current one.
QCoro::Task<void> AlbumsController::buildInto(int generation) {
  // Made first: a closure inside a co_await expression trips GCC 12.
  auto task = attemptWithRetries<AlbumsState>([this] { return fetch(); }, timers_, retries_, scope_.life(),
                                              [this, generation] { return generation == state_.generation; });
  Attempt<AlbumsState> got = co_await scope_(std::move(task));
  if (state_.land(generation, std::move(got))) emit stateChanged();
}

QCoro::Task<Album> AlbumsController::create(QString name) {
  GalleryRepository repository(client_());
  // A failed creation throws here, before the refresh.
  Album album = co_await scope_(repository.createAlbum(std::move(name)));
  co_await refresh();
  co_return album;
}

QVariantList AlbumsController::ownForQml() const { return data() ? albumsForQml(data()->own) : QVariantList(); }
QVariantList AlbumsController::sharedForQml() const { return data() ? albumsForQml(data()->shared) : QVariantList(); }

}  // namespace lk
