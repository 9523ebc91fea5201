/*
 * Runs a small HTTP server on the loopback address that waits for a POST to /callback and passes
 * its JSON object on once the check has approved it and the 200 has been written. Socket signals
 * drive the work, and each connection has an entry in connections_ whose phase goes from head to
 * body, answering and discarding, with refusals skipping the body. An entry can vanish through a
 * timer, a disconnect, an eviction or close(), so handlers look it up by socket. listen() has to
 * succeed before port() is of use.
 */
#include "features/auth/signin/loopback_callback_server.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <optional>
#include <stdexcept>

#include "core/utils/json/json_read.h"

namespace lk {
namespace {

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

}  // namespace

// Splits on line feeds and trims each line, which also removes the carriage returns. "POST
// /callback?x=1 HTTP/1.1" gives the method POST and the path /callback. None means a malformed
// head; a bad length is only flagged, so that readHead() can first answer by method and path.
std::optional<CallbackRequestHead> parseCallbackHead(QByteArrayView text) {
  const QList<QByteArray> lines = text.toByteArray().split('\n');
  if (lines.isEmpty()) return std::nullopt;
  CallbackRequestHead head;
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  // Two spaces in a row produce an empty extra part, so such a request line is refused as well.
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) return std::nullopt;
  head.method = requestLine[0];
  const QByteArray& target = requestLine[1];
  const qsizetype query = target.indexOf('?');
  head.path = query < 0 ? target : target.left(query);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    // Covers both a line without a colon (-1) and one with an empty name (0).
    if (colon <= 0) return std::nullopt;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      // Eighteen digits always fit in a qint64, so the conversion cannot overflow. A repeated
      // header with an equal number is accepted.
      bool digits = !value.isEmpty() && value.size() <= 18;
      for (char ch : value) digits = digits && ch >= '0' && ch <= '9';
      const qint64 length = digits ? value.toLongLong() : -1;
      // A second, different length makes the request ambiguous.
      if (!digits || (head.contentLength && *head.contentLength != length))
        head.lengthInvalid = true;
      else
        head.contentLength = length;
    } else if (name == "transfer-encoding") {
      head.hasTransferEncoding = true;
    }
  }
  return head;
}

// Bytes that are not UTF-8 are turned away before parsing. An array or a bare value is valid JSON
// but still gives none, because the check works on an object.
std::optional<QJsonObject> callbackPayloadOf(const QByteArray& body) {
  if (!QByteArrayView(body).isValidUtf8()) return std::nullopt;
  try {
    const QJsonValue value = json_read::parse(body);
    if (value.isObject()) return value.toObject();
  } catch (const JsonFormatError&) {
    // not JSON: no payload
  }
  return std::nullopt;
}

LoopbackCallbackServer::LoopbackCallbackServer(QString allowedOrigin, Check check, Accepted accepted,
                                               TimerSource& timers, QObject* parent)
    : QObject(parent),
      allowedOrigin_(std::move(allowedOrigin)),
      check_(std::move(check)),
      accepted_(std::move(accepted)),
      server_(std::make_unique<QTcpServer>()),
      timers_(timers) {
  // Bounds only the sockets waiting inside QTcpServer; onNewConnection() applies the same bound to
  // those already taken over.
  server_->setMaxPendingConnections(kMaxConnections);
  connect(server_.get(), &QTcpServer::newConnection, this, &LoopbackCallbackServer::onNewConnection);
}

