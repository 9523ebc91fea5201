/*
 * Runs a single-shot timer for QML on the source that KitServices holds at the moment of start().
 * Each start makes a new timer, so a changed interval takes effect only then.
 */
#include "core/theme/quick/kit_timer.h"

#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"

namespace lk {

KitTimer::KitTimer(QObject* parent) : QObject(parent) {}

KitTimer::~KitTimer() { timer_.reset(); }

void KitTimer::setInterval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  emit intervalChanged();
}

bool KitTimer::running() const { return timer_ && timer_->isActive(); }

void KitTimer::start() {
  KitServices* kit = KitServices::of(this);
  if (!kit) return;
  const bool was = running();
  // The old timer goes before source_ is replaced, since source_ may be the last holder of what it
  // runs on.
  timer_.reset();
  source_ = kit->timers();
  timer_ = std::make_unique<Timer>(*source_);
  timer_->startSingleShot(interval_, [this] {
    emit runningChanged();
    emit triggered();
  });
  if (!was) emit runningChanged();
}

void KitTimer::stop() {
  if (!running()) return;
  timer_->stop();
  emit runningChanged();
}

}  // namespace lk
