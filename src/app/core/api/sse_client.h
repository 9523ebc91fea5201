#pragma once

#include <QString>

#include <memory>

#include "core/api/sse_source.h"

namespace lk {

class HttpClient;
class OwnedHttpClients;
class TimerSource;

// Reads GET <base>/api/v1/events as server-sent events through a plain HTTP client
// of its own: no interceptors, a 15 s connect limit and no receive limit (the
// stream may stay quiet for as long as nothing happens on the NAS).
class SseClient final : public SseSource {
public:
  static constexpr qint64 kConnectTimeoutMs = 15000;

  // The TimerSource must outlive the client. A stream's answer never ends by itself,
  // so an owner that goes while one is read passes its `owner`: closing those clients
  // ends the reading, and its caller resumes, inside the close.
  SseClient(QString baseUrl, QString token, TimerSource& timers, OwnedHttpClients* owner = nullptr);
  ~SseClient() override;

  const QString& baseUrl() const { return baseUrl_; }

  QCoro::Task<void> connect(EventSink onEvent) override;
  void close() override;

private:
  struct Connection;

  QString baseUrl_;
  QString token_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Connection> current_;
};

}  // namespace lk
