#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lk {

// A result that several coroutines can await and that is settled once (a shared
// future on the event loop). Waiters resume in order from within set()/fail().
// Hold it by shared_ptr: a waiter may drop the last other reference.
template <typename T>
class SharedPending : public std::enable_shared_from_this<SharedPending<T>> {
public:
  bool done() const { return done_; }
  void set(T value) {
    if (done_) return;
    value_ = std::move(value);
    settle();
  }
  void fail(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    settle();
  }
  // Runs once the result is settled (at once when it already is).
  void onDone(std::function<void()> callback) {
    if (done_) {
      callback();
      return;
    }
    callbacks_.push_back(std::move(callback));
  }
  const std::optional<T>& value() const { return value_; }
  std::exception_ptr error() const { return error_; }

  struct Awaiter {
    std::shared_ptr<SharedPending> pending;
    bool await_ready() const noexcept { return pending->done_; }
    void await_suspend(std::coroutine_handle<> handle) { pending->waiters_.push_back(handle); }
    T await_resume() const {
      if (pending->error_) std::rethrow_exception(pending->error_);
      return *pending->value_;
    }
  };
  Awaiter wait() { return Awaiter{this->shared_from_this()}; }

private:
  void settle() {
    done_ = true;
    auto keep = this->shared_from_this();
    auto waiters = std::move(waiters_);
    auto callbacks = std::move(callbacks_);
    for (auto& callback : callbacks) callback();
    for (auto handle : waiters) handle.resume();
  }

  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace lk
