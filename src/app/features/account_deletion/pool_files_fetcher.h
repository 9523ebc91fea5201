#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/data_plane_card_entry.h"
#include "core/nas_plane/nas_data_plane.h"
#include "features/account_deletion/delete_account_state.h"

namespace lk {

class HttpClient;

// Why one NAS's pool could not be listed.
class PoolFilesError : public std::runtime_error {
public:
  static constexpr char kNotOnCard[] = "NAS not on this account card";
  static constexpr char kNotReachable[] = "NAS not reachable";
  static constexpr char kUnexpectedReply[] = "unexpected pool-files reply";
  explicit PoolFilesError(const char* what) : std::runtime_error(what) {}
};

// The user's files in the pool of the NAS with that registry key.
using PoolFilesFetcher = std::function<QCoro::Task<PoolFiles>(QString registryKey)>;

struct PoolFilesFetcherDeps {
  std::function<QCoro::Task<std::optional<QList<CardNasEntry>>>()> readCardNases;
  // The NAS's existing data-plane session client, or null.
  std::function<std::shared_ptr<HttpClient>(const QString& deviceId)> sessionDio;
  std::function<QCoro::Task<NasPlaneResult>(CardNasEntry entry)> ensureSession;
};

// GET /api/v1/users/me/pool-files through the NAS's data-plane session (a new one
// when there is none yet).
PoolFilesFetcher makePoolFilesFetcher(PoolFilesFetcherDeps deps);

// The reply: an object; absent members read as empty, a member of another type
// throws JsonFormatError, a body that is no object PoolFilesError.
PoolFiles parsePoolFiles(const QJsonValue& body);

}  // namespace lk
