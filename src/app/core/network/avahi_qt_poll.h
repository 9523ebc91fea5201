#pragma once

#include <avahi-common/watch.h>

namespace lk {

// Avahi's main-loop abstraction served by the Qt event loop of the creating thread:
// socket watches over QSocketNotifier, time-outs over QTimer (they serve Avahi's own
// API, so real Qt timers are right here).
class AvahiQtPoll {
public:
  AvahiQtPoll();
  ~AvahiQtPoll();
  AvahiQtPoll(const AvahiQtPoll&) = delete;
  AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

  const AvahiPoll* poll() const { return &api_; }

private:
  AvahiPoll api_;
};

}  // namespace lk
