#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "core/utils/timer_source.h"

namespace lk {

// The time left a display keeps showing: once shown, it counts down with the clock,
// and a new estimate replaces it only when it differs by more than the tolerance (a
// fraction of the held value), so the text does not jump about.
class TimeLeftHold {
public:
  static constexpr double kTolerance = 0.2;

  // The clock must outlive the hold; readings start now.
  explicit TimeLeftHold(const TimerSource& clock, double tolerance = kTolerance);

  std::chrono::milliseconds show(std::chrono::milliseconds estimate);

private:
  const TimerSource* clock_;
  qint64 startMs_;
  double tolerance_;
  std::optional<std::pair<std::chrono::milliseconds, qint64>> shown_;  // (value, reading)
};

// The speed of one transfer from its growing byte count: measured over a sliding
// window after a warm-up, smoothed exponentially, with a hold for the time left.
class TransferRate {
public:
  static constexpr qint64 kWindowMs = 8000;
  static constexpr qint64 kWarmUpMs = 3000;
  static constexpr double kSmoothingSeconds = 45.0;

  // The clock must outlive the rate; its stopwatch starts now.
  explicit TransferRate(const TimerSource& clock);

  // The bytes done so far; a smaller count than before records the highest again.
  void add(qint64 bytes);
  // Bytes per second over the window, or none during the warm-up. Trims the samples.
  std::optional<double> bytesPerSecond();
  // Each call advances the smoothing toward the measured speed.
  std::optional<double> smoothedBytesPerSecond();
  TimeLeftHold& hold() { return hold_; }
  // Samples kept since the last trim.
  int sampleCount() const { return static_cast<int>(samples_.size()); }

private:
  qint64 reading() const;

  const TimerSource* clock_;
  qint64 startMs_;
  TimeLeftHold hold_;
  std::deque<std::pair<qint64, qint64>> samples_;  // (reading, highest bytes)
  qint64 highest_ = 0;
  std::optional<qint64> first_;
  std::optional<double> smoothed_;
  std::optional<qint64> smoothedAt_;
};

// "4.0 MB of 10.0 MB · 1.0 MB/s · about 6 sec left", with " · finishing…",
// " · calculating…" or " · stalled" in place of the speed; none below 1 byte in all.
std::optional<QString> transferLine(std::optional<double> bytesPerSecond, TimeLeftHold& hold,
                                    std::optional<double> smoothedBytesPerSecond, qint64 totalBytes, qint64 doneBytes);

}  // namespace lk
