/*
 * Drives retries of one watched session with a single timer. Changes of id, visibility or
 * lifecycle go through restart, which drops the timer and the back-off history; session reports go
 * through onSession, which arms or cancels the timer. When the timer fires it asks for a new
 * session, and that session's own reports arm the next one.
 */
#include "features/media/media_nas_retry.h"

#include <utility>

namespace lk {

MediaNasRetry::MediaNasRetry(Deps deps, TimerSource& timers, bool resumed)
    : deps_(std::move(deps)), timers_(timers), resumed_(resumed) {}

MediaNasRetry::~MediaNasRetry() { cancelTimer(); }

void MediaNasRetry::cancelTimer() {
  if (timer_ != 0) timers_.cancel(timer_);
  timer_ = 0;
}

void MediaNasRetry::update(const std::optional<QString>& nasId, bool visible) {
  visible_ = visible;
  const bool foreground = visible_ && resumed_;
  if (nasId != watched_ || foreground != foreground_) restart(nasId, foreground);
}

void MediaNasRetry::setResumed(bool resumed) {
  if (resumed == resumed_) return;
  resumed_ = resumed;
  restart(watched_, visible_ && resumed_);
}

void MediaNasRetry::sessionChanged(const QString& nasId) {
  if (watched_ == nasId) onSession(nasId, false);
}

void MediaNasRetry::restart(const std::optional<QString>& nasId, bool foreground) {
  cancelTimer();
  watched_ = nasId;
  foreground_ = foreground;
  retrying_ = false;
  policy_ = P2pBackoffPolicy(backoffOptions());
  if (!nasId) return;
  // A session still loading is left to report its result; if that is a failure, the usual delay
  // applies and not the immediate retry.
  if (!deps_.session(*nasId).loading) onSession(*nasId, foreground);
}

void MediaNasRetry::onSession(const QString& nasId, bool immediate) {
  const Session session = deps_.session(nasId);
  if (session.loading) {
    // A reload someone else started begins a new history.
    if (!retrying_) policy_.reset();
    retrying_ = false;
    cancelTimer();
    return;
  }
  if (session.usable) {
    cancelTimer();
    policy_.reset();
    return;
  }
  // A repeated failure report must not push back a timer that is already running.
  if (timer_ == 0) schedule(nasId, immediate);
}

void MediaNasRetry::schedule(const QString& nasId, bool immediate) {
  cancelTimer();
  const qint64 delay = immediate ? 0 : foreground_ ? kForegroundDelayMs : policy_.arm();
  timer_ = timers_.schedule(delay, [this, nasId] {
    // Cleared first, since invalidate may report a failure before it returns and onSession arms
    // only when no timer is set.
    timer_ = 0;
    if (deps_.online() && !deps_.session(nasId).loading) {
      // Marks the coming load as our own, so onSession keeps the back-off growing.
      retrying_ = true;
      deps_.invalidate(nasId);
    } else {
      schedule(nasId, false);
    }
  });
}

}  // namespace lk
