#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/timer_source.h"

namespace lk::test {

// Completes once ms of the timers' time passed.
inline QCoro::Task<void> pause(TimerSource& timers, qint64 ms) {
  auto elapsed = Pending<void>::create();
  timers.schedule(ms, [elapsed] { elapsed->set(); });
  co_await *elapsed;
}

// Lets the timers' time pass in steps of 250 ms until pred holds or limitMs went by;
// answers pred at the end.
inline QCoro::Task<bool> until(TimerSource& timers, std::function<bool()> pred, qint64 limitMs) {
  for (qint64 waited = 0; waited < limitMs; waited += 250) {
    if (pred()) co_return true;
    co_await pause(timers, 250);
  }
  co_return pred();
}

}  // namespace lk::test
