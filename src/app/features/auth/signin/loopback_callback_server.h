#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/utils/timer_source.h"

class QTcpServer;
class QTcpSocket;

namespace lk {

// A request's line and headers as the callback server reads them.
struct CallbackRequestHead {
  QByteArray method;
  QByteArray path;  // without the query
  std::optional<qint64> contentLength;
  bool lengthInvalid = false;  // not digits, or two different lengths
  bool hasTransferEncoding = false;
};
// The text before the blank line; none when malformed.
std::optional<CallbackRequestHead> parseCallbackHead(QByteArrayView text);
// A body that is strict UTF-8 holding a JSON object; none otherwise.
std::optional<QJsonObject> callbackPayloadOf(const QByteArray& body);

// The one-shot HTTP/1.1 server on 127.0.0.1 that a sign-in page in the browser posts
// its result to (POST /callback with a JSON object). Our own, on QTcpServer: Qt
// HttpServer 6.4 reads a whole request body before any handler sees the head (so an
// oversized or chunked body cannot be refused unread) and has no way to drop the
// connections still open when the sign-in ends.
//
// Each connection carries one request and is closed after its answer. Every answer
// names the allowed origin in Access-Control-Allow-Origin; OPTIONS on any path is a
// CORS preflight (204); POST /callback is answered 413 from its head alone when it
// declares no length (chunked included) or more than kMaxBodyBytes, else its body is
// read, decoded as strict UTF-8 and parsed as a JSON object, and `check` decides:
// true answers 200 {"ok":true} and, once that answer is out and its connection
// closed, hands the payload to `accepted` (from the event loop, for every accepted
// post: the caller keeps the first); false answers 403. Anything else is 404.
//
// Any local program can connect: a connection has kRequestLimitMs to deliver its
// request (and, once refused, to finish sending), and when all kMaxConnections are
// taken a new one pushes out the oldest that is still sending its request, so idle
// connections cannot keep the browser's post out.
class LoopbackCallbackServer : public QObject {
  Q_OBJECT

public:
  static constexpr qint64 kMaxBodyBytes = 65536;
  // The request line and headers together.
  static constexpr qint64 kMaxHeadBytes = 16 * 1024;
  // Connections open at once.
  static constexpr int kMaxConnections = 32;
  // From the connection to the whole request (head and body); the browser sends it at once.
  static constexpr qint64 kRequestLimitMs = 5000;
  // After an early answer the rest of a request is read and dropped (so closing does
  // not reset the connection before the client read the answer), up to this much.
  static constexpr qint64 kMaxDiscardBytes = 1024 * 1024;

  using Check = std::function<bool(const QJsonObject& payload)>;
  using Accepted = std::function<void(const QJsonObject& payload)>;

  // `allowedOrigin`: scheme://host[:port] of the page that posts. The timers must
  // outlive the server.
  LoopbackCallbackServer(QString allowedOrigin, Check check, Accepted accepted, TimerSource& timers,
                         QObject* parent = nullptr);
  ~LoopbackCallbackServer() override;

  // Binds 127.0.0.1 on a port the system picks. Throws std::runtime_error when it cannot.
  void listen();
  quint16 port() const;
  bool isListening() const;
  // Stops listening and drops every open connection, except an accepted answer still
  // going out (it finishes and closes by itself). Idempotent.
  void close();

  // Open connections (for tests).
  int connectionCount() const { return static_cast<int>(connections_.size()); }

private:
  enum class Phase { head, body, answering, discarding };
  struct Connection {
    std::uint64_t order = 0;  // accept order: the lowest is the oldest
    std::unique_ptr<Timer> limit;
    Phase phase = Phase::head;
    QByteArray buffer;
    qint64 bodyLength = 0;
    qint64 discarded = 0;
    bool accepting = false;
    QJsonObject payload;
  };

  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  void onBytesWritten(QTcpSocket* socket);
  void onGone(QTcpSocket* socket);
  void readHead(QTcpSocket* socket, Connection& c);
  void readBody(QTcpSocket* socket, Connection& c);
  void answer(QTcpSocket* socket, Connection& c, int status, const QByteArray& body = {}, bool preflight = false);
  void drop(QTcpSocket* socket);
  void startLimit(QTcpSocket* socket, Connection& c);
  // Frees a place for a new connection: the oldest one still sending its request.
  bool dropOldestIdle();

  QString allowedOrigin_;
  Check check_;
  Accepted accepted_;
  std::unique_ptr<QTcpServer> server_;
  TimerSource& timers_;
  std::map<QTcpSocket*, Connection> connections_;
  std::uint64_t nextOrder_ = 0;
  bool closed_ = false;
};

}  // namespace lk
