/*
 * Completes what the client knows of a NAS with what the NAS says of itself, then records the
 * result. A hydration runs in a fixed order: note the purge generation, fetch and merge, for a
 * claim or join also persist and configure, and last write the account card. A changed generation
 * ends the run before the next write. Failures of single steps are swallowed, apart from
 * programming errors, so that a later step can still run. The sign-in lookup is separate and turns
 * its failures into "not available".
 */
#include "core/account/nas_identity_hydration.h"

#include <QJsonObject>
#include <QUrl>

#include "core/api/nas_purge_generations.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

using Deps = NasIdentityHydrator::Deps;

const QString kComponent = QString::fromLatin1(NasIdentityHydrator::kLogComponent);

// Names only the step, so no detail of the failure or the profile reaches the log.
void logSkipped(const char* step) {
  bugReportLog(kComponent, QStringLiteral("warn"),
               QStringLiteral("identity hydration: %1 failed").arg(QLatin1String(step)));
}

// The whole procedure over a copy of the dependencies; alive tells whether the
// hydrator is still there (the caller's "still mounted").
QCoro::Task<std::optional<ConnectionProfile>> hydrateWith(std::shared_ptr<const Deps> deps, TaskScope::Life alive,
                                                          ConnectionProfile profile, NasTouch touch,
                                                          std::shared_ptr<HttpClient> client,
                                                          std::optional<QString> registryKey, QString role) {
  const QString deviceId = profile.deviceId;
  // Taken before the first wait; read any later, it could already include a removal that happened
  // meanwhile and hide it.
  const quint64 generation = deps->purge ? deps->purge->of(deviceId) : 0;
  // Without a purge counter nothing ever counts as forgotten.
  const auto forgotten = [&deps, &deviceId, generation] {
    return deps->purge && deps->purge->of(deviceId) != generation;
  };

  // Stays the client's own profile if the fetch fails, and is recorded in the card in that form.
  ConnectionProfile merged = profile;
  bool fetched = false;
  try {
    if (deps->fetchProfile) {
      const ConnectionProfile own = co_await deps->fetchProfile(client);
      merged = profile.withRemoteAccessFrom(own);
      fetched = true;
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }

  if (touch == NasTouch::claimOrJoin && fetched) {
    if (forgotten()) co_return std::nullopt;
    try {
      if (deps->persist) co_await deps->persist(merged);
      // The owner may have gone during the write. The persisted profile stays, but the connection
      // manager and the card are left untouched.
      if (!alive) co_return std::nullopt;
      if (forgotten()) {
        // Forgotten while the profile was being stored: take it out again.
        if (deps->clearCached) co_await deps->clearCached();
        co_return std::nullopt;
      }
      // Comes after the check, so the connection manager is not set up for a forgotten NAS. If
      // persist throws, this is skipped, yet the card is still written and the merged profile
      // returned.
      if (deps->configure) co_await deps->configure(merged);
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      logSkipped("persisting the profile");
    }
  }

  // Covers the other ways here: a data-plane or returning touch, a failed fetch, and a removal
  // while configure was waiting.
  if (forgotten()) co_return std::nullopt;
  try {
    if (deps->store) {
      const CardTime now = deps->timers ? CardTime(deps->timers->now()) : CardTime();
      const CardNasEntry entry = CardNasEntry::fromConnectionProfile(merged, now, role, registryKey);
      // A data-plane touch passes false, so a session to a second NAS does not change which one is
      // active.
      co_await deps->store->upsertNas(entry, touch != NasTouch::dataPlane);
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    logSkipped("recording the NAS in the account card");
  }
  // The card may have been written by now; none tells the caller only that there is no merged
  // profile.
  if (!fetched) co_return std::nullopt;
  co_return merged;
}

}  // namespace

// Shared and const, so a running hydration keeps its dependencies after the hydrator is destroyed.
NasIdentityHydrator::NasIdentityHydrator(Deps deps) : deps_(std::make_shared<const Deps>(std::move(deps))) {}

QCoro::Task<std::optional<ConnectionProfile>> NasIdentityHydrator::hydrate(ConnectionProfile profile, NasTouch touch,
                                                                           std::shared_ptr<HttpClient> client,
                                                                           std::optional<QString> registryKey,
                                                                           QString role) {
  // Not through scope_: a caller that is not the hydrator's owner gets none, not
  // OwnerGone, when the hydrator goes meanwhile.
  return hydrateWith(deps_, scope_.life(), std::move(profile), touch, std::move(client), std::move(registryKey),
                     std::move(role));
}

SsoLoginInfo SsoLoginInfo::fromDeviceInfo(const QByteArray& body) {
  const QJsonValue json = json_read::parse(body);
  if (!json.isObject()) return notAvailable();
  const std::optional<QJsonObject> sso = json_read::object(json.toObject(), QStringLiteral("sso"));
  if (!sso) return notAvailable();
  SsoLoginInfo info;
  // A missing flag reads as false, but a mistyped one such as "yes" throws, which
  // fetchSsoLoginInfo turns into not available.
  info.enabled = json_read::flag(*sso, QStringLiteral("enabled")).value_or(false);
  info.displayName = json_read::text(*sso, QStringLiteral("display_name")).value_or(QString());
  return info;
}

QCoro::Task<SsoLoginInfo> fetchSsoLoginInfo(QString baseUrl, std::shared_ptr<HttpClient> client) {
  if (baseUrl.isEmpty() || !client) co_return SsoLoginInfo::notAvailable();
  // joinUrl keeps the base's own path: a P2P route's loopback token stays in front.
  HttpRequest request = HttpRequest::get(joinUrl(QUrl(baseUrl), QStringLiteral("/api/v1/device/info")).toString());
  request.totalTimeoutMs = kSsoInfoLimitMs;
  request.maxBodyBytes = 64 * 1024;
  // Accepts any status, so an error answer arrives as a response and is sorted out by the check
  // for 200 below.
  request.validateStatus = [](int) { return true; };
  request.responseType = ResponseType::bytes;
  try {
    const HttpResponse response = co_await client->fetch(std::move(request));
    if (response.status != 200) co_return SsoLoginInfo::notAvailable();
    SsoLoginInfo info = SsoLoginInfo::fromDeviceInfo(response.body);
    co_return info;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return SsoLoginInfo::notAvailable();
}

}  // namespace lk
