#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"
#include "features/media/albums/album_requests.h"
#include "features/media/media_models.h"

namespace lk {

// The albums of the chosen NAS, split by owner; both keep the NAS's order.
struct AlbumsState {
  QList<Album> own;
  QList<Album> shared;

  bool isEmpty() const { return own.isEmpty() && shared.isEmpty(); }
  // Own: the owner id equals the profile's id (an album without owner is own only
  // when the profile has no id either).
  static AlbumsState split(const QList<Album>& albums, const UserProfile& profile);
};

// The album list of the chosen NAS. The signed-in user's id is read from the same
// NAS as the albums: a NAS user id means nothing on another NAS.
class AlbumsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
  Q_PROPERTY(QVariantList own READ ownForQml NOTIFY stateChanged)
  Q_PROPERTY(QVariantList shared READ sharedForQml NOTIFY stateChanged)
  Q_PROPERTY(bool isEmpty READ isEmptyForQml NOTIFY stateChanged)
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;

  // A first load (build) that fails is retried by the policy while loading stays.
  AlbumsController(ClientSource client, TimerSource& timers, RetryPolicy retries = {}, QObject* parent = nullptr);

  bool isLoading() const { return state_.loading; }
  bool hasError() const { return !state_.loading && state_.error != nullptr; }
  // The last list (also while loading or failed), and the error of the last fetch.
  const std::optional<AlbumsState>& data() const { return state_.data; }
  std::exception_ptr error() const { return state_.error; }

  // Starts over on the chosen NAS (a NAS switch): loading, then the fetch (retried).
  void build();
  // Fetches again without a loading state; a result of an older build is dropped.
  QCoro::Task<void> refresh();
  // Creates the album, then refreshes; returns the album as the NAS made it, also
  // when the refresh fails (its error is then the state). A failed creation is raised.
  QCoro::Task<Album> create(QString name);

  Q_INVOKABLE void reload();

signals:
  void stateChanged();

private:
  QCoro::Task<void> fetchInto(int generation);
  QCoro::Task<void> buildInto(int generation);
  QCoro::Task<AlbumsState> fetch();
  QVariantList ownForQml() const;
  QVariantList sharedForQml() const;
  bool isEmptyForQml() const { return !state_.loading && !state_.error && data() && data()->isEmpty(); }

  ClientSource client_;
  TimerSource& timers_;
  RetryPolicy retries_;
  LiveState<AlbumsState> state_;
  TaskScope scope_;
};

// One album for QML: id, name, ownerId.
QVariantMap albumForQml(const Album& album);

}  // namespace lk
