/*
 * Drives the album screens and the sheet that adds photos to an album. Calls from the UI start
 * coroutines in a TaskScope and return at once; results come back through signals and failures as
 * short notices. Creating, renaming and deleting hand out a request number that finished repeats,
 * provided the asking object still exists. The list controller and the item controllers are made
 * on first use and then kept, so repeated calls work on the same loaded data.
 */
#include "features/media/albums/media_albums.h"

#include <QVariant>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/media/media_repositories.h"

namespace lk {

namespace {

const char* const kLogTag = "albums";

// A null owner counts as gone from the start, so a caller that passes none gets no finished
// signal.
bool alive(const QPointer<QObject>& owner) { return !owner.isNull(); }

}  // namespace

// ---- the add-photos sheet

AlbumAddPhotos::AlbumAddPhotos(std::function<std::shared_ptr<HttpClient>()> client, Add add, NoticeQueue* notices,
                               QObject* parent)
    : QObject(parent), client_(std::move(client)), add_(std::move(add)), notices_(notices) {}

void AlbumAddPhotos::load() { scope_.start(loadFirst()); }
void AlbumAddPhotos::loadMore() { scope_.start(loadNext()); }
void AlbumAddPhotos::add() { scope_.start(addSelection()); }

QCoro::Task<void> AlbumAddPhotos::loadFirst() {
  // loadNext() refuses to run while error_ is set, so clearing it here is what allows paging again
  // after a failure.
  error_ = nullptr;
  emit changed();
  try {
    GalleryRepository repository(client_());
    GalleryTimelinePage page = co_await scope_(repository.timeline(std::nullopt, false));
    candidates_ = std::move(page.items);
    cursor_ = std::move(page.nextCursor);
  } catch (const OwnerGone&) {
    // OwnerGone must leave before the catch-all, which would swallow it and go on to use members
    // and emit signals. The coroutines below keep the same order.
    throw;
  } catch (...) {
    // Runs inside the handler because it works on the exception being handled, and comes first so
    // that a programming error is not stored as a load failure.
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
    error_ = std::current_exception();
  }
  emit changed();
}

QCoro::Task<void> AlbumAddPhotos::loadNext() {
  // Nothing to do without a further page, while a page is already being fetched, or after a
  // failure. A scroll that asks repeatedly therefore starts one request.
  if (!cursor_ || loadingMore_ || error_) co_return;
  loadingMore_ = true;
  const QString cursor = *cursor_;
  try {
    GalleryRepository repository(client_());
    GalleryTimelinePage page = co_await scope_(repository.timeline(cursor, false));
    // Builds the longer list on the side; candidates_ and cursor_ change only after the page has
    // arrived, so a failure keeps the photos already shown.
    QList<MediaItem> items = candidates_.value_or(QList<MediaItem>());
    items.append(page.items);
    candidates_ = std::move(items);
    cursor_ = std::move(page.nextCursor);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
    error_ = std::current_exception();
  }
  loadingMore_ = false;
  emit changed();
}

void AlbumAddPhotos::toggle(const QString& fileId) {
  // With [a, b] selected, toggling a leaves [b]; toggling it again gives [b, a], since a new
  // choice goes to the end.
  if (!selection_.removeOne(fileId)) selection_.append(fileId);
  emit changed();
}

QCoro::Task<void> AlbumAddPhotos::addSelection() {
  if (!canAdd()) co_return;
  // Set and announced before the request so the sheet can show that adding is under way. It is
  // reset only on failure, where selection_ is also still intact for another try.
  adding_ = true;
  emit changed();
  bool ok = false;
  try {
    co_await scope_(add_(selection_));
    ok = true;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
  }
  if (ok) {
    // No member is used after done(), as its handler may close the sheet that owns this model.
    emit done();
    co_return;
  }
  adding_ = false;
  emit changed();
  if (notices_) {
    // Older notices are removed first, so this message does not wait behind them.
    notices_->clearAll();
    notices_->showText(QStringLiteral("Could not add photos"));
  }
}

QVariantList AlbumAddPhotos::candidatesForQml() const {
  QVariantList list;
  for (const MediaItem& item : candidates()) {
    const QVariantMap row{{QStringLiteral("id"), item.file.id},
                          {QStringLiteral("name"), item.file.name},
                          {QStringLiteral("isVideo"), item.isVideo()},
                          {QStringLiteral("entry"), QVariant::fromValue(item.file)}};
    list.append(row);
  }
  return list;
}

// ---- the album screens

MediaAlbums::MediaAlbums(MediaAlbumsDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // deps_.timers is dereferenced here, so it must be set before construction.
  shareRows_ = std::make_unique<AlbumShareRowsStore>(deps_.client, *deps_.timers);
  connect(shareRows_.get(), &AlbumShareRowsStore::changed, this, &MediaAlbums::shareRowsChanged);
}

MediaAlbums::~MediaAlbums() = default;

AlbumsController* MediaAlbums::list() {
  if (!list_) {
    // The first call also starts the loading; later calls return the same controller.
    list_ = std::make_unique<AlbumsController>(deps_.client, *deps_.timers);
    list_->build();
  }
  return list_.get();
}

void MediaAlbums::nasChanged() {
  // Without a list there is nothing to restart: the first list() call asks for the client then in
  // use.
  if (list_) list_->build();
}

AlbumItemsController& MediaAlbums::itemsController(const QString& albumId) {
  // A reference to the slot in items_, so the assignment below stores the new controller for later
  // calls with this album id.
  auto& controller = items_[albumId];
  if (!controller) {
    controller =
        std::make_shared<AlbumItemsController>(albumId, deps_.client, deps_.nasId, deps_.favourites, *deps_.timers);
    controller->build();
  }
  return *controller;
}

void MediaAlbums::notify(const QString& message) {
  if (!deps_.notices) return;
  deps_.notices->clearAll();
  deps_.notices->showText(message);
}

void MediaAlbums::retryList() {
  const std::optional<QString> nasId = deps_.nasId();
  // The session is dropped before the reload, so the new fetch does not start on the one in use
  // when the list failed. With no chosen NAS or no callback this step is skipped.
  if (nasId && deps_.invalidateSession) deps_.invalidateSession(*nasId);
  list()->reload();
}

int MediaAlbums::create(const QString& name, QObject* owner) {
  const QString trimmed = name.trimmed();
  // 0 means that nothing was started and no finished will follow. A name such as "  Trip " is sent
  // as "Trip".
  if (trimmed.isEmpty()) return 0;
  const int request = ++nextRequest_;
  scope_.start(runCreate(request, trimmed, QPointer<QObject>(owner)));
  return request;
}

QCoro::Task<void> MediaAlbums::runCreate(int request, QString name, QPointer<QObject> owner) {
  std::optional<Album> made;
  try {
    // The controller's create() refreshes the list itself, so no reload follows here.
    Album album = co_await scope_(list()->create(std::move(name)));
    made = std::move(album);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
  }
  // The album has been made or refused by now; a closed screen only means that nobody is told.
  if (!alive(owner)) co_return;
  if (!made) notify(QStringLiteral("Could not create album"));
  emit finished(request, made.has_value(), made ? QVariant(albumForQml(*made)) : QVariant());
}

int MediaAlbums::rename(const QString& albumId, const QString& name, QObject* owner) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return 0;
  const int request = ++nextRequest_;
  scope_.start(runRename(request, albumId, trimmed, QPointer<QObject>(owner)));
  return request;
}