LoopbackCallbackServer::~LoopbackCallbackServer() {
  close();
  // What close() left to finish goes with us.
  for (auto& [socket, c] : connections_) {
    // Disconnected first, since abort() can emit disconnected, and onGone() would then erase from
    // the map during this loop.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  connections_.clear();
}

void LoopbackCallbackServer::listen() {
  // Port 0 lets the system pick a free port, which port() reports afterwards.
  if (!server_->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("the sign-in callback server cannot listen: " + server_->errorString().toStdString());
}

quint16 LoopbackCallbackServer::port() const { return server_->serverPort(); }

bool LoopbackCallbackServer::isListening() const { return server_->isListening(); }

void LoopbackCallbackServer::close() {
  // Set before anything else, so that onNewConnection() turns away a socket that still arrives.
  closed_ = true;
  // QTcpServer::close() stops listening but leaves accepted sockets open.
  server_->close();
  while (QTcpSocket* pending = server_->nextPendingConnection()) pending->abort(), pending->deleteLater();
  for (auto it = connections_.begin(); it != connections_.end();) {
    QTcpSocket* socket = it->first;
    // An accepted request whose 200 is still being written keeps its entry and signals, so
    // onBytesWritten() can deliver the payload even after close().
    if (it->second.phase == Phase::answering && it->second.accepting) {
      ++it;
      continue;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    it = connections_.erase(it);
  }
}

void LoopbackCallbackServer::onNewConnection() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    const bool full = static_cast<int>(connections_.size()) >= kMaxConnections;
    // When full, the oldest idle connection makes room; if all are being answered, the newcomer is
    // refused. A closed server evicts nobody.
    if (closed_ || (full && !dropOldestIdle())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    Connection& c = connections_.emplace(socket, Connection{}).first->second;
    c.order = ++nextOrder_;
    startLimit(socket, c);
    // The handlers capture the socket and not the entry, which may be erased before a signal
    // comes.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { onBytesWritten(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onGone(socket); });
    // Bytes may have arrived before readyRead was connected, and no signal would announce them
    // again.
    if (socket->bytesAvailable() > 0) onReadyRead(socket);
  }
}

void LoopbackCallbackServer::onReadyRead(QTcpSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  switch (c.phase) {
    case Phase::head:
      readHead(socket, c);
      break;
    case Phase::body:
      readBody(socket, c);
      break;
    case Phase::answering:
      break;  // the rest of a request we already answered; read once the answer is out
    case Phase::discarding: {
      // skip() returns -1 on an error, which must not lower the count.
      const qint64 dropped = socket->skip(socket->bytesAvailable());
      c.discarded += dropped < 0 ? 0 : dropped;
      if (c.discarded > kMaxDiscardBytes) drop(socket);
      break;
    }
  }
}

void LoopbackCallbackServer::readHead(QTcpSocket* socket, Connection& c) {
  // Never more than one byte past the bound in memory.
  c.buffer += socket->read(kMaxHeadBytes + 1 - c.buffer.size());
  const qsizetype end = c.buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    // Without a blank line, a head of exactly kMaxHeadBytes still waits for more; one byte beyond
    // gives 431.
    if (c.buffer.size() > kMaxHeadBytes) answer(socket, c, 431);
    return;
  }
  const std::optional<CallbackRequestHead> head = parseCallbackHead(QByteArrayView(c.buffer).first(end));
  // The read may have taken the start of the body along with the head, so it is saved before the
  // buffer is cleared.
  QByteArray rest = c.buffer.mid(end + 4);
  c.buffer.clear();
  if (!head) return answer(socket, c, 400);
  // A browser's preflight comes before the POST and is answered whatever its path.
  if (head->method == "OPTIONS") return answer(socket, c, 204, {}, true);
  if (head->method != "POST" || head->path != "/callback") return answer(socket, c, 404);
  if (head->lengthInvalid) return answer(socket, c, 400);
  // Refused from the head alone: the body is never read.
  if (head->hasTransferEncoding || !head->contentLength || *head->contentLength > kMaxBodyBytes)
    return answer(socket, c, 413);
  c.phase = Phase::body;
  c.bodyLength = *head->contentLength;
  c.buffer = rest.left(c.bodyLength);
  // Called directly because the whole body may already be here, in which case no further readyRead
  // would come. Bytes past the announced length are left out.
  readBody(socket, c);
}

void LoopbackCallbackServer::readBody(QTcpSocket* socket, Connection& c) {
  // Asks only for what is missing: with a length of 10 and 4 bytes buffered it reads at most 6,
  // and the next readyRead continues from there.
  if (c.buffer.size() < c.bodyLength) c.buffer += socket->read(c.bodyLength - c.buffer.size());
  if (c.buffer.size() < c.bodyLength) return;
  std::optional<QJsonObject> payload = callbackPayloadOf(c.buffer);
  c.buffer.clear();
  // check_ sees only bodies that parsed to an object; a bad body and a rejected one both get 403.
  if (payload && check_(*payload)) {
    c.accepting = true;
    c.limit.reset();  // the accepted answer is never cut
    c.payload = std::move(*payload);
    return answer(socket, c, 200, QByteArrayLiteral("{\"ok\":true}"));
  }
  answer(socket, c, 403);
}

void LoopbackCallbackServer::answer(QTcpSocket* socket, Connection& c, int status, const QByteArray& body,
                                    bool preflight) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
  out += "Access-Control-Allow-Origin: " + allowedOrigin_.toUtf8() + "\r\n";
  if (preflight) out += "Access-Control-Allow-Methods: POST\r\nAccess-Control-Allow-Headers: content-type\r\n";
  if (!body.isEmpty()) out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  // The phase changes before the write, so that onBytesWritten() recognises the answer.
  c.phase = Phase::answering;
  socket->write(out);
}

