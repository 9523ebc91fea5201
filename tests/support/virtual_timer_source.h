#pragma once

#include "core/utils/timer_source.h"

#include <map>
#include <utility>

namespace lk::test {

// Virtual time: nothing fires until the test advances the clock. Timers due at the
// same instant fire in the order they were scheduled; the event loop is drained
// before and after each timer so resumed coroutines run to their next suspension.
class VirtualTimerSource final : public TimerSource {
public:
  explicit VirtualTimerSource(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
      : wallStart_(std::move(start)) {}

  qint64 monotonicMs() const override { return nowMs_; }
  QDateTime now() const override { return wallStart_.addMSecs(nowMs_); }
  TimerId schedule(qint64 delayMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  int pendingCount() const override { return static_cast<int>(timers_.size()); }

  // Fires every timer due within the next ms and leaves the clock at now + ms.
  void advance(qint64 ms);
  // Jumps to the next pending timer and fires it (and any due at the same instant).
  // Returns false when nothing is pending.
  bool advanceToNext();
  // Delay until the next pending timer, or -1.
  qint64 nextDelay() const;
  // Sets the wall clock without firing anything (for expiry rules).
  void setWallClock(const QDateTime& t) { wallStart_ = t.addMSecs(-nowMs_); }

private:
  void fireDue();

  QDateTime wallStart_;
  qint64 nowMs_ = 0;
  TimerId next_ = 1;
  // (due, id) -> callback: ids grow, so equal due times keep scheduling order.
  std::map<std::pair<qint64, TimerId>, std::function<void()>> timers_;
};

}  // namespace lk::test
