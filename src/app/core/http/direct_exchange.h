#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/http/http_exchange.h"
#include "core/http/http_failure.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"

namespace lk {

class HttpClient;

// Extra option: true sends the request's body over a connection of the client's own
// rather than through Qt's network thread, which reads a body 16 KiB at a time with
// a hop between threads for each (about 260 MB/s at best). For large bodies held in
// memory with a buffered answer; any other request goes Qt's way whatever it says.
inline constexpr const char* kDirectBodyOption = "lk.directBody";

// Open keep-alive connections of the direct sender, by origin. A connection idle
// longer than a few seconds is closed rather than reused: the server may have dropped
// it, and a body never goes twice by itself.
class DirectConnections {
public:
  explicit DirectConnections(TimerSource& timers) : timers_(timers) {}

  std::unique_ptr<QTcpSocket> take(const QString& origin);
  void keep(const QString& origin, std::unique_ptr<QTcpSocket> socket);
  void clear() { idle_.clear(); }
  std::size_t idleCount() const { return idle_.size(); }

  static constexpr qint64 kMaxIdleMs = 4000;
  static constexpr std::size_t kMaxIdle = 4;

private:
  struct Idle {
    QString origin;
    std::unique_ptr<QTcpSocket> socket;
    qint64 since = 0;
  };
  TimerSource& timers_;
  std::vector<Idle> idle_;
};

// One request with its body written over a socket of our own (HTTP/1.1), with the
// same limits, cancellation, TLS settings, status rules and failures as HttpExchange.
// It never sends a body twice and follows no redirect: a 3xx is the answer. Internal
// to HttpClient::dispatch.
class DirectExchange final : public QObject, public RunningExchange {
public:
  DirectExchange(DirectConnections& connections, const HttpClient& client, const QSslConfiguration& ssl,
                 HttpRequest request);
  ~DirectExchange() override;

  // Whether the request asks for this way and can take it.
  static bool suits(const HttpRequest& request);

  void start() override;
  void cancel(const QString& reason) override;

private:
  struct Parser;

  qint64 limit(const std::optional<qint64>& ms) const { return ms.value_or(0); }
  qint64 maxBody() const { return std::max<qint64>(0, request_.maxBodyBytes.value_or(kDefaultMaxBodyBytes)); }
  void arm(Timer& timer, HttpFailureKind kind, qint64 ms);
  void wire();
  void onConnected();
  void writeRequest();
  void onBytesWritten(qint64 count);
  void onReadyRead();
  void onDisconnected();
  void onSocketError(QAbstractSocket::SocketError error);
  // Feeds what arrived to the parser; true once the answer is whole.
  bool parse();
  void answered();
  void abortWith(HttpFailure failure);
  void fail(HttpFailure failure);
  void complete();
  void dropSocket();

  DirectConnections& connections_;
  const HttpClient& client_;
  QSslConfiguration ssl_;
  HttpRequest request_;
  QString origin_;
  // A QSslSocket for https; a plain QTcpSocket otherwise, which shares a large body
  // into its buffer where QSslSocket's plain mode copies it.
  std::unique_ptr<QTcpSocket> socket_;
  std::unique_ptr<Parser> parser_;

  Timer connectTimer_;
  Timer sendTimer_;
  Timer receiveTimer_;
  Timer totalTimer_;
  CancelToken::ListenerId cancelListener_ = 0;

  qint64 headBytes_ = 0;
  qint64 bodyBytes_ = 0;
  qint64 written_ = 0;
  bool sent_ = false;
  QByteArray pending_;
  QString sslErrors_;
};

// The request line and headers the direct sender writes; none when a header name or
// value could break out of its line.
std::optional<QByteArray> directRequestHead(const HttpRequest& request, qint64 bodyBytes);

}  // namespace lk
