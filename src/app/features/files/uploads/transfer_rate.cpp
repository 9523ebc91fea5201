/*
 * Turns running byte counts into a transfer's speed and its line of progress text. TransferRate
 * takes counts through add() and measures speed over a sliding window; transferLine() combines it
 * with the totals, and TimeLeftHold keeps the time left from jumping between calls.
 */
#include "features/files/uploads/transfer_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/files/file_format.h"

namespace lk {

TimeLeftHold::TimeLeftHold(const TimerSource& clock, double tolerance)
    : clock_(&clock), startMs_(clock.monotonicMs()), tolerance_(tolerance) {}

std::chrono::milliseconds TimeLeftHold::show(std::chrono::milliseconds estimate) {
  const qint64 now = clock_->monotonicMs() - startMs_;
  if (shown_) {
    // The held time counts down with the clock: 60 s shown 10 s ago is now 50 s, and with a
    // tolerance of 0.2 any estimate from 40 to 60 s keeps that 50 s.
    const std::chrono::milliseconds held = shown_->first - std::chrono::milliseconds(now - shown_->second);
    if (held.count() > 0 &&
        std::abs(static_cast<double>((estimate - held).count())) <= tolerance_ * static_cast<double>(held.count()))
      return held;
  }
  shown_ = std::make_pair(estimate, now);
  return estimate;
}

TransferRate::TransferRate(const TimerSource& clock) : clock_(&clock), startMs_(clock.monotonicMs()), hold_(clock) {}

qint64 TransferRate::reading() const { return clock_->monotonicMs() - startMs_; }

void TransferRate::add(qint64 bytes) {
  const qint64 now = reading();
  if (!first_) first_ = now;
  // A lower count is recorded as the highest so far, so the speed never turns negative.
  if (bytes > highest_) highest_ = bytes;
  samples_.emplace_back(now, highest_);
}

std::optional<double> TransferRate::bytesPerSecond() {
  if (!first_) return std::nullopt;
  const qint64 now = reading();
  if (now - *first_ < kWarmUpMs) return std::nullopt;
  while (samples_.size() >= 2 && now - samples_[1].first >= kWindowMs) samples_.pop_front();
  // The front is now the newest sample at least kWindowMs old, or else the oldest there is, so a
  // pause in add() brings the speed down to 0.
  const auto [t, b] = samples_.front();
  if (now - t <= 0) return std::nullopt;
  return static_cast<double>(highest_ - b) / (static_cast<double>(now - t) / 1000.0);
}

std::optional<double> TransferRate::smoothedBytesPerSecond() {
  const std::optional<double> measured = bytesPerSecond();
  if (!measured) return smoothed_;
  const qint64 now = reading();
  if (smoothed_ && smoothedAt_) {
    // The weight follows the time elapsed, not the number of calls: after kSmoothingSeconds about
    // 63% of the gap is closed.
    const double dt = static_cast<double>(now - *smoothedAt_) / 1000.0;
    *smoothed_ += (*measured - *smoothed_) * (1.0 - std::exp(-dt / kSmoothingSeconds));
  } else {
    smoothed_ = measured;
  }
  smoothedAt_ = now;
  return smoothed_;
}

std::optional<QString> transferLine(std::optional<double> bytesPerSecond, TimeLeftHold& hold,
                                    std::optional<double> smoothedBytesPerSecond, qint64 totalBytes, qint64 doneBytes) {
  if (totalBytes < 1) return std::nullopt;
  const QString head = formatBytes(doneBytes) + QStringLiteral(" of ") + formatBytes(totalBytes);
  if (doneBytes >= totalBytes) return head + QStringLiteral(" · finishing…");
  if (!bytesPerSecond) return head + QStringLiteral(" · calculating…");
  if (*bytesPerSecond < 1) return head + QStringLiteral(" · stalled");
  // Both choices are at least 1 here, so the division below cannot be by zero.
  const double speed =
      smoothedBytesPerSecond && *smoothedBytesPerSecond >= 1 ? *smoothedBytesPerSecond : *bytesPerSecond;
  // Bounded so that a crawl over a huge file stays within the duration's range.
  const double seconds = std::min(std::ceil(static_cast<double>(totalBytes - doneBytes) / speed), 1e12);
  const auto estimate = std::chrono::milliseconds(static_cast<qint64>(seconds) * 1000);
  const std::chrono::milliseconds shown = hold.show(estimate);
  return head + QStringLiteral(" · ") + formatRate(*bytesPerSecond) + QStringLiteral(" · ") + formatTimeLeft(shown);
}

}  // namespace lk
