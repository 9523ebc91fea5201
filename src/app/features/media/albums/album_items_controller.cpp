/*
 * Loads the items of one album and keeps them in a state that QML reads. A first load opens a new
 * generation and goes through the retrying path; a refresh lists once under the current
 * generation, so a result that a newer build overtook is dropped. Adding and removing call the NAS
 * and then list again, while a favourite change only patches the held list. State changes reach
 * the view through stateChanged.
 */
#include "features/media/albums/album_items_controller.h"

#include <QVariant>
#include <QVariantMap>

#include <utility>

#include "core/api/api_exception.h"
#include "features/media/media_repositories.h"

namespace lk {

FileEntry albumItemEntry(const AlbumItem& item) {
  FileEntry entry;
  entry.id = item.fileId;
  entry.name = item.fileName;
  entry.type = EntryType::file;
  entry.sizeBytes = item.fileSizeBytes;
  // The entry's time is when the item joined the album, not a time of the file itself.
  entry.updatedAt = item.addedAt.toDateTime();
  entry.mimeType = item.fileMimeType;
  entry.version = 1;
  entry.capabilities = FileCapabilities::all();
  entry.checksum = item.fileChecksum;
  entry.favourite = item.favourite;
  return entry;
}

AlbumItemsController::AlbumItemsController(QString albumId, ClientSource client, NasIdSource nasId,
                                           FavouriteChangedController* favourites, TimerSource& timers,
                                           RetryPolicy retries, QObject* parent)
    : QObject(parent),
      albumId_(std::move(albumId)),
      client_(std::move(client)),
      nasId_(std::move(nasId)),
      favourites_(favourites),
      timers_(timers),
      retries_(retries) {
  // Without a favourites controller the list simply follows no outside changes.
  if (favourites_)
    connect(favourites_, &FavouriteChangedController::changed, this,
            [this](const std::shared_ptr<const FavouriteChange>& change) {
              // nasId_() is asked at every change, so a NAS switch is followed. Two absent ids
              // compare equal and match.
              if (change && change->nasId == nasId_()) setFavourite(change->fileId, change->favourite);
            });
}

void AlbumItemsController::build() {
  const int generation = state_.begin();
  emit stateChanged();
  scope_.start(buildInto(generation));
}

void AlbumItemsController::reload() { scope_.start(refresh()); }

// The generation is read when the refresh starts: if it starts in 1 and a build makes it 2
// meanwhile, land refuses the result.
QCoro::Task<void> AlbumItemsController::refresh() { co_await scope_(listInto(state_.generation)); }

QCoro::Task<QList<AlbumItem>> AlbumItemsController::list() {
  // client_() may throw here; inside the coroutine that reaches the awaiting attempt like a failed
  // request.
  GalleryRepository repository(client_());
  QList<AlbumItem> items = co_await scope_(repository.listAlbumItems(albumId_));
  co_return items;
}

QCoro::Task<void> AlbumItemsController::listInto(int generation) {
  // A recoverable failure lands as the error state instead of being raised, and land leaves the
  // older data in place beside it.
  Attempt<QList<AlbumItem>> got = co_await scope_(attempt(list()));
  if (state_.land(generation, std::move(got))) emit stateChanged();
}

QCoro::Task<void> AlbumItemsController::buildInto(int generation) {
  // Made first: a closure inside a co_await expression trips GCC 12.
  auto task = attemptWithRetries<QList<AlbumItem>>([this] { return list(); }, timers_, retries_, scope_.life(),
                                                   [this, generation] { return generation == state_.generation; });
  Attempt<QList<AlbumItem>> got = co_await scope_(std::move(task));
  if (state_.land(generation, std::move(got))) emit stateChanged();
}

QCoro::Task<void> AlbumItemsController::addItems(QStringList fileIds) {
  GalleryRepository repository(client_());
  co_await scope_(repository.addAlbumItems(albumId_, std::move(fileIds)));
  // The list is read back rather than patched, so its order and duplicates are the NAS's own.
  co_await refresh();
}

QCoro::Task<void> AlbumItemsController::removeItem(QString fileId) {
  GalleryRepository repository(client_());
  co_await scope_(repository.removeAlbumItem(albumId_, std::move(fileId)));
  co_await refresh();
}

void AlbumItemsController::setFavourite(const QString& fileId, bool favourite) {
  // A change that comes during loading or after an error is not applied.
  if (!holdsData()) return;
  QList<AlbumItem> items = *state_.data;
  for (AlbumItem& item : items)
    if (item.fileId == fileId) item.favourite = favourite;
  state_.data = std::move(items);
  emit stateChanged();
}

QCoro::Task<void> AlbumItemsController::toggleFavourite(QString fileId) {
  if (!holdsData()) co_return;
  const AlbumItem* found = nullptr;
  for (const AlbumItem& item : *state_.data)
    if (item.fileId == fileId) found = &item;
  if (!found) co_return;
  // found points into the held list, which setFavourite replaces, so the flag is copied before the
  // flip starts.
  const bool old = found->favourite;
  // client_() is asked before the flip begins, so a throw leaves the flag untouched. Every toggle
  // hands over the same inFlight_.
  FavouriteFlip flip{scope_,    inFlight_,   [this](const QString& id, bool on) { setFavourite(id, on); },
                     client_(), favourites_, nasId_()};
  QCoro::Task<void> task = flipFavourite(std::move(flip), std::move(fileId), old);
  co_await std::move(task);
}

QVariantList AlbumItemsController::itemsForQml() const {
  QVariantList list;
  // Only missing data gives no rows: during a rebuild or after a failed refresh the earlier items
  // are still listed.
  if (!state_.data) return list;
  for (const AlbumItem& item : *state_.data) {
    QVariantMap row{{QStringLiteral("fileId"), item.fileId},
                    {QStringLiteral("fileName"), item.fileName},
                    {QStringLiteral("mimeType"), item.fileMimeType},
                    {QStringLiteral("isVideo"), item.isVideo()},
                    {QStringLiteral("favourite"), item.favourite},
                    {QStringLiteral("entry"), QVariant::fromValue(albumItemEntry(item))}};
    list.append(row);
  }
  return list;
}

}  // namespace lk
