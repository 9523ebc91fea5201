#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"
#include "features/media/retrying_value.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

// One member of the share sheet and whether the album is shared with them.
struct AlbumShareRow {
  NasMember member;
  bool shared = false;
  bool operator==(const AlbumShareRow&) const = default;
};

// The NAS's members in its order without the signed-in user (by uid), each marked
// shared when the album's share list names them.
QList<AlbumShareRow> albumShareRows(const QList<NasMember>& members, const UserProfile& profile,
                                    const QList<NasMember>& shareMembers);

// The share rows of each album, kept per album id until a share or an unshare of that
// album reloads them (invalidate). Members, profile and share list come from the chosen NAS: a user
// id of one NAS names nobody on another. A failed load is retried.
class AlbumShareRowsStore : public QObject {
  Q_OBJECT
public:
  // The chosen NAS's client; throws the not-connected ApiException when it has none.
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;

  AlbumShareRowsStore(ClientSource client, TimerSource& timers, RetryPolicy retries = {}, QObject* parent = nullptr);
  ~AlbumShareRowsStore() override;

  // The album's rows; the first read starts their load.
  const RetryingValue<QList<AlbumShareRow>>& rows(const QString& albumId);
  void invalidate(const QString& albumId);

signals:
  void changed(const QString& albumId);

private:
  QCoro::Task<QList<AlbumShareRow>> load(QString albumId);

  ClientSource client_;
  TimerSource& timers_;
  RetryPolicy retries_;
  QHash<QString, std::shared_ptr<RetryingValue<QList<AlbumShareRow>>>> rows_;
  TaskScope scope_;
};

}  // namespace lk
