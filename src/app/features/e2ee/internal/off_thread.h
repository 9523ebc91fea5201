#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace lk::e2ee_detail {

template <typename R>
struct OffThreadOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};

// Runs work on the global pool and awaits it. A job's failure would reach the awaiter
// as QUnhandledException with its type lost, so it travels back as an exception_ptr
// and is rethrown here unchanged.
template <typename F>
QCoro::Task<std::invoke_result_t<F>> offThread(F work) {
  using R = std::invoke_result_t<F>;
  QFuture<OffThreadOutcome<R>> future = QtConcurrent::run([work = std::move(work)] {
    OffThreadOutcome<R> out;
    try {
      out.value.emplace(work());
    } catch (...) {
      // Not absorbed: rethrown to the awaiting caller below.
      out.error = std::current_exception();
    }
    return out;
  });
  OffThreadOutcome<R> out = co_await future;
  if (out.error) std::rethrow_exception(out.error);
  R value = std::move(*out.value);
  co_return value;
}

}  // namespace lk::e2ee_detail
