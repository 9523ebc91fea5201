/*
 * Sends one HTTP/1.1 request over a plain or TLS socket and gathers its answer in memory. start()
 * takes an idle connection to the same origin or opens one; then writeRequest() sends head and
 * body, onBytesWritten() tracks the sending, and onReadyRead() feeds arriving bytes to a Beast
 * parser until answered() can build the response. Failures, timeouts and cancellation go through
 * abortWith(), which drops the socket first. Both outcomes end in complete(), which sets done_,
 * the flag that makes later signals harmless. A connection left in a reusable state goes back to
 * DirectConnections for the next request.
 */
#include "core/http/direct_exchange.h"

#include <QNetworkReply>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/http/http_client.h"
#include "core/http/recoverable_error.h"

namespace lk {

namespace http = boost::beast::http;

namespace {

// Longest answer head we read; far above what a NAS sends.
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;

// Accepts method and header names: non-empty, bytes 0x21 to 0x7e, no separators. The unsigned cast
// matters because a byte from 0x80 up is negative where char is signed.
bool isToken(const QByteArray& name) {
  if (name.isEmpty()) return false;
  return std::all_of(name.cbegin(), name.cend(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '<' && c != '>' &&
           c != '@' && c != '[' && c != ']' && c != '\\' && c != '"' && c != '/' && c != '?' && c != '=' && c != '{' &&
           c != '}';
  });
}

// CR or LF in a value would end its line early and start a new header field. An empty value
// passes, as do bytes above 0x7f.
bool isFieldValue(const QByteArray& value) {
  return std::none_of(value.cbegin(), value.cend(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\r' || u == '\n' || u == 0;
  });
}

// Fields the sender itself writes from the request's shape.
bool ownField(const QByteArray& name) {
  // Header names are case-insensitive, so the comparison is done in lower case.
  const QByteArray lower = name.toLower();
  return lower == "host" || lower == "content-length" || lower == "transfer-encoding" || lower == "connection" ||
         lower == "expect";
}

// Any scheme but https counts as port 80. start() connects with the same default that
// directRequestHead() leaves out of Host, so the two must agree.
int defaultPort(const QUrl& url) {
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// Translates the socket's code into the QNetworkReply code that an HttpFailure carries; a code
// without a counterpart becomes UnknownNetworkError.
QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
      return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
      return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
      return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
      return QNetworkReply::SslHandshakeFailedError;
    default:
      return QNetworkReply::UnknownNetworkError;
  }
}

}  // namespace

// Builds the request line and header fields up to the blank line, or none when some part would
// break the framing. bodyBytes must be the exact size of the body written after it, since the
// server finds the end of the request by that number.
std::optional<QByteArray> directRequestHead(const HttpRequest& request, qint64 bodyBytes) {
  const QUrl url = request.url();
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  // QUrl gives an IPv6 host without its brackets; without them the address's colons would run into
  // the port's.
  if (host.contains(':')) host = '[' + host + ']';
  // Over https, port 443 leaves the bare host name, while 8443 appends ":8443".
  if (url.port() != -1 && url.port() != defaultPort(url)) host += ':' + QByteArray::number(url.port());
  // A space in the target would end it early, because spaces separate the parts of the request
  // line.
  if (!isToken(request.method) || !isFieldValue(target) || target.contains(' ') || !isFieldValue(host))
    return std::nullopt;

  QByteArray head;
  head.reserve(512);
  head += request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : request.headers.fields()) {
    if (!isToken(name) || !isFieldValue(value)) return std::nullopt;
    // A caller's own Content-Length could contradict bodyBytes and a second Host would be
    // ambiguous, so these are left out. The check above comes first: a malformed field refuses the
    // request even if it would be skipped here.
    if (ownField(name)) continue;
    head += name + ": " + value + "\r\n";
  }
  const QByteArray& type = request.body.contentType;
  // A Content-Type among the caller's headers wins over the one of the body.
  if (!type.isEmpty() && !request.headers.contains("Content-Type")) {
    if (!isFieldValue(type)) return std::nullopt;
    head += "Content-Type: " + type + "\r\n";
  }
  head += "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
  return head;
}

// ---- idle connections ----

std::unique_ptr<QTcpSocket> DirectConnections::take(const QString& origin) {
  const qint64 now = timers_.monotonicMs();
  std::unique_ptr<QTcpSocket> found;
  for (auto it = idle_.begin(); it != idle_.end();) {
    QTcpSocket& socket = *it->socket;
    // Unread bytes on an idle connection belong to no request and would be taken for the start of
    // the next answer.
    const bool usable = socket.state() == QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0 &&
                        now - it->since <= kMaxIdleMs;
    // The sweep covers connections of all origins and goes on after a match, so stale ones are
    // closed here without a timer of their own.
    if (!usable) {
      it = idle_.erase(it);
      continue;
    }
    if (!found && it->origin == origin) {
      found = std::move(it->socket);
      it = idle_.erase(it);
      continue;
    }
    ++it;
  }
  return found;
}

