/*
 * Keeps the pending callbacks in a map ordered by due time and moves the clock only on request.
 * advance steps from one due time to the next, so a callback finds the clock at its own due time.
 * Timers that a callback schedules within the span fire in the same call.
 */
#include "support/virtual_timer_source.h"

#include "support/test_support.h"

namespace lk::test {

TimerSource::TimerId VirtualTimerSource::schedule(qint64 delayMs, std::function<void()> callback) {
  const TimerId id = next_++;
  timers_.emplace(std::make_pair(nowMs_ + std::max<qint64>(0, delayMs), id), std::move(callback));
  return id;
}

void VirtualTimerSource::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void VirtualTimerSource::fireDue() {
  drainEvents();
  while (!timers_.empty() && timers_.begin()->first.first <= nowMs_) {
    // Taken out before the call, so the callback may schedule or cancel timers without touching a
    // live iterator.
    auto node = timers_.extract(timers_.begin());
    node.mapped()();
    drainEvents();
  }
}

void VirtualTimerSource::advance(qint64 ms) {
  const qint64 target = nowMs_ + std::max<qint64>(0, ms);
  fireDue();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    nowMs_ = std::max(nowMs_, timers_.begin()->first.first);
    fireDue();
  }
  nowMs_ = target;
  fireDue();
}

bool VirtualTimerSource::advanceToNext() {
  drainEvents();
  if (timers_.empty()) return false;
  nowMs_ = std::max(nowMs_, timers_.begin()->first.first);
  fireDue();
  return true;
}

qint64 VirtualTimerSource::nextDelay() const {
  if (timers_.empty()) return -1;
  return std::max<qint64>(0, timers_.begin()->first.first - nowMs_);
}

}  // namespace lk::test
