#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/utils/detached.h"

namespace lk {

namespace detail {
template <typename A>
decltype(auto) awaiterOf(A&& awaitable) {
  if constexpr (requires { std::forward<A>(awaitable).operator co_await(); })
    return std::forward<A>(awaitable).operator co_await();
  else if constexpr (requires { operator co_await(std::forward<A>(awaitable)); })
    return operator co_await(std::forward<A>(awaitable));
  else
    return std::forward<A>(awaitable);
}
}  // namespace detail

// The lifetime of an object's coroutines. The object owns one TaskScope (a member);
// its coroutines await through it:
//
//   const bool answered = co_await scope_(probeUrl(base));   // OwnerGone if we went
//   scope_.start(refresh());                                  // nobody awaits it
//
// When a guarded await resumes after the scope was destroyed, OwnerGone is thrown
// into the coroutine instead of handing it the result, so it unwinds without
// touching the object, and its callers in the object with it; the task started
// through start() then ends quietly. Other escapes are reported (runDetached).
// Callbacks that may run after the object (timers, foreign signals) check life().
class TaskScope {
  struct State {
    bool alive = true;
    int running = 0;
  };

public:
  TaskScope() = default;
  // `report` replaces the process-wide reporter of what escapes started tasks.
  explicit TaskScope(DetachedErrorReporter report) : report_(std::move(report)) {}
  ~TaskScope() { state_->alive = false; }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // A copyable view of the owner's life for callbacks: `if (!life) return;`.
  class Life {
  public:
    Life() = default;  // no owner: false
    explicit operator bool() const { return state_ && state_->alive; }

  private:
    friend class TaskScope;
    explicit Life(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
  };
  Life life() const { return Life(state_); }

  // co_await scope(awaitable): its result, or OwnerGone when the owner went meanwhile.
  // Takes a QCoro::Task (moved in) or any other awaitable (a Pending, timers.sleep(ms),
  // qCoro(...)).
  template <typename T>
  QCoro::Task<T> operator()(QCoro::Task<T>&& task) const {
    return guarded(state_, std::move(task));
  }
  template <typename Awaitable>
  auto operator()(Awaitable&& awaitable) const {
    return guarded(state_, awaiterTask(detail::awaiterOf(std::forward<Awaitable>(awaitable))));
  }

  // Starts a coroutine nobody awaits; counted until it ends.
  template <typename T>
  void start(QCoro::Task<T> task) {
    runDetached(counted(state_, std::move(task)), report_);
  }

  // Tasks started here that have not ended yet (for tests and shut-down checks).
  int running() const { return state_->running; }

private:
  template <typename Awaiter>
  static auto awaiterTask(Awaiter awaiter) -> QCoro::Task<std::decay_t<decltype(awaiter.await_resume())>> {
    if constexpr (std::is_void_v<decltype(awaiter.await_resume())>) {
      co_await std::move(awaiter);
    } else {
      co_return co_await std::move(awaiter);
    }
  }

  // A failure that arrives after the owner went is no failure of the owner's either:
  // its catch blocks must not run on a gone object.
  template <typename T>
  static QCoro::Task<T> guarded(std::shared_ptr<State> state, QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      try {
        co_await task;
      } catch (...) {
        if (!state->alive) throw OwnerGone{};
        throw;
      }
      if (!state->alive) throw OwnerGone{};
    } else {
      std::optional<T> value;
      try {
        T got = co_await task;
        value.emplace(std::move(got));
      } catch (...) {
        if (!state->alive) throw OwnerGone{};
        throw;
      }
      if (!state->alive) throw OwnerGone{};
      co_return std::move(*value);
    }
  }

  template <typename T>
  static QCoro::Task<void> counted(std::shared_ptr<State> state, QCoro::Task<T> task) {
    struct Count {
      State& state;
      explicit Count(State& s) : state(s) { ++state.running; }
      ~Count() { --state.running; }
    } count(*state);
    co_await task;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  DetachedErrorReporter report_;
};

}  // namespace lk
