/*
 * Helpers for lists of link kinds, a check that reports failure as an empty optional, and the
 * filter that keeps repeated lists from being announced again.
 */
#include "core/network/connectivity_service.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/bugreport/programming_error.h"

namespace lk {

ConnectivityKinds sortedKinds(ConnectivityKinds kinds) {
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

bool hasAnyLink(const ConnectivityKinds& kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [](ConnectivityKind k) { return k != ConnectivityKind::none; });
}

QCoro::Task<std::optional<ConnectivityKinds>> ConnectivityService::tryCheck() {
  std::optional<ConnectivityKinds> kinds;
  try {
    kinds = co_await check();
  } catch (const std::exception&) {
    // Only ordinary failures become none; a programming error leaves tryCheck as an exception.
    rethrowIfProgrammingError(QStringLiteral("network"));
    kinds.reset();
  }
  co_return kinds;
}

void ConnectivityService::publish(const ConnectivityKinds& kinds) {
  // Order counts in this comparison. Before the first publish there is no last list, so even an
  // empty one is announced.
  if (lastPublished_ == kinds) return;
  lastPublished_ = kinds;
  emit changed(kinds);
}

QCoro::Task<ConnectivityKinds> FixedConnectivityService::check() {
  ++checks_;
  if (fail_) throw std::runtime_error("connectivity unavailable");
  co_return ConnectivityKinds(kinds_);
}

void FixedConnectivityService::deliver(const ConnectivityKinds& kinds) {
  kinds_ = kinds;
  publish(kinds);
}

}  // namespace lk