void DirectConnections::keep(const QString& origin, std::unique_ptr<QTcpSocket> socket) {
  // New entries go to the back, so the front one has been idle longest; erasing it destroys its
  // socket.
  if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
  idle_.push_back(Idle{origin, std::move(socket), timers_.monotonicMs()});
}

// ---- the exchange ----

struct DirectExchange::Parser {
  // A Beast parser reads a single message, so reset() builds a new one for each, including the one
  // after an interim answer.
  std::optional<http::response_parser<http::string_body>> beast;

  void reset(qint64 maxBody) {
    beast.emplace();
    // Without eager parsing, put() would stop after the header instead of going on into the body.
    beast->eager(true);
    beast->header_limit(kMaxHeadBytes);
    beast->body_limit(static_cast<std::uint64_t>(maxBody));
  }
};

// The body must be one whose full size is known before sending, and the answer one that can be
// held in memory. HEAD is left out because its answer may announce a length with no body
// following, and the parser would wait for it.
bool DirectExchange::suits(const HttpRequest& request) {
  if (!request.extra.value(QLatin1String(kDirectBodyOption)).toBool()) return false;
  const auto kind = request.body.kind;
  return (kind == HttpBody::Kind::bytes || kind == HttpBody::Kind::json) &&
         request.responseType != ResponseType::stream && request.method != "HEAD";
}

DirectExchange::DirectExchange(DirectConnections& connections, const HttpClient& client, const QSslConfiguration& ssl,
                               HttpRequest request)
    : connections_(connections),
      client_(client),
      ssl_(ssl),
      request_(std::move(request)),
      parser_(std::make_unique<Parser>()),
      connectTimer_(client.timers()),
      sendTimer_(client.timers()),
      receiveTimer_(client.timers()),
      totalTimer_(client.timers()) {}

DirectExchange::~DirectExchange() {
  // The listener captures this, and copies of the token can outlive the exchange. complete() has
  // already zeroed the id if the exchange ended normally.
  if (cancelListener_ != 0) request_.cancelToken.removeListener(cancelListener_);
  dropSocket();
}

void DirectExchange::arm(Timer& timer, HttpFailureKind kind, qint64 ms) {
  // Zero or a negative limit means no limit.
  if (ms <= 0) return;
  timer.startSingleShot(ms, [this, kind, ms] { abortWith(HttpFailure::timeout(kind, request_, ms)); });
}

void DirectExchange::start() {
  // Nothing is open yet, so fail() is enough and there is no socket to drop.
  if (std::optional<HttpFailure> refused = refusalBeforeStart(request_)) {
    fail(std::move(*refused));
    return;
  }
  const QUrl url = request_.url();
  const QString scheme = url.scheme().toLower();
  origin_ = originOf(url);
  parser_->reset(maxBody());

  cancelListener_ = request_.cancelToken.addListener([this](const QString& reason) {
    // The listener is called only once; clearing the id first keeps complete() from removing it
    // again.
    cancelListener_ = 0;
    abortWith(HttpFailure::cancelled(request_, reason));
  });
  // Armed before the phase limits, so that it wins a tie with one of the same length.
  arm(totalTimer_, HttpFailureKind::sendTimeout, limit(request_.totalTimeoutMs));

  socket_ = connections_.take(origin_);
  if (socket_) {
    // Sending starts at once on a reused connection.
    wire();
    writeRequest();
    return;
  }
  const quint16 port = static_cast<quint16>(url.port(defaultPort(url)));
  if (scheme == QLatin1String("https")) {
    auto secure = std::make_unique<QSslSocket>();
    secure->setSslConfiguration(ssl_);
    QSslSocket* tls = secure.get();
    socket_ = std::move(secure);
    // Signals are connected before the connection attempt so that an early error is not missed.
    wire();
    arm(connectTimer_, HttpFailureKind::connectTimeout, limit(request_.connectTimeoutMs));
    tls->connectToHostEncrypted(url.host(), port);
  } else {
    socket_ = std::make_unique<QTcpSocket>();
    wire();
    arm(connectTimer_, HttpFailureKind::connectTimeout, limit(request_.connectTimeoutMs));
    socket_->connectToHost(url.host(), port);
  }
}

