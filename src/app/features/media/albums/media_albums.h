#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/media/albums/album_items_controller.h"
#include "features/media/albums/album_share_rows.h"
#include "features/media/albums/albums_controller.h"
#include "features/media/media_controller.h"

namespace lk {

class NoticeQueue;

// What the album screens are made from; the composition root fills it in.
struct MediaAlbumsDeps {
  // The client of the NAS the media section shows; throws the not-connected
  // ApiException without a usable session.
  std::function<std::shared_ptr<HttpClient>()> client;
  // The NAS shown (none: the active NAS).
  std::function<std::optional<QString>()> nasId;
  // Asks the data plane for that NAS's session again.
  std::function<void(const QString& nasId)> invalidateSession;
  std::function<void(QList<FileEntry> files, int index, std::optional<QString> nasId)> setViewerScope;
  FavouriteChangedController* favourites = nullptr;
  NoticeQueue* notices = nullptr;
  TimerSource* timers = nullptr;
};

// The add-photos sheet of one album: pages of the photo timeline to pick from, the
// picked ids in the order of picking. It lives as long as its sheet (its parent).
class AlbumAddPhotos : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasCandidates READ hasCandidates NOTIFY changed)
  Q_PROPERTY(QVariantList candidates READ candidatesForQml NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(QStringList selection READ selection NOTIFY changed)
  Q_PROPERTY(bool adding READ adding NOTIFY changed)
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
public:
  using Add = std::function<QCoro::Task<void>(QStringList fileIds)>;
  AlbumAddPhotos(std::function<std::shared_ptr<HttpClient>()> client, Add add, NoticeQueue* notices,
                 QObject* parent = nullptr);

  bool hasCandidates() const { return candidates_.has_value(); }
  bool failed() const { return error_ != nullptr; }
  bool hasMore() const { return cursor_.has_value(); }
  const QStringList& selection() const { return selection_; }
  bool adding() const { return adding_; }
  bool canAdd() const { return !selection_.isEmpty() && !adding_; }
  QList<MediaItem> candidates() const { return candidates_.value_or(QList<MediaItem>()); }

  // The first page (again on Retry; the candidates shown stay until it lands).
  Q_INVOKABLE void load();
  // The next page, one at a time, when a cursor is known.
  Q_INVOKABLE void loadMore();
  Q_INVOKABLE void toggle(const QString& fileId);
  // Adds the selection; done() on success, else "Could not add photos".
  Q_INVOKABLE void add();

  QCoro::Task<void> loadFirst();
  QCoro::Task<void> loadNext();
  QCoro::Task<void> addSelection();

signals:
  void changed();
  void done();

private:
  QVariantList candidatesForQml() const;

  std::function<std::shared_ptr<HttpClient>()> client_;
  Add add_;
  NoticeQueue* notices_;
  std::optional<QList<MediaItem>> candidates_;
  std::optional<QString> cursor_;
  std::exception_ptr error_;
  QStringList selection_;
  bool loadingMore_ = false;
  bool adding_ = false;
  TaskScope scope_;
};

// The album screens' door: the album list of the NAS shown (built again when it
// changes), one item list per album id (kept), the share rows per album, and the
// flows of the screens with their snack bars. A flow given an owner (the screen or
// dialog that started it) ends quietly when the owner is gone; its outcome comes as
// finished(request, ok, value).
class MediaAlbums : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::AlbumsController* list READ list CONSTANT)
public:
  explicit MediaAlbums(MediaAlbumsDeps deps, QObject* parent = nullptr);
  ~MediaAlbums() override;

  AlbumsController* list();
  AlbumItemsController& itemsController(const QString& albumId);
  AlbumShareRowsStore& shareRows() { return *shareRows_; }
  // Flows started and not ended yet.
  int runningFlows() const { return scope_.running(); }
  // The NAS shown changed: the list starts over; album items are kept.
  void nasChanged();

  Q_INVOKABLE lk::AlbumItemsController* items(const QString& albumId) { return &itemsController(albumId); }
  Q_INVOKABLE void retryList();
  // Each returns the request number, 0 when nothing is sent (a blank name).
  Q_INVOKABLE int create(const QString& name, QObject* owner);
  Q_INVOKABLE int rename(const QString& albumId, const QString& name, QObject* owner);
  Q_INVOKABLE int remove(const QString& albumId, QObject* owner);
  Q_INVOKABLE void removeItem(const QString& albumId, const QString& fileId);
  Q_INVOKABLE void toggleFavourite(const QString& albumId, const QString& fileId);
  // The album's items become the viewer scope from fileId; true when it is a video.
  Q_INVOKABLE bool open(const QString& albumId, const QString& fileId);
  Q_INVOKABLE lk::AlbumAddPhotos* addPhotos(const QString& albumId, QObject* sheet);
  // { loading, failed, rows: [{ uid, displayName, shared }] }; shareRowsChanged when it moves.
  Q_INVOKABLE QVariantMap shareRowsOf(const QString& albumId);
  Q_INVOKABLE void share(const QString& albumId, const QString& uid, const QString& name, QObject* sheet);
  Q_INVOKABLE void unshare(const QString& albumId, const QString& uid, const QString& name, QObject* sheet);

signals:
  void finished(int request, bool ok, const QVariant& value);
  void shareRowsChanged(const QString& albumId);

private:
  QCoro::Task<void> runCreate(int request, QString name, QPointer<QObject> owner);
  QCoro::Task<void> runRename(int request, QString albumId, QString name, QPointer<QObject> owner);
  QCoro::Task<void> runRemove(int request, QString albumId, QPointer<QObject> owner);
  QCoro::Task<void> runRemoveItem(QString albumId, QString fileId);
  QCoro::Task<void> runShare(QString albumId, QString uid, QString name, bool share, QPointer<QObject> sheet);
  void notify(const QString& message);

  MediaAlbumsDeps deps_;
  std::unique_ptr<AlbumsController> list_;
  QHash<QString, std::shared_ptr<AlbumItemsController>> items_;
  std::unique_ptr<AlbumShareRowsStore> shareRows_;
  int nextRequest_ = 0;
  TaskScope scope_;
};

}  // namespace lk
