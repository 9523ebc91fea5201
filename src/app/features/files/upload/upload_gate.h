#pragma once

#include <functional>
#include <memory>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"

namespace lk {

// A serial lane: each action waits for the one before it, in arrival order, and the
// lane is held through everything the action awaits (waits for the NAS, back-offs).
class UploadTurns {
public:
  template <typename T>
  QCoro::Task<T> take(std::function<QCoro::Task<T>()> action) {
    return takeIn<T>(state_, std::move(action));
  }

  // For tests: actions inside the lane now (0 or 1) and waiting for it.
  int holding() const { return state_->holding; }
  int waiting() const { return state_->waiting; }

private:
  // Shared with the actions under way, which may end after the lane's owner.
  struct State {
    std::shared_ptr<Pending<>> last = [] {
      auto done = Pending<>::create();
      done->set();
      return done;
    }();
    int holding = 0;
    int waiting = 0;
  };

  template <typename T>
  static QCoro::Task<T> takeIn(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> action) {
    std::shared_ptr<Pending<>> previous = state->last;
    auto mine = Pending<>::create();
    state->last = mine;
    ++state->waiting;
    co_await *previous;
    --state->waiting;
    ++state->holding;
    // The next holder goes on whether the action succeeded or failed.
    struct Release {
      std::shared_ptr<State> state;
      std::shared_ptr<Pending<>> turn;
      ~Release() {
        --state->holding;
        turn->set();
      }
    } release{state, mine};
    if constexpr (std::is_void_v<T>) {
      co_await action();
    } else {
      T value = co_await action();
      co_return value;
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The two lanes of one NAS: the run lane, in which one request body (a single-request
// file, or one piece with its retries) goes up at a time, and the session lane, in
// which one upload session runs at a time. Single requests stay out of the session
// lane, so a small file can go up between two pieces of a large one.
class UploadGate {
public:
  template <typename T>
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> action) {
    return runLane_.take<T>(std::move(action));
  }
  template <typename T>
  QCoro::Task<T> session(std::function<QCoro::Task<T>()> action) {
    return sessionLane_.take<T>(std::move(action));
  }
  const UploadTurns& runLane() const { return runLane_; }
  const UploadTurns& sessionLane() const { return sessionLane_; }

private:
  UploadTurns runLane_;
  UploadTurns sessionLane_;
};

}  // namespace lk
