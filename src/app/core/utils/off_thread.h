#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace lk {

namespace off_thread_detail {

template <typename R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;
};

template <>
struct Outcome<void> {
  std::exception_ptr error;
};

}  // namespace off_thread_detail

// Runs the work on a worker thread of the global pool and hands back its value, or
// rethrows its failure here with its type kept (QtConcurrent alone would wrap it in
// QUnhandledException). The work captures values only: its caller may be gone when it
// ends. Keep the task in a local before awaiting it (GCC 12 and closures inside a
// co_await expression).
template <typename F>
QCoro::Task<std::invoke_result_t<F>> offThread(F work) {
  using R = std::invoke_result_t<F>;
  using Outcome = off_thread_detail::Outcome<R>;
  QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
    Outcome out;
    try {
      if constexpr (std::is_void_v<R>) {
        work();
      } else {
        out.value.emplace(work());
      }
    } catch (...) {
      // Not absorbed: rethrown to the awaiting caller below.
      out.error = std::current_exception();
    }
    return out;
  });
  Outcome out = co_await future;
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) {
    R value = std::move(*out.value);
    co_return value;
  }
}

}  // namespace lk