void LoopbackCallbackServer::onBytesWritten(QTcpSocket* socket) {
  auto it = connections_.find(socket);
  // Large answers may go out in pieces; only the signal that leaves nothing to write moves the
  // connection on.
  if (it == connections_.end() || it->second.phase != Phase::answering || socket->bytesToWrite() > 0) return;
  Connection& c = it->second;
  if (c.accepting) {
    // The answer is out: close it, then hand the payload on.
    QJsonObject payload = std::move(c.payload);
    // Signals go first so that the coming disconnect does not reach onGone(). The payload has
    // already been moved out, because erasing the entry destroys c.
    socket->disconnect(this);
    socket->disconnectFromHost();
    socket->deleteLater();
    connections_.erase(it);
    // Queued so that accepted_ runs after this handler has returned; if the server is destroyed
    // before then, Qt discards the call.
    QMetaObject::invokeMethod(
        this, [this, payload = std::move(payload)] { accepted_(payload); }, Qt::QueuedConnection);
    return;
  }
  // Refusals may leave a body unread: end our side and drop what still comes until the
  // client closes, so that the close does not reset the answer away.
  c.phase = Phase::discarding;
  // Restarts the time limit, so discarding gets a full period of its own.
  startLimit(socket, c);
  ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
  // Picks up bytes that came while answering, which were left unread. This may drop the
  // connection, so c must not be used afterwards.
  onReadyRead(socket);
}

void LoopbackCallbackServer::onGone(QTcpSocket* socket) {
  // A client that went before our 200 was out completes nothing.
  connections_.erase(socket);
  socket->disconnect(this);
  // Deleted later because this runs inside a signal of the same socket.
  socket->deleteLater();
}

// Ends a connection at once, without waiting for unsent data. The entry is destroyed here, so
// callers must not use their reference to it again.
void LoopbackCallbackServer::drop(QTcpSocket* socket) {
  connections_.erase(socket);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

// Reading does not restart the limit, so head, body and a refusal's answer share one period,
// however slowly the bytes arrive.
void LoopbackCallbackServer::startLimit(QTcpSocket* socket, Connection& c) {
  if (!c.limit) c.limit = std::make_unique<Timer>(timers_);
  // Dropping the connection ends its timer too: nothing of it is touched after.
  c.limit->startSingleShot(kRequestLimitMs, [this, socket] { drop(socket); });
}

// Connections being answered are spared. Order numbers only grow, so the smallest belongs to the
// oldest. The drop waits until the loop is over, as it erases from the map being walked.
bool LoopbackCallbackServer::dropOldestIdle() {
  QTcpSocket* oldest = nullptr;
  std::uint64_t oldestOrder = 0;
  for (const auto& [socket, c] : connections_) {
    const bool idle = c.phase == Phase::head || c.phase == Phase::body || c.phase == Phase::discarding;
    if (idle && (!oldest || c.order < oldestOrder)) {
      oldest = socket;
      oldestOrder = c.order;
    }
  }
  if (!oldest) return false;
  drop(oldest);
  return true;
}

}  // namespace lk
