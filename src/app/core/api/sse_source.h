#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"

namespace lk {

// The event stream answered with a status other than 200.
class SseHttpException : public RecoverableError {
public:
  explicit SseHttpException(int status)
      : RecoverableError(QStringLiteral("SSE connection failed: %1").arg(status)), status_(status) {}
  int status() const { return status_; }
  QString toString() const { return QString::fromUtf8(what()); }

private:
  int status_;
};

// One event-stream client for one (token, base URL) pair.
class SseSource {
public:
  // Gets each event; answers false once the reader should stop.
  using EventSink = std::function<bool(const QJsonObject& event)>;

  virtual ~SseSource() = default;
  // One request: completes when the NAS ends the response (or after close()); throws
  // SseHttpException, SseDecodeError or the transport's failure. Closes a previous
  // connection of this client first.
  virtual QCoro::Task<void> connect(EventSink onEvent) = 0;
  // Ends the running connect.
  virtual void close() = 0;
};

}  // namespace lk