void DirectExchange::wire() {
  QTcpSocket* socket = socket_.get();
  connect(socket, &QTcpSocket::bytesWritten, this, &DirectExchange::onBytesWritten);
  connect(socket, &QTcpSocket::readyRead, this, &DirectExchange::onReadyRead);
  connect(socket, &QTcpSocket::disconnected, this, &DirectExchange::onDisconnected);
  connect(socket, &QTcpSocket::errorOccurred, this, &DirectExchange::onSocketError);
  auto* tls = qobject_cast<QSslSocket*>(socket);
  if (!tls) {
    connect(socket, &QTcpSocket::connected, this, &DirectExchange::onConnected);
    return;
  }
  // For TLS the request waits for the end of the handshake, not just the TCP connection, so the
  // connect limit covers both.
  connect(tls, &QSslSocket::encrypted, this, &DirectExchange::onConnected);
  connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
    QStringList texts;
    for (const auto& e : errors) texts << e.errorString();
    // The errors are only noted, not ignored, so the handshake still fails; onSocketError() then
    // reports this text as badCertificate.
    sslErrors_ = texts.join(QLatin1String("; "));
  });
}

void DirectExchange::onConnected() {
  if (done_) return;
  connectTimer_.stop();
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, QVariant(1));
  writeRequest();
}

void DirectExchange::writeRequest() {
  const QByteArray body = request_.body.encoded();
  const std::optional<QByteArray> head = directRequestHead(request_, body.size());
  if (!head) {
    // The socket is already open here, so the failure has to go through abortWith() to drop it.
    abortWith(HttpFailure(HttpFailureKind::unknown, request_,
                          QStringLiteral("A header of the request cannot go on the wire as it is")));
    return;
  }
  headBytes_ = head->size();
  bodyBytes_ = body.size();
  arm(sendTimer_, HttpFailureKind::sendTimeout, limit(request_.sendTimeoutMs));
  // Both go into the socket's buffer as they are (a large array is shared, not copied)
  // and out as fast as the kernel takes them.
  socket_->write(*head);
  if (!body.isEmpty()) socket_->write(body);
}

void DirectExchange::onBytesWritten(qint64 count) {
  if (done_ || sent_) return;
  written_ += count;
  // The socket counts head and body together. With a head of 200 bytes and a body of 1000, 150
  // written gives 0 body bytes, 700 gives 500, and 1200 gives 1000 and ends the sending.
  const qint64 bodySent = std::clamp<qint64>(written_ - headBytes_, 0, bodyBytes_);
  if (written_ >= headBytes_ + bodyBytes_) {
    sent_ = true;
    sendTimer_.stop();
    arm(receiveTimer_, HttpFailureKind::receiveTimeout, limit(request_.receiveTimeoutMs));
  } else if (sendTimer_.isActive()) {
    // Progress arms the limit afresh, so it bounds a stall, not the whole upload; totalTimer_ is
    // what bounds the whole exchange.
    arm(sendTimer_, HttpFailureKind::sendTimeout, limit(request_.sendTimeoutMs));
  }
  // Writes that cover only the head are not reported, so a request with an empty body reports no
  // progress at all.
  if (request_.onSendProgress && bodySent > 0) {
    try {
      request_.onSendProgress(bodySent, bodyBytes_);
    } catch (...) {
      // An exception must not pass through Qt's signal delivery; it is kept as the cause of the
      // failure.
      HttpFailure failure(HttpFailureKind::unknown, request_, QStringLiteral("The request's listener failed"));
      failure.setCause(std::current_exception());
      abortWith(std::move(failure));
    }
  }
}

void DirectExchange::onReadyRead() {
  if (done_) return;
  pending_.append(socket_->readAll());
  // The timer runs only once the request is fully sent, so an early answer does not start it. Each
  // arrival then renews it: it measures silence, not the length of the download.
  if (receiveTimer_.isActive()) arm(receiveTimer_, HttpFailureKind::receiveTimeout, limit(request_.receiveTimeoutMs));
  if (parse()) answered();
}

// Returns true once a final answer is complete. False means either that more bytes are needed or
// that the exchange has just been aborted, which callers tell apart by done_.
bool DirectExchange::parse() {
  auto& beast = *parser_->beast;
  while (!pending_.isEmpty() && !done_) {
    boost::beast::error_code error;
    const std::size_t used = beast.put(boost::asio::buffer(pending_.constData(), pending_.size()), error);
    // What the parser did not consume, such as part of a header line, stays and is joined with the
    // next read.
    pending_.remove(0, static_cast<qsizetype>(used));
    if (error == http::error::need_more) return false;
    if (error == http::error::body_limit) {
      abortWith(HttpFailure::tooLarge(request_, maxBody()));
      return false;
    }
    if (error) {
      abortWith(HttpFailure(HttpFailureKind::unknown, request_,
                            QLatin1String("The answer is not valid HTTP: ") + QString::fromStdString(error.message())));
      return false;
    }
    if (beast.is_done()) {
      const int status = static_cast<int>(beast.get().result_int());
      // An interim answer ("100 Continue"): the real one follows.
      if (status >= 100 && status < 200) {
        // Bytes after the interim answer are still in pending_, so a final answer that came in the
        // same read is parsed on the next turn.
        parser_->reset(maxBody());
        continue;
      }
      return true;
    }
    // No progress without an error would otherwise loop forever on the same bytes.
    if (used == 0) return false;
  }
  return !done_ && beast.is_done();
}

