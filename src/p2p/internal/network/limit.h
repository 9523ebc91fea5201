#pragma once

#include <chrono>

namespace lkp {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
using Millis = std::chrono::milliseconds;

// A time limit for blocking work: every wait ends at the deadline at the latest.
class Limit {
public:
  explicit Limit(SteadyTime deadline) : deadline_(deadline) {}
  static Limit after(SteadyClock::duration d) { return Limit(SteadyClock::now() + d); }

  SteadyTime deadline() const { return deadline_; }
  bool expired() const { return SteadyClock::now() >= deadline_; }
  SteadyClock::duration remaining() const {
    const auto r = deadline_ - SteadyClock::now();
    return r.count() > 0 ? r : SteadyClock::duration::zero();
  }
  // This limit narrowed to at most d from now.
  Limit narrowed(SteadyClock::duration d) const {
    const auto other = SteadyClock::now() + d;
    return Limit(other < deadline_ ? other : deadline_);
  }

private:
  SteadyTime deadline_;
};

}  // namespace lkp
