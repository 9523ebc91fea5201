#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

// The one source of time and timers for all logic. Production code takes a
// TimerSource& and never touches QTimer or QCoro::sleepFor directly, so tests can
// run every policy, back-off and deadline on virtual time.
class TimerSource {
public:
  using TimerId = std::uint64_t;

  virtual ~TimerSource() = default;

  // Monotonic milliseconds; only differences are meaningful.
  virtual qint64 monotonicMs() const = 0;
  // Wall clock (UTC).
  virtual QDateTime now() const = 0;

  // Single-shot: runs callback on the owning thread after delayMs (>= 0).
  virtual TimerId schedule(qint64 delayMs, std::function<void()> callback) = 0;
  // Cancelling an unknown or fired id is a no-op.
  virtual void cancel(TimerId id) = 0;
  // Number of scheduled, not yet fired timers (tests check that nothing is left live).
  virtual int pendingCount() const = 0;

  qint64 nowMsSinceEpoch() const { return now().toMSecsSinceEpoch(); }

  // co_await timers.sleep(ms). The awaiting coroutine must stay alive (it does, as the
  // timer holds the only resume); destroy-before-fire is prevented by SleepAwaiter.
  class SleepAwaiter;
  SleepAwaiter sleep(qint64 ms);
};

// The one awaiter besides Pending, as the primitive under every timed wait: it resumes
// from the timer's own callback, which already runs from the event loop, and cancels
// its timer when the awaiting frame goes first. A Pending here would add an event-loop
// turn to every sleep, and its timer could resume a frame that is gone.
class TimerSource::SleepAwaiter {
public:
  SleepAwaiter(TimerSource& source, qint64 ms) : source_(source), ms_(ms) {}
  // Movable only before it is awaited (the coroutine machinery may move it in).
  SleepAwaiter(SleepAwaiter&& other) noexcept : source_(other.source_), ms_(other.ms_) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter() {
    if (id_ != 0) source_.cancel(id_);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    id_ = source_.schedule(ms_ < 0 ? 0 : ms_, [this, handle] {
      id_ = 0;
      handle.resume();
    });
  }
  void await_resume() const noexcept {}

private:
  TimerSource& source_;
  qint64 ms_;
  TimerId id_ = 0;
};

inline TimerSource::SleepAwaiter TimerSource::sleep(qint64 ms) { return SleepAwaiter(*this, ms); }

// An owned single-shot/periodic timer on a TimerSource; stops when destroyed.
class Timer {
public:
  explicit Timer(TimerSource& source) : source_(&source) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }

  void startSingleShot(qint64 delayMs, std::function<void()> callback);
  // First tick after intervalMs, then every intervalMs.
  void startPeriodic(qint64 intervalMs, std::function<void()> callback);
  void stop();
  bool isActive() const { return id_ != 0; }

private:
  void armPeriodic();

  TimerSource* source_;
  TimerSource::TimerId id_ = 0;
  qint64 interval_ = 0;
  std::function<void()> callback_;
  // Last: a callback already under way when the timer goes finds it gone.
  TaskScope scope_;
};

// Real time on the Qt event loop of the thread that creates it.
class QtTimerSource final : public TimerSource {
public:
  QtTimerSource();
  ~QtTimerSource() override;

  qint64 monotonicMs() const override;
  QDateTime now() const override;
  TimerId schedule(qint64 delayMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  int pendingCount() const override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lk
