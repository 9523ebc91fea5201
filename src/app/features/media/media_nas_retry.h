#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "core/network/p2p_backoff_policy.h"
#include "core/utils/timer_source.h"

namespace lk {

// Keeps a failed session to the chosen NAS retrying while the media section is on
// screen: at once when it comes in front (shown and the application resumed), then
// 2 s after each failure; in the background by the back-off, 15 s up to 60 s. The
// active NAS (no id) is the connection manager's and never retried here. One timer
// at most.
class MediaNasRetry {
public:
  struct Session {
    bool loading = false;
    // A result that is ok and has a client.
    bool usable = false;
    // For the media gate: a result is there (the latest or last one) and its ok flag;
    // the last attempt failed without a result.
    bool hasResult = false;
    bool ok = false;
    bool failed = false;
  };
  struct Deps {
    std::function<Session(const QString& nasId)> session;
    // Asks for a new session (the session then reports loading, then its result).
    std::function<void(const QString& nasId)> invalidate;
    std::function<bool()> online;
  };

  static constexpr qint64 kForegroundDelayMs = 2'000;
  static P2pBackoffPolicy::Options backoffOptions() { return {15'000, 60'000, 60'000, 5, 60'000}; }

  MediaNasRetry(Deps deps, TimerSource& timers, bool resumed = true);
  ~MediaNasRetry();
  MediaNasRetry(const MediaNasRetry&) = delete;
  MediaNasRetry& operator=(const MediaNasRetry&) = delete;

  // A build of the section: the effective id and whether the page is active.
  void update(const std::optional<QString>& nasId, bool visible);
  // The application's lifecycle: resumed or not.
  void setResumed(bool resumed);
  // The session of the watched id reported a new value.
  void sessionChanged(const QString& nasId);
  bool timerPending() const { return timer_ != 0; }

private:
  void restart(const std::optional<QString>& nasId, bool foreground);
  void onSession(const QString& nasId, bool immediate);
  void schedule(const QString& nasId, bool immediate);
  void cancelTimer();

  Deps deps_;
  TimerSource& timers_;
  std::optional<QString> watched_;
  bool visible_ = true;
  bool resumed_ = true;
  bool foreground_ = false;
  bool retrying_ = false;
  P2pBackoffPolicy policy_{backoffOptions()};
  TimerSource::TimerId timer_ = 0;
};

}  // namespace lk
