#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

// What a coroutine run to completion by hand gave: the loops that drive it (the test
// support's, the fuzz targets') wait for `done`, then `finish` hands it back.
namespace lk::test::detail {

template <typename T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

// Not a lambda: a capturing lambda coroutine loses its captures at the first suspension.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->value = true;
    } else {
      out->value = co_await task;
    }
  } catch (...) {
    // Handed back whole: finish rethrows it to the caller.
    out->error = std::current_exception();
  }
  out->done = true;
}

template <typename T>
auto finish(Outcome<T>& out) {
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace lk::test::detail
