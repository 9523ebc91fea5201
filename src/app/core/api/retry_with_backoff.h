#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace detail {
template <typename Predicate>
bool askRetry(Predicate& predicate, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return predicate(e);
  }
}
}  // namespace detail

// Runs action() up to 3 times, pausing 300 ms and then 600 ms between attempts while
// shouldRetry(failure) says so. The failure passed on is the last one caught,
// unwrapped; a programming error (not recoverable) is passed on at once.
// action returns a QCoro::Task<T>; shouldRetry takes const std::exception&.
template <typename Action, typename Predicate>
auto retryWithBackoff(TimerSource& timers, Action action, Predicate shouldRetry) -> std::invoke_result_t<Action&> {
  using T = typename std::invoke_result_t<Action&>::value_type;
  qint64 pauseMs = 300;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await action();
        co_return;
      } else {
        co_return co_await action();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!isRecoverable(failure) || attempt == 3 || !detail::askRetry(shouldRetry, failure)) {
      std::rethrow_exception(failure);
    }
    co_await timers.sleep(pauseMs);
    pauseMs *= 2;
  }
}

}  // namespace lk
