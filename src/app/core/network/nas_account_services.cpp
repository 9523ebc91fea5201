/*
 * Does nothing and finds nothing, except that fetching a profile fails.
 */
#include "core/network/nas_account_services.h"

#include <stdexcept>

namespace lk {

QCoro::Task<void> InertNasAccountServices::remember(ConnectionProfile) { co_return; }

QCoro::Task<std::optional<ConnectionProfile>> InertNasAccountServices::cardNasProfile(QString) {
  co_return std::nullopt;
}

QCoro::Task<ConnectionProfile> InertNasAccountServices::fetchConnectionProfile() {
  throw std::runtime_error("no connection-profile source");
  // Not reached, but it makes this a coroutine, so the exception surfaces at the await, not at the
  // call.
  co_return ConnectionProfile{};
}

QCoro::Task<std::optional<QString>> InertNasAccountServices::freshCloudIdToken() { co_return std::nullopt; }

}  // namespace lk
