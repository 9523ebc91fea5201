#pragma once

#include <coroutine>

#include "core/utils/timer_source.h"

namespace lk {

// A flag one coroutine awaits and others set, once. Setting it before the await is
// fine. With a TimerSource the waiter resumes from a fresh timer callback instead of
// inside set(), for callers that set it from within foreign callbacks.
class OneShotEvent {
public:
  OneShotEvent() = default;
  explicit OneShotEvent(TimerSource& deferVia) : defer_(&deferVia) {}
  OneShotEvent(const OneShotEvent&) = delete;
  OneShotEvent& operator=(const OneShotEvent&) = delete;
  ~OneShotEvent() {
    if (resumeId_ != 0) defer_->cancel(resumeId_);
  }

  bool isSet() const { return set_; }
  void set() {
    if (set_) return;
    set_ = true;
    if (!handle_) return;
    if (!defer_) {
      resume();
      return;
    }
    resumeId_ = defer_->schedule(0, [this] {
      resumeId_ = 0;
      resume();
    });
  }

  // co_await event.wait(); one waiter at a time.
  struct Awaiter {
    OneShotEvent& event;
    bool await_ready() const noexcept { return event.set_; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { event.handle_ = handle; }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{*this}; }

private:
  void resume() {
    auto h = handle_;
    handle_ = {};
    h.resume();
  }

  TimerSource* defer_ = nullptr;
  bool set_ = false;
  std::coroutine_handle<> handle_;
  TimerSource::TimerId resumeId_ = 0;
};

}  // namespace lk
