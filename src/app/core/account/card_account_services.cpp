/*
 * Carries out account operations by passing them to the collaborators held in deps_, with each
 * asynchronous call awaited through scope_. Most methods first copy what they need from deps_ into
 * a local, so a suspended call does not reach back into the object for it. Missing callbacks have
 * defined results: no token, an empty string, or an exception where a connected NAS is required.
 */
#include "core/account/card_account_services.h"

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/network/nas_route_state.h"

namespace lk {

CardAccountServices::CardAccountServices(Deps deps) : deps_(std::move(deps)) {}

QCoro::Task<std::optional<QString>> CardAccountServices::freshCloudIdToken() {
  if (!deps_.freshIdToken) co_return std::nullopt;
  // The copy lives in the coroutine frame until the task ends. A callback that is itself a
  // coroutine lambda reads its captures from the callable, which must therefore outlive the wait.
  auto fresh = deps_.freshIdToken;
  const std::optional<QString> token = co_await scope_(fresh());
  co_return token;
}

QString CardAccountServices::lastCloudIdToken() { return deps_.lastIdToken ? deps_.lastIdToken() : QString(); }

QCoro::Task<void> CardAccountServices::remember(ConnectionProfile profile) {
  auto registry = deps_.registry;
  co_await scope_(registry->remember(std::move(profile)));
}

QCoro::Task<std::optional<ConnectionProfile>> CardAccountServices::cardNasProfile(QString deviceId) {
  // The lk:: prefix is needed: an unqualified name would find this method, which takes one
  // argument, and not the free function.
  const std::optional<ConnectionProfile> profile = co_await scope_(lk::cardNasProfile(deps_.store, deviceId));
  co_return profile;
}

QCoro::Task<ConnectionProfile> CardAccountServices::fetchConnectionProfile() {
  // A missing callback and a callback that returns null both end in the same RUNTIME_NOT_CONNECTED
  // exception.
  std::shared_ptr<HttpClient> client = deps_.mainClient ? deps_.mainClient() : nullptr;
  if (!client) throw ApiException(QStringLiteral("RUNTIME_NOT_CONNECTED"), QStringLiteral("No NAS is connected"));
  const ConnectionProfile profile = co_await scope_(fetchNasConnectionProfile(std::move(client)));
  co_return profile;
}

QCoro::Task<std::optional<QList<CardNasEntry>>> CardAccountServices::readCardNases(bool preferCache) {
  auto store = deps_.store;
  const std::optional<AccountCard> card = co_await scope_(store->read(preferCache));
  // No card gives nullopt, whereas a card without NASes gives an empty list; callers can tell the
  // two apart.
  if (!card) co_return std::nullopt;
  co_return card->nases;
}

QCoro::Task<void> CardAccountServices::upsertNas(CardNasEntry entry, bool makeActive) {
  auto store = deps_.store;
  co_await scope_(store->upsertNas(std::move(entry), makeActive));
}

QCoro::Task<void> CardAccountServices::hydrateNasIdentity(ConnectionProfile profile,
                                                          std::shared_ptr<HttpClient> client) {
  auto hydrator = deps_.hydrator;
  // Uses the client passed by the caller, not the one from mainClient, so the profile and the
  // connection must belong together.
  co_await scope_(hydrator->hydrate(std::move(profile), NasTouch::dataPlane, std::move(client)));
}

}  // namespace lk
