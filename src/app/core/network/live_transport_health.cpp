/*
 * Measures how long the live route has been silent, from the newer of two times: the last answer
 * and the last progress. Missing times are ignored.
 */
#include "core/network/live_transport_health.h"

#include <algorithm>

namespace lk {

std::optional<qint64> LiveTransportHealth::activity() const {
  if (lastAnswerMs_ && lastProgressMs_) return std::max(*lastAnswerMs_, *lastProgressMs_);
  return lastAnswerMs_ ? lastAnswerMs_ : lastProgressMs_;
}

std::optional<qint64> LiveTransportHealth::answered(qint64 nowMs) {
  // Read before the new answer is stored, or that answer would be measured against itself.
  const auto previous = activity();
  lastAnswerMs_ = nowMs;
  if (!previous) return std::nullopt;
  return nowMs - *previous;
}

qint64 LiveTransportHealth::silentFor(qint64 nowMs) const {
  const auto last = activity();
  return last ? nowMs - *last : 0;
}

bool LiveTransportHealth::answeredWithin(qint64 nowMs) const {
  return activity().has_value() && silentFor(nowMs) < kVerifyAfterMs;
}

void LiveTransportHealth::reset() {
  lastAnswerMs_.reset();
  lastProgressMs_.reset();
}

}  // namespace lk
