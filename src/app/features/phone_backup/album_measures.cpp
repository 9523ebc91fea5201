/*
 * Loads an album's measure or the album list once, started by the constructor, and gives the
 * outcome out in two ways. The state is a snapshot for the interface, announced by stateChanged,
 * while result_ serves coroutines waiting in value(). A failure reaches both, as text in the one
 * and as the exception in the other. A controller that goes before its load ends fails the waiters
 * with OwnerGone.
 */
#include "features/phone_backup/album_measures.h"

#include <QVariantMap>

#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("phone_backup");

// What a waiter still holds when its controller goes unwinds now.
template <typename T>
void settleGone(const std::shared_ptr<Pending<T>>& result) {
  // A finished load has settled the result already; only an open one is failed.
  if (result->done()) return;
  result->fail(std::make_exception_ptr(OwnerGone{}));
  result->resumeNow();
}

}  // namespace

AlbumMeasureController::AlbumMeasureController(QString albumId, Measure measure) : albumId_(std::move(albumId)) {
  // result_ gets its value from the member initializer, before this body runs, so load() may
  // settle it even if it never suspends.
  scope_.start(load(std::move(measure)));
}

AlbumMeasureController::~AlbumMeasureController() { settleGone(result_); }

QCoro::Task<AlbumMeasure> AlbumMeasureController::value() {
  // The local pointer keeps the Pending alive in this coroutine even when the controller is
  // destroyed during the wait.
  std::shared_ptr<Pending<AlbumMeasure>> result = result_;
  AlbumMeasure measure = co_await *result;
  co_return measure;
}

QCoro::Task<void> AlbumMeasureController::load(Measure measure) {
  // Built aside and moved into state_ in one step at the end, so a reader sees either the loading
  // state or the finished one.
  AlbumMeasureState next;
  next.isLoading = false;
  try {
    QCoro::Task<AlbumMeasure> measuring = measure(albumId_);
    AlbumMeasure got = co_await scope_(std::move(measuring));
    next.measure = got;
    result_->set(got);
  } catch (const BackupSourceError& error) {
    next.errorText = error.text();
    result_->fail(std::current_exception());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    next.errorText = failureMessage(std::current_exception());
    result_->fail(std::current_exception());
  }
  state_ = std::move(next);
  emit stateChanged();
}

QVariantList PhoneAlbumsState::albumsForQml() const {
  QVariantList out;
  for (const AlbumInfo& album : albums)
    out.append(QVariantMap{{QStringLiteral("id"), album.id}, {QStringLiteral("name"), album.name}});
  return out;
}

PhoneAlbumsController::PhoneAlbumsController(ListAlbums listAlbums) { scope_.start(load(std::move(listAlbums))); }

PhoneAlbumsController::~PhoneAlbumsController() { settleGone(result_); }

QCoro::Task<QList<AlbumInfo>> PhoneAlbumsController::value() {
  std::shared_ptr<Pending<QList<AlbumInfo>>> result = result_;
  QList<AlbumInfo> albums = co_await *result;
  co_return albums;
}

QCoro::Task<void> PhoneAlbumsController::load(ListAlbums listAlbums) {
  PhoneAlbumsState next;
  next.isLoading = false;
  try {
    QCoro::Task<QList<AlbumInfo>> listing = listAlbums();
    QList<AlbumInfo> got = co_await scope_(std::move(listing));
    next.albums = got;
    // The list is copied into the state first, because this moves it away.
    result_->set(std::move(got));
  } catch (const BackupSourceError& error) {
    next.errorText = error.text();
    result_->fail(std::current_exception());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    next.errorText = failureMessage(std::current_exception());
    result_->fail(std::current_exception());
  }
  state_ = std::move(next);
  emit stateChanged();
}

}  // namespace lk
