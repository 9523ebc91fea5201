#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lk {

// A result that is settled once (a value or an error) and that any number of
// coroutines await: the one awaiter of the code base. Waiters and onDone callbacks
// run from the event loop, never inside set() or fail(): the code that settles it
// finishes its step first, whatever the waiters do when they resume. Used on the
// application's thread only. Hold it by shared_ptr (create()); a waiter may drop the
// last other reference.
//
//   auto answer = Pending<bool>::create();
//   ...; answer->set(true);           // elsewhere
//   const bool ok = co_await *answer;
template <typename T = void>
class Pending : public std::enable_shared_from_this<Pending<T>> {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
  static std::shared_ptr<Pending> create() { return std::shared_ptr<Pending>(new Pending()); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  bool done() const { return done_; }

  template <typename U = T>
  requires(!std::is_void_v<U>) void set(U value) {
    if (done_) return;
    value_ = std::move(value);
    settle();
  }
  template <typename U = T>
  requires std::is_void_v<U>
  void set() {
    if (done_) return;
    value_ = Stored{};
    settle();
  }
  void fail(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    settle();
  }

  // Runs from the event loop once the result is settled (also when it already is).
  void onDone(std::function<void()> callback) {
    if (done_) {
      post([callback = std::move(callback)] { callback(); });
      return;
    }
    callbacks_.push_back(std::move(callback));
  }

  // For an owner that ends and must not leave the waiters of a settled result to a
  // later turn of the loop (HttpClient::close): they and the onDone callbacks run now,
  // inside this call. Nothing happens before the result is settled.
  void resumeNow() {
    if (done_) runWaiters();
  }

  // The settled value (none before, or after a failure) and error.
  const std::optional<Stored>& value() const { return value_; }
  std::exception_ptr error() const { return error_; }

  struct Awaiter {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->done_; }
    void await_suspend(std::coroutine_handle<> handle) { pending->waiters_.push_back(handle); }
    T await_resume() const {
      if (pending->error_) std::rethrow_exception(pending->error_);
      if constexpr (!std::is_void_v<T>) return *pending->value_;
    }
  };
  Awaiter wait() { return Awaiter{this->shared_from_this()}; }
  Awaiter operator co_await() { return wait(); }

private:
  Pending() = default;

  // Queued on the application object; with no application (a tool without an event
  // loop) it runs at once.
  static void post(std::function<void()> step) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      step();
      return;
    }
    QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
  }

  void settle() {
    done_ = true;
    if (waiters_.empty() && callbacks_.empty()) return;
    // Taken when the step runs: resumeNow may have run them already.
    post([keep = this->shared_from_this()] { keep->runWaiters(); });
  }

  void runWaiters() {
    auto waiters = std::exchange(waiters_, {});
    auto callbacks = std::exchange(callbacks_, {});
    for (const auto& callback : callbacks) callback();
    for (auto handle : waiters) handle.resume();
  }

  bool done_ = false;
  std::optional<Stored> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace lk