void DirectExchange::onDisconnected() {
  if (done_) return;
  // The last bytes may still be in the socket's buffer when the close is reported.
  pending_.append(socket_->readAll());
  if (parse()) {
    answered();
    return;
  }
  if (done_) return;
  auto& beast = *parser_->beast;
  // An answer without a length ends with its connection.
  if (beast.is_header_done()) {
    boost::beast::error_code error;
    // Succeeds only if the end of the connection may end the body; a body short of its
    // Content-Length gives an error and falls through to the failure below.
    beast.put_eof(error);
    if (!error && beast.is_done()) {
      answered();
      return;
    }
  }
  HttpFailure failure(HttpFailureKind::connectionError, request_,
                      beast.got_some() ? QStringLiteral("The connection closed before the whole answer arrived")
                                       : QStringLiteral("The connection closed before an answer arrived"));
  failure.setNetworkError(QNetworkReply::RemoteHostClosedError);
  abortWith(std::move(failure));
}

void DirectExchange::onSocketError(QAbstractSocket::SocketError error) {
  if (done_) return;
  // The answer may be whole even though the server closed right after it.
  if (error == QAbstractSocket::RemoteHostClosedError) {
    // The disconnected signal may still follow; done_ then makes the second call return at once.
    onDisconnected();
    return;
  }
  HttpFailureKind kind = HttpFailureKind::connectionError;
  QString message = socket_->errorString();
  if (!sslErrors_.isEmpty()) {
    kind = HttpFailureKind::badCertificate;
    message = sslErrors_;
  }
  HttpFailure failure(kind, request_, message);
  failure.setNetworkError(replyError(error));
  abortWith(std::move(failure));
}

void DirectExchange::answered() {
  const auto& message = parser_->beast->get();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  response.reasonPhrase = QByteArray(message.reason().data(), static_cast<qsizetype>(message.reason().size()));
  for (const auto& field : message)
    response.headers.add(QByteArray(field.name_string().data(), static_cast<qsizetype>(field.name_string().size())),
                         QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size())));
  response.body = QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size()));
  response.realUrl = request_.url();
  response.request = request_;
  // The connection serves the next body if both sides want it and it is clean.
  const bool reusable = parser_->beast->keep_alive() && sent_ && pending_.isEmpty() && socket_ &&
                        socket_->state() == QAbstractSocket::ConnectedState && !client_.isClosed();
  // An answer can come before the request is fully sent; the rest of that body would then be read
  // as the start of the next request, hence sent_. Bytes left in pending_ likewise belong to no
  // known answer.
  if (reusable) {
    // Otherwise the traffic of the connection's next user would also signal this exchange.
    socket_->disconnect(this);
    connections_.keep(origin_, std::move(socket_));
  }
  // The connection is handed back before the answer is judged, so an answer turned into a failure
  // does not cost the connection.
  auto outcome = judgeAnswer(client_, request_, std::move(response));
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    fail(std::move(*failure));
    return;
  }
  response_ = std::move(std::get<HttpResponse>(outcome));
  complete();
}

void DirectExchange::cancel(const QString& reason) { abortWith(HttpFailure::cancelled(request_, reason)); }

void DirectExchange::abortWith(HttpFailure failure) {
  if (done_) return;
  dropSocket();
  fail(std::move(failure));
}

void DirectExchange::dropSocket() {
  if (!socket_) return;
  // Must come before abort(), which can emit disconnected at once: done_ is not yet set when
  // abortWith() calls this, so onDisconnected() would record a failure of its own.
  socket_->disconnect(this);
  socket_->abort();
  // Never deleted inside one of its own signals.
  socket_.release()->deleteLater();
}

void DirectExchange::fail(HttpFailure failure) {
  failure_ = std::move(failure);
  complete();
}

void DirectExchange::complete() {
  done_ = true;
  connectTimer_.stop();
  sendTimer_.stop();
  receiveTimer_.stop();
  totalTimer_.stop();
  if (cancelListener_ != 0) {
    request_.cancelToken.removeListener(cancelListener_);
    cancelListener_ = 0;
  }
  // Set last, when the response or failure is stored and no timer or listener can fire any more.
  ended_->set();
}

}  // namespace lk
