#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "core/utils/timer_source.h"

namespace lk {

// The throttle in front of the connection manager's progress hook: the request URI
// goes to the hook at most once a second, and only while the byte count grows.
class TransferProgress {
public:
  TransferProgress(QString uri, std::function<void(const QString& uri)> hook, const TimerSource& timers)
      : uri_(std::move(uri)), hook_(std::move(hook)), timers_(timers) {}

  void add(qint64 bytes) {
    if (bytes <= highest_) return;
    highest_ = bytes;
    const qint64 now = timers_.monotonicMs();
    if (lastReportMs_ && now - *lastReportMs_ < 1000) return;
    lastReportMs_ = now;
    if (hook_) hook_(uri_);
  }

private:
  QString uri_;
  std::function<void(const QString& uri)> hook_;
  const TimerSource& timers_;
  qint64 highest_ = 0;
  std::optional<qint64> lastReportMs_;
};

}  // namespace lk
