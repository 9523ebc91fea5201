#pragma once

#include <QJsonObject>

namespace lk {

class RealtimeFilesBrowser;
class RealtimeNotificationSink;
class RealtimeSignals;
class RealtimeUpdateSink;

// Hands one event of the active NAS to the parts of the client that react to it:
// the file browser, the four signals, the update controller and the notification
// list. The stream's own listeners are reached by RealtimeEvents afterwards.
// Targets are optional; whoever sets one clears it before it goes.
class RealtimeDispatcher {
public:
  static constexpr const char* kDriveGoneMessage = "This drive is no longer connected.";

  explicit RealtimeDispatcher(RealtimeSignals& counters) : signals_(counters) {}

  void setFilesBrowser(RealtimeFilesBrowser* browser) { files_ = browser; }
  void setUpdateSink(RealtimeUpdateSink* updates) { updates_ = updates; }
  void setNotificationSink(RealtimeNotificationSink* notifications) { notifications_ = notifications; }

  void dispatch(const QJsonObject& event);

private:
  RealtimeSignals& signals_;
  RealtimeFilesBrowser* files_ = nullptr;
  RealtimeUpdateSink* updates_ = nullptr;
  RealtimeNotificationSink* notifications_ = nullptr;
};

}  // namespace lk