QCoro::Task<void> MediaAlbums::runRename(int request, QString albumId, QString name, QPointer<QObject> owner) {
  std::optional<Album> renamed;
  try {
    GalleryRepository repository(deps_.client());
    Album album = co_await scope_(repository.renameAlbum(std::move(albumId), std::move(name)));
    renamed = std::move(album);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
  }
  if (!alive(owner)) co_return;
  if (!renamed) {
    notify(QStringLiteral("Could not rename album"));
    emit finished(request, false, {});
    co_return;
  }
  list()->reload();
  emit finished(request, true, albumForQml(*renamed));
}

int MediaAlbums::remove(const QString& albumId, QObject* owner) {
  const int request = ++nextRequest_;
  scope_.start(runRemove(request, albumId, QPointer<QObject>(owner)));
  return request;
}

QCoro::Task<void> MediaAlbums::runRemove(int request, QString albumId, QPointer<QObject> owner) {
  bool ok = false;
  try {
    GalleryRepository repository(deps_.client());
    co_await scope_(repository.deleteAlbum(std::move(albumId)));
    ok = true;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
  }
  // Comes before the owner check, so a deleted album leaves the list even when the screen that
  // asked has closed.
  if (ok) list()->reload();
  if (!alive(owner)) co_return;
  if (!ok) notify(QStringLiteral("Could not delete album"));
  emit finished(request, ok, {});
}

