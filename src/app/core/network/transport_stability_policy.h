#pragma once

#include <functional>
#include <optional>

#include "core/network/nas_connection_state.h"

namespace lk {

// Keeps the route from flapping: a different transport must be seen several
// evaluations in a row before it replaces the current one.
class TransportStabilityPolicy {
public:
  using RankFn = std::function<int(ConnTransport)>;

  // Sightings in a row needed to switch to a better / an equal-or-worse transport.
  static constexpr int kBetterThreshold = 3;
  static constexpr int kOtherThreshold = 2;

  // Lower rank is better; by default the transport's index (lan best, offline worst).
  explicit TransportStabilityPolicy(RankFn rank = indexRank);

  // `hold` keeps the current transport against a better one (never against a worse
  // one); sightings made during a hold still count once it ends.
  ConnTransport evaluate(ConnTransport observed, bool hold = false);
  void reset();

  std::optional<ConnTransport> current() const { return current_; }
  std::optional<ConnTransport> candidate() const { return candidate_; }
  int count() const { return count_; }

  static int indexRank(ConnTransport transport) { return static_cast<int>(transport); }

private:
  RankFn rank_;
  std::optional<ConnTransport> current_;
  std::optional<ConnTransport> candidate_;
  int count_ = 0;
};

}  // namespace lk
