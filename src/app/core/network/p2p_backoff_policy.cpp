/*
 * Doubles the wait after each failure up to a cap, and returns to the floor once a connection has
 * lasted.
 */
#include "core/network/p2p_backoff_policy.h"

#include <algorithm>

namespace lk {

P2pBackoffPolicy::P2pBackoffPolicy(Options options) : options_(options), currentWaitMs_(options.floorMs) {}

qint64 P2pBackoffPolicy::arm() {
  connectedAtMs_.reset();
  ++failures_;
  const qint64 wait = currentWaitMs_;
  // With the defaults the fifth failure still returns 60 s, but its raised cap lets the next wait
  // grow to 120 s.
  const qint64 cap = failures_ < options_.failureCeilingThreshold ? options_.ceilingMs : options_.raisedCeilingMs;
  currentWaitMs_ = std::min(currentWaitMs_ * 2, cap);
  return wait;
}

void P2pBackoffPolicy::connected(qint64 nowMs) {
  if (!connectedAtMs_) connectedAtMs_ = nowMs;
}

void P2pBackoffPolicy::tick(qint64 nowMs) {
  if (connectedAtMs_ && nowMs - *connectedAtMs_ >= options_.survivalThresholdMs) reset();
}

void P2pBackoffPolicy::reset() {
  currentWaitMs_ = options_.floorMs;
  failures_ = 0;
  connectedAtMs_.reset();
}

}  // namespace lk
