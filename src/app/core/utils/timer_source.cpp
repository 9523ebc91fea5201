/*
 * Builds restartable timers out of one-shot schedule calls, and runs those calls on QTimer
 * objects. A Timer holds at most one scheduled id; a periodic one is a chain of single shots, each
 * scheduled by the one before. QtTimerSource keeps its pending timers in a map by id and takes an
 * entry out before running its callback, so a callback may schedule or cancel freely.
 */
#include "core/utils/timer_source.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace lk {

void Timer::startSingleShot(qint64 delayMs, std::function<void()> callback) {
  stop();
  interval_ = 0;
  callback_ = std::move(callback);
  id_ = source_->schedule(delayMs, [this, life = scope_.life()] {
    if (!life) return;
    id_ = 0;
    // Runs a copy, as the callback may start the timer again and so replace callback_ while it is
    // still running.
    auto cb = callback_;
    if (cb) cb();
  });
}

void Timer::startPeriodic(qint64 intervalMs, std::function<void()> callback) {
  stop();
  interval_ = intervalMs < 1 ? 1 : intervalMs;
  callback_ = std::move(callback);
  armPeriodic();
}

void Timer::armPeriodic() {
  id_ = source_->schedule(interval_, [this, life = scope_.life()] {
    if (!life) return;
    id_ = 0;
    // Armed before the callback runs, so that a stop() inside it cancels the next tick.
    armPeriodic();
    auto cb = callback_;
    if (cb) cb();
  });
}

void Timer::stop() {
  if (id_ != 0) {
    source_->cancel(id_);
    id_ = 0;
  }
}

struct QtTimerSource::Impl {
  QElapsedTimer elapsed;
  QObject context;
  // Starts at 1 because Timer reads id 0 as not running.
  TimerId next = 1;
  std::unordered_map<TimerId, QTimer*> timers;
};

QtTimerSource::QtTimerSource() : impl_(std::make_unique<Impl>()) { impl_->elapsed.start(); }

QtTimerSource::~QtTimerSource() {
  for (auto& [id, timer] : impl_->timers) delete timer;
}

qint64 QtTimerSource::monotonicMs() const { return impl_->elapsed.elapsed(); }

QDateTime QtTimerSource::now() const { return QDateTime::currentDateTimeUtc(); }

TimerSource::TimerId QtTimerSource::schedule(qint64 delayMs, std::function<void()> callback) {
  const TimerId id = impl_->next++;
  auto* timer = new QTimer(&impl_->context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, &impl_->context, [this, id, cb = std::move(callback)] {
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return;
    // Deleted later, as this very timer is still emitting timeout.
    it->second->deleteLater();
    impl_->timers.erase(it);
    cb();
  });
  impl_->timers.emplace(id, timer);
  // QTimer takes an int: -5 becomes 0, and a delay above 2147483647 ms (about 24.8 days) is cut to
  // that.
  timer->start(static_cast<int>(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
  return id;
}

void QtTimerSource::cancel(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  it->second->stop();
  it->second->deleteLater();
  impl_->timers.erase(it);
}

int QtTimerSource::pendingCount() const { return static_cast<int>(impl_->timers.size()); }

}  // namespace lk
