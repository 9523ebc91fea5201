#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/media/albums/album_requests.h"
#include "features/media/media_controller.h"
#include "features/media/media_models.h"

namespace lk {

// The file record that stands for an album item in previews and the viewer: a file
// with every capability, version 1, no parent and no drive.
FileEntry albumItemEntry(const AlbumItem& item);

// The items of one album on the chosen NAS. It keeps its list across a NAS switch
// (it is made per album id and reloads only when asked).
class AlbumItemsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString albumId READ albumId CONSTANT)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
  Q_PROPERTY(QVariantList items READ itemsForQml NOTIFY stateChanged)
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;
  // The NAS the media section really shows (none: the active NAS).
  using NasIdSource = std::function<std::optional<QString>()>;

  // A first load (build) that fails is retried by the policy while loading stays.
  AlbumItemsController(QString albumId, ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                       TimerSource& timers, RetryPolicy retries = {}, QObject* parent = nullptr);

  const QString& albumId() const { return albumId_; }
  bool isLoading() const { return state_.loading; }
  bool hasError() const { return !state_.loading && state_.error != nullptr; }
  const std::optional<QList<AlbumItem>>& data() const { return state_.data; }
  std::exception_ptr error() const { return state_.error; }

  // Loading, then the list.
  void build();
  // Lists again without a loading state; the result replaces the state.
  QCoro::Task<void> refresh();
  // The repository call, then the refresh; a failure is raised and nothing refreshed.
  QCoro::Task<void> addItems(QStringList fileIds);
  QCoro::Task<void> removeItem(QString fileId);
  // Flips the flag at once; a refusal of the NAS undoes it and passes on.
  QCoro::Task<void> toggleFavourite(QString fileId);

  Q_INVOKABLE void reload();

signals:
  void stateChanged();

private:
  QCoro::Task<void> listInto(int generation);
  QCoro::Task<void> buildInto(int generation);
  QCoro::Task<QList<AlbumItem>> list();
  void setFavourite(const QString& fileId, bool favourite);
  bool holdsData() const { return !state_.loading && !state_.error && state_.data.has_value(); }
  QVariantList itemsForQml() const;

  QString albumId_;
  ClientSource client_;
  NasIdSource nasId_;
  FavouriteChangedController* favourites_;
  TimerSource& timers_;
  RetryPolicy retries_;
  LiveState<QList<AlbumItem>> state_;
  QSet<QString> inFlight_;
  TaskScope scope_;
};

}  // namespace lk
