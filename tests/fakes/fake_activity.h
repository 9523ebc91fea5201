#pragma once

#include <atomic>

namespace lk::fakes {

// Exchanges the fake servers are working on right now: a connection being accepted
// or handshaking, a request read and not yet answered. Tests on virtual time move the
// clock only while it is zero, so a slow machine (a TLS handshake under a sanitizer,
// a loaded CI runner) never reads as an idle one. Deliberate stalls (hold, silent and
// delay faults) and open-ended streams do not count.
inline std::atomic<int>& activeExchanges() {
  static std::atomic<int> count{0};
  return count;
}

// Counts one exchange while it lives; reset() ends it early.
class ActiveExchange {
public:
  ActiveExchange() { activeExchanges().fetch_add(1); }
  ~ActiveExchange() { activeExchanges().fetch_sub(1); }
  ActiveExchange(const ActiveExchange&) = delete;
  ActiveExchange& operator=(const ActiveExchange&) = delete;
};

}  // namespace lk::fakes
