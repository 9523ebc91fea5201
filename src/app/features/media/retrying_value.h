#pragma once

#include <QString>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"
#include "core/utils/detached.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// The failure of a value another value was built from. Only the value that failed
// retries; its dependents pass the failure on as it stands.
class DependencyFailure : public std::runtime_error {
public:
  explicit DependencyFailure(std::exception_ptr cause)
      : std::runtime_error("a value this one is built from failed"), cause_(std::move(cause)) {}
  std::exception_ptr cause() const { return cause_; }

private:
  std::exception_ptr cause_;
};

// Retries of a failed build: after 200 ms, doubling up to 6.4 s, at most 10.
struct RetryPolicy {
  int retries = 10;
  qint64 firstDelayMs = 200;
  qint64 maxDelayMs = 6400;
};

// An asynchronous value built by one function. A recoverable failure is built again
// after a back-off; meanwhile the value reads as loading with the error attached, so
// screens keep their loading view. Programming errors and failures of other values
// (DependencyFailure) are final at once.
template <typename T>
class RetryingValue {
public:
  using Build = std::function<QCoro::Task<T>()>;

  RetryingValue(Build build, TimerSource& timers, std::function<void()> changed = {}, RetryPolicy policy = {})
      : build_(std::move(build)), changed_(std::move(changed)), timers_(timers), policy_(policy) {}

  bool isLoading() const { return loading_; }
  // The last value built (kept while a rebuild runs or fails).
  const std::optional<T>& value() const { return value_; }
  // The failure of the last build, also while its retry is pending.
  std::exception_ptr error() const { return error_; }

  // Builds again from scratch; a pending retry and a running build are dropped.
  void invalidate() { scope_.start(run(++generation_)); }

  // The value for a dependent: throws DependencyFailure while failed.
  const T& require() const {
    if (error_ && !loading_) throw DependencyFailure(error_);
    if (!value_) throw DependencyFailure(error_);
    return *value_;
  }

private:
  static bool retryable(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const DependencyFailure&) {
      return false;
    } catch (...) {
    }
    return isRecoverable(failure);
  }

  void notify() {
    if (changed_) changed_();
  }

  QCoro::Task<void> run(int generation) {
    loading_ = true;
    error_ = nullptr;
    notify();
    qint64 delay = policy_.firstDelayMs;
    for (int attempt = 0;; ++attempt) {
      std::optional<T> result;
      std::exception_ptr failure;
      try {
        result = co_await scope_(build_());
      } catch (const OwnerGone&) {
        throw;
      } catch (...) {
        failure = std::current_exception();
      }
      if (generation != generation_) co_return;
      if (result) {
        value_ = std::move(result);
        error_ = nullptr;
        loading_ = false;
        notify();
        co_return;
      }
      error_ = failure;
      if (attempt >= policy_.retries || !retryable(failure)) {
        loading_ = false;
        notify();
        co_return;
      }
      notify();
      co_await scope_(timers_.sleep(delay));
      if (generation != generation_) co_return;
      delay = std::min(delay * 2, policy_.maxDelayMs);
    }
  }

  Build build_;
  std::function<void()> changed_;
  TimerSource& timers_;
  RetryPolicy policy_;
  bool loading_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  int generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
