#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/http/http_client.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/utils/task_scope.h"
#include "features/media/media_nas_retry.h"

namespace lk {

// The data-plane sessions of the NAS devices the media section shows, one per NAS id,
// made again only when what a session is made from changes (mediaSessionKey) or on
// invalidate. While a new one is made, the last result stands.
class MediaNasSessions {
public:
  struct Deps {
    std::function<std::optional<AccountCard>()> card;
    std::function<QCoro::Task<NasPlaneResult>(CardNasEntry entry)> ensureSession;
    // The active NAS's client.
    std::function<std::shared_ptr<HttpClient>()> mainClient;
    // A session's state changed.
    std::function<void(const QString& nasId)> changed;
  };

  explicit MediaNasSessions(Deps deps) : deps_(std::move(deps)) {}

  // Starts the session of that NAS when it has none yet.
  void watch(const QString& nasId);
  // The card changed: sessions whose key changed are made again.
  void cardChanged();
  void invalidate(const QString& nasId);
  // Loading, and whether the latest (or last) result is ok with a client.
  MediaNasRetry::Session session(const QString& nasId) const;
  // The client for that NAS (none: the active NAS); throws the not-connected
  // ApiException when there is no usable session.
  std::shared_ptr<HttpClient> mediaDioFor(const std::optional<QString>& nasId);

private:
  struct Entry {
    std::optional<QString> key;
    bool loading = false;
    std::optional<NasPlaneResult> result;
    // The last maker failed (kept while a new one runs).
    bool failed = false;
    int generation = 0;
  };
  void rebuild(const QString& nasId);
  QCoro::Task<void> make(QString nasId, int generation, CardNasEntry entry);
  void notify(const QString& nasId);
  std::optional<QString> keyOf(const QString& nasId) const;

  Deps deps_;
  QHash<QString, Entry> entries_;
  TaskScope scope_;
};

}  // namespace lk
