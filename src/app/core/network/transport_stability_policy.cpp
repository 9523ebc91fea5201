/*
 * Smooths a stream of observed transports: evaluate() counts sightings of one differing transport
 * and adopts it when the count reaches its threshold.
 */
#include "core/network/transport_stability_policy.h"

#include <utility>

namespace lk {

TransportStabilityPolicy::TransportStabilityPolicy(RankFn rank) : rank_(std::move(rank)) {
  if (!rank_) rank_ = indexRank;
}

ConnTransport TransportStabilityPolicy::evaluate(ConnTransport observed, bool hold) {
  if (!current_ || *current_ == observed) {
    candidate_.reset();
    count_ = 0;
    current_ = observed;
    return observed;
  }
  const bool better = rank_(observed) < rank_(*current_);
  if (candidate_ == observed) {
    ++count_;
  } else {
    candidate_ = observed;
    count_ = 1;
  }
  const int threshold = better ? kBetterThreshold : kOtherThreshold;
  // A hold leaves count_ growing, so a better transport seen three times while held replaces the
  // current one on its next sighting without a hold.
  if (count_ < threshold || (hold && better)) return *current_;
  current_ = observed;
  candidate_.reset();
  count_ = 0;
  return observed;
}

void TransportStabilityPolicy::reset() {
  current_.reset();
  candidate_.reset();
  count_ = 0;
}

}  // namespace lk