void MediaAlbums::removeItem(const QString& albumId, const QString& fileId) {
  // Has no owner or request number: success is silent and a failure shows a notice.
  scope_.start(runRemoveItem(albumId, fileId));
}

QCoro::Task<void> MediaAlbums::runRemoveItem(QString albumId, QString fileId) {
  bool ok = false;
  try {
    co_await scope_(itemsController(albumId).removeItem(std::move(fileId)));
    ok = true;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
  }
  if (!ok) notify(QStringLiteral("Could not remove photo"));
}

void MediaAlbums::toggleFavourite(const QString& albumId, const QString& fileId) {
  // runFavouriteToggle needs a queue by reference, so without one the toggle is not started.
  if (!deps_.notices) return;
  scope_.start(runFavouriteToggle(*deps_.notices, itemsController(albumId).toggleFavourite(fileId)));
}

bool MediaAlbums::open(const QString& albumId, const QString& fileId) {
  const auto& data = itemsController(albumId).data();
  QList<FileEntry> files;
  int index = 0;
  bool video = false;
  if (data) {
    // Walks the whole list even after a match, because the viewer needs all files. Entries are
    // added in item order, so i is also the position in files: opening y in [x, y, z] gives index
    // 1. An unknown id leaves index 0 and video false.
    for (qsizetype i = 0; i < data->size(); ++i) {
      files.append(albumItemEntry(data->at(i)));
      if (data->at(i).fileId == fileId) {
        index = static_cast<int>(i);
        video = data->at(i).isVideo();
      }
    }
  }
  if (deps_.setViewerScope) deps_.setViewerScope(std::move(files), index, deps_.nasId());
  return video;
}

AlbumAddPhotos* MediaAlbums::addPhotos(const QString& albumId, QObject* sheet) {
  // The sheet is the parent and so owns the model. The closure looks up the album's controller
  // when photos are added, not now.
  auto* model = new AlbumAddPhotos(
      deps_.client, [this, albumId](QStringList ids) { return itemsController(albumId).addItems(std::move(ids)); },
      deps_.notices, sheet);
  model->load();
  return model;
}

QVariantMap MediaAlbums::shareRowsOf(const QString& albumId) {
  // The first read for an album starts its load, so this getter may return loading with no rows;
  // shareRowsChanged tells when to read again.
  const auto& value = shareRows_->rows(albumId);
  QVariantList rows;
  for (const AlbumShareRow& row : value.value().value_or(QList<AlbumShareRow>())) {
    const QVariantMap map{{QStringLiteral("uid"), row.member.uid},
                          {QStringLiteral("displayName"), row.member.displayName},
                          {QStringLiteral("shared"), row.shared}};
    rows.append(map);
  }
  // Rows already present suppress loading, so a reload does not blank the sheet.
  return {{QStringLiteral("loading"), value.isLoading() && !value.value()},
          {QStringLiteral("failed"), !value.isLoading() && value.error() != nullptr},
          {QStringLiteral("rows"), rows}};
}

void MediaAlbums::share(const QString& albumId, const QString& uid, const QString& name, QObject* sheet) {
  scope_.start(runShare(albumId, uid, name, true, QPointer<QObject>(sheet)));
}

void MediaAlbums::unshare(const QString& albumId, const QString& uid, const QString& name, QObject* sheet) {
  scope_.start(runShare(albumId, uid, name, false, QPointer<QObject>(sheet)));
}

QCoro::Task<void> MediaAlbums::runShare(QString albumId, QString uid, QString name, bool share,
                                        QPointer<QObject> sheet) {
  bool ok = false;
  try {
    GalleryRepository repository(deps_.client());
    if (share)
      co_await scope_(repository.shareAlbum(albumId, std::move(uid)));
    else
      co_await scope_(repository.unshareAlbum(albumId, std::move(uid)));
    ok = true;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogTag));
  }
  if (!alive(sheet)) co_return;
  // A refused change leaves the kept rows as they are.
  if (ok) shareRows_->invalidate(albumId);
  // With ok false, share true and the name Ann the text is "Could not share with Ann".
  notify((ok ? (share ? QStringLiteral("Shared with ") : QStringLiteral("Unshared with "))
             : (share ? QStringLiteral("Could not share with ") : QStringLiteral("Could not unshare with "))) +
         name);
}

}  // namespace lk
