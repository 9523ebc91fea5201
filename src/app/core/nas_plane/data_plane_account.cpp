/*
 * Answers for a data plane that has no account: nothing here awaits, so reads give none and writes
 * finish without storing or sending anything.
 */
#include "core/nas_plane/data_plane_account.h"

namespace lk {

QCoro::Task<std::optional<QList<CardNasEntry>>> InertDataPlaneAccount::readCardNases(bool) { co_return std::nullopt; }

QCoro::Task<void> InertDataPlaneAccount::upsertNas(CardNasEntry, bool) { co_return; }

QCoro::Task<std::optional<QString>> InertDataPlaneAccount::freshCloudIdToken() { co_return std::nullopt; }

QCoro::Task<void> InertDataPlaneAccount::hydrateNasIdentity(ConnectionProfile, std::shared_ptr<HttpClient>) {
  co_return;
}

}  // namespace lk
