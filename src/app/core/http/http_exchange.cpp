#include "core/http/http_exchange.h"

#include "core/http/recoverable_error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// Error bodies of stream requests are kept for the error mapping, up to this size.
constexpr qsizetype kMaxErrorBody = 1 << 20;

// Qt reports HTTP error statuses as these codes; the answer itself is complete.
bool isStatusError(QNetworkReply::NetworkError error) {
  const int code = static_cast<int>(error);
  if (error == QNetworkReply::NoError) return true;
  if (code >= 201 && code <= 299) return error != QNetworkReply::ContentReSendError;
  if (error == QNetworkReply::ProtocolInvalidOperationError) return true;
  return code >= 401 && code <= 499;
}

bool isConnectionError(QNetworkReply::NetworkError error) {
  const int code = static_cast<int>(error);
  switch (error) {
    // The connection dropped with the body (partly) sent, and OnceBody kept Qt from
    // sending it again.
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::SslHandshakeFailedError:
      return true;
    default:
      return code >= 101 && code <= 199;  // proxy errors
  }
}

// Whether Qt may send the request again by itself when its connection drops before
// the answer: only bodiless requests whose repeat does no harm.
bool qtMayResend(const QByteArray& method, bool hasBody) {
  return !hasBody && (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "DELETE");
}

// What Qt reads a request body from. Qt sends a request again by itself, 1–4 ms after
// its connection dropped, whenever it can rewind the body: a piece the NAS already
// stored would go twice, a sign-in or a file operation run twice, all behind the
// caller's back (no back-off, no realignment, tries not counted). This device cannot
// be rewound, so Qt fails the request (RemoteHostClosedError or ContentReSendError)
// and the caller decides.
class OnceBody final : public QIODevice {
public:
  explicit OnceBody(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
  explicit OnceBody(std::shared_ptr<QIODevice> source) : source_(std::move(source)) {
    connect(source_.get(), &QIODevice::readyRead, this, &QIODevice::readyRead);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }

  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  qint64 bytesAvailable() const override {
    return (source_ ? source_->bytesAvailable() : bytes_.size() - at_) + QIODevice::bytesAvailable();
  }

protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (source_) {
      const qint64 read = source_->read(data, maxSize);
      // A random-access source at its end has no more to come.
      if (read == 0 && !source_->isSequential() && source_->atEnd()) return -1;
      return read;
    }
    const qint64 count = std::min<qint64>(maxSize, bytes_.size() - at_);
    if (count <= 0) return -1;
    std::memcpy(data, bytes_.constData() + at_, static_cast<size_t>(count));
    at_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  QByteArray bytes_;
  qint64 at_ = 0;
  std::shared_ptr<QIODevice> source_;
};

}  // namespace

HttpExchange::HttpExchange(QNetworkAccessManager& nam, const HttpClient& client, const QSslConfiguration& ssl,
                           HttpRequest request)
    : client_(client),
      request_(std::move(request)),
      ssl_(ssl),
      nam_(nam),
      connectTimer_(client.timers()),
      sendTimer_(client.timers()),
      receiveTimer_(client.timers()),
      totalTimer_(client.timers()) {}

HttpExchange::~HttpExchange() {
  if (request_.streamFlow) request_.streamFlow->setResume({});
  if (cancelListener_ != 0) request_.cancelToken.removeListener(cancelListener_);
  if (reply_) {
    reply_->disconnect(this);
    if (reply_->isRunning()) reply_->abort();
    reply_->deleteLater();
  }
}

std::optional<HttpFailure> refusalBeforeStart(const HttpRequest& request) {
  if (request.cancelToken.isCancelled()) return HttpFailure::cancelled(request, request.cancelToken.reason());
  const QUrl url = request.url();
  if (!url.isValid() || originOf(url).isEmpty())
    return HttpFailure(HttpFailureKind::unknown, request,
                       QLatin1String("Not a usable http(s) URL: ") + url.toDisplayString());
  return std::nullopt;
}

void HttpExchange::start() {
  if (std::optional<HttpFailure> refused = refusalBeforeStart(request_)) {
    fail(std::move(*refused));
    return;
  }
  const QUrl url = request_.url();
  const QString scheme = url.scheme().toLower();
  if (request_.responseType == ResponseType::stream && !request_.onData)
    throw std::logic_error("a stream request needs an onData listener");
  currentUrl_ = url;

  QNetworkRequest req(url);
  for (const auto& [name, value] : request_.headers.fields()) req.setRawHeader(name, value);
  const HttpBody& body = request_.body;
  if (!body.contentType.isEmpty() && !request_.headers.contains("Content-Type"))
    req.setRawHeader("Content-Type", body.contentType);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  req.setMaximumRedirectsAllowed(client_.options().maxRedirects);
  // Our timers assume one request per HTTP/1.1 connection.
  req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setTransferTimeout(0);
  if (scheme == QLatin1String("https")) req.setSslConfiguration(ssl_);

  const QByteArray& method = request_.method;
  if (!qtMayResend(method, hasBody())) {
    std::unique_ptr<OnceBody> once;
    if (body.kind == HttpBody::Kind::stream) {
      if (!body.stream || !body.stream->isReadable()) throw std::logic_error("a stream body needs a readable device");
      if (!body.stream->isSequential()) body.stream->seek(0);
      req.setHeader(QNetworkRequest::ContentLengthHeader, body.streamSize);
      once = std::make_unique<OnceBody>(body.stream);
    } else {
      QByteArray bytes = body.encoded();
      req.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
      once = std::make_unique<OnceBody>(std::move(bytes));
    }
    // Unbuffered, or Qt would copy the body into a buffer it can rewind.
    req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    reply_ = nam_.sendCustomRequest(req, method, once.get());
    // Read until the reply ends: it goes with the reply.
    once.release()->setParent(reply_);
  } else if (method == "GET") {
    reply_ = nam_.get(req);
  } else if (method == "HEAD") {
    reply_ = nam_.head(req);
  } else if (method == "DELETE") {
    reply_ = nam_.deleteResource(req);
  } else {
    reply_ = nam_.sendCustomRequest(req, method);
  }

  QNetworkReply* reply = reply_;
  // Qt reads ahead on its own thread; a read buffer one byte over the bound makes it
  // wait for us, so no more than that is ever held.
  if (buffered()) reply->setReadBufferSize(std::min(maxBody(), std::numeric_limits<qint64>::max() - 1) + 1);
  if (!buffered() && request_.streamFlow) {
    reply->setReadBufferSize(kStreamReadBufferBytes);
    request_.streamFlow->setResume([this] { pump(); });
  }
  connect(reply, &QNetworkReply::socketStartedConnecting, this, &HttpExchange::onSocketConnecting);
  connect(reply, &QNetworkReply::requestSent, this, &HttpExchange::onRequestSent);
  connect(reply, &QNetworkReply::encrypted, this, &HttpExchange::endConnectPhase);
  connect(reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::onMetaData);
  connect(reply, &QNetworkReply::uploadProgress, this, &HttpExchange::onUploadProgress);
  connect(reply, &QNetworkReply::downloadProgress, this, &HttpExchange::onDownloadProgress);
  connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::onReadyRead);
  connect(reply, &QNetworkReply::redirected, this, &HttpExchange::onRedirected);
  connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
    QStringList texts;
    for (const auto& e : errors) texts << e.errorString();
    sslErrors_ = texts.join(QLatin1String("; "));
  });
  connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);

  cancelListener_ = request_.cancelToken.addListener([this](const QString& reason) {
    cancelListener_ = 0;
    abortWith(HttpFailure::cancelled(request_, reason));
  });

  // Armed before the phase limits, so that it wins a tie with one of the same length.
  if (const qint64 ms = limit(request_.totalTimeoutMs); ms > 0)
    totalTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::sendTimeout, request_, ms)); });

  // Sending starts at once on a reused connection; a new one reports itself first.
  if (hasBody() && limit(request_.sendTimeoutMs) > 0) {
    const qint64 ms = limit(request_.sendTimeoutMs);
    sendTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::sendTimeout, request_, ms)); });
  }
}

void HttpExchange::cancel(const QString& reason) { abortWith(HttpFailure::cancelled(request_, reason)); }

void HttpExchange::onSocketConnecting() {
  connecting_ = true;
  sendTimer_.stop();
  receiveTimer_.stop();
  const qint64 ms = limit(request_.connectTimeoutMs);
  if (ms > 0)
    connectTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::connectTimeout, request_, ms)); });
}

void HttpExchange::endConnectPhase() {
  if (!connecting_) return;
  connecting_ = false;
  connectTimer_.stop();
  const qint64 ms = limit(request_.sendTimeoutMs);
  if (!sent_ && hasBody() && ms > 0)
    sendTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::sendTimeout, request_, ms)); });
}

// A buffered answer that declares a body over its bound fails before the body is read.
void HttpExchange::onMetaData() {
  endConnectPhase();
  if (!buffered() || abortFailure_ || request_.method == "HEAD") return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 300 && status < 400) return;  // a redirect's own body is never read
  bool known = false;
  const qint64 declared = reply_->rawHeader("Content-Length").trimmed().toLongLong(&known);
  if (known && declared > maxBody()) abortWith(HttpFailure::tooLarge(request_, maxBody()));
}

void HttpExchange::onRequestSent() {
  endConnectPhase();
  sent_ = true;
  sendTimer_.stop();
  const qint64 ms = limit(request_.receiveTimeoutMs);
  if (ms > 0)
    receiveTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::receiveTimeout, request_, ms)); });
}

void HttpExchange::onUploadProgress(qint64 sent, qint64 total) {
  if (sent > 0) {
    endConnectPhase();
    const qint64 ms = limit(request_.sendTimeoutMs);
    if (!sent_ && ms > 0 && sendTimer_.isActive())
      sendTimer_.startSingleShot(
          ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::sendTimeout, request_, ms)); });
  }
  if (request_.onSendProgress && (sent > 0 || total > 0)) request_.onSendProgress(sent, total);
}

void HttpExchange::onDownloadProgress(qint64 received, qint64 total) {
  if (receiveTimer_.isActive()) {
    const qint64 ms = limit(request_.receiveTimeoutMs);
    receiveTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::receiveTimeout, request_, ms)); });
  }
  if (request_.onReceiveProgress && received > 0) request_.onReceiveProgress(received, total);
}

// Called from a catch block around the request's own listeners.
HttpFailure HttpExchange::listenerFailure() const {
  HttpFailure failure(HttpFailureKind::unknown, request_, QStringLiteral("The answer's listener failed"));
  failure.setCause(std::current_exception());
  return failure;
}

HttpResponse HttpExchange::headResponse() const {
  HttpResponse head;
  head.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  head.reasonPhrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  for (const auto& [name, value] : reply_->rawHeaderPairs()) head.headers.add(name, value);
  head.realUrl = reply_->url();
  head.request = request_;
  return head;
}

// Stream requests: decides once, at the first body bytes, whether they go to the
// listener (an accepted status) or are kept for the error mapping.
bool HttpExchange::readHead() {
  if (headRead_) return true;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return false;
  headRead_ = true;
  if (!client_.acceptsStatus(request_, status.toInt())) return true;
  streaming_ = true;
  if (request_.onResponseHead) {
    try {
      request_.onResponseHead(headResponse());
    } catch (...) {
      abortWith(listenerFailure());
      return false;
    }
  }
  return true;
}

void HttpExchange::onReadyRead() {
  endConnectPhase();
  if (abortFailure_) return;
  if (buffered()) {
    body_.append(reply_->readAll());
    if (body_.size() > maxBody()) abortWith(HttpFailure::tooLarge(request_, maxBody()));
    return;
  }
  if (!readHead() || abortFailure_) return;
  if (streaming_ && request_.streamFlow) {
    pump();
    return;
  }
  const QByteArray piece = reply_->readAll();
  if (!streaming_) {
    if (errorBody_.size() < kMaxErrorBody) errorBody_.append(piece.left(kMaxErrorBody - errorBody_.size()));
    return;
  }
  if (piece.isEmpty()) return;
  try {
    request_.onData(piece);
  } catch (...) {
    abortWith(listenerFailure());
  }
}

void HttpExchange::pump() {
  while (!done_ && !abortFailure_ && streaming_ && reply_) {
    const qint64 available = reply_->bytesAvailable();
    if (available <= 0) return;
    const qint64 room = request_.streamFlow->room();
    if (room <= 0) {
      // Our own pause is no silence of the server.
      paused_ = true;
      receiveTimer_.stop();
      return;
    }
    if (paused_) {
      paused_ = false;
      if (reply_->isRunning()) armReceiveTimer();
    }
    const QByteArray piece = reply_->read(std::min(room, available));
    try {
      request_.onData(piece);
    } catch (...) {
      abortWith(listenerFailure());
      return;
    }
  }
}

void HttpExchange::armReceiveTimer() {
  const qint64 ms = limit(request_.receiveTimeoutMs);
  if (ms > 0)
    receiveTimer_.startSingleShot(
        ms, [this, ms] { abortWith(HttpFailure::timeout(HttpFailureKind::receiveTimeout, request_, ms)); });
}

void HttpExchange::onRedirected(const QUrl& target) {
  const QUrl next = currentUrl_.resolved(target);
  const QString fromScheme = currentUrl_.scheme().toLower();
  const QString toScheme = next.scheme().toLower();
  bool allowed =
      toScheme == QLatin1String("https") || (toScheme == QLatin1String("http") && fromScheme == QLatin1String("http"));
  // A bearer token never leaves its origin.
  if (request_.headers.contains("Authorization") && !sameOrigin(next, request_.url())) allowed = false;
  if (allowed) {
    currentUrl_ = next;
    body_.clear();
    emit reply_->redirectAllowed();
    return;
  }
  HttpResponse answer = headResponse();
  answer.realUrl = currentUrl_;
  refusedRedirect_ = std::move(answer);
  reply_->abort();
}

void HttpExchange::abortWith(HttpFailure failure) {
  if (done_ || abortFailure_) return;
  abortFailure_ = std::move(failure);
  const bool wasConnecting = connecting_;
  if (reply_ && reply_->isRunning()) {
    reply_->abort();  // finished() follows synchronously
  } else {
    onFinished();
  }
  // Qt keeps a half-made connection for the next request to the same host, which
  // would then wait on it without ever reporting a connect phase.
  if (wasConnecting) nam_.clearConnectionCache();
}

void HttpExchange::onFinished() {
  if (done_) return;
  connectTimer_.stop();
  sendTimer_.stop();
  receiveTimer_.stop();
  totalTimer_.stop();
  if (cancelListener_ != 0) {
    request_.cancelToken.removeListener(cancelListener_);
    cancelListener_ = 0;
  }
  if (abortFailure_) {
    fail(std::move(*abortFailure_));
    return;
  }
  if (refusedRedirect_) {
    finishWith(std::move(*refusedRedirect_));
    return;
  }
  const QNetworkReply::NetworkError error = reply_->error();
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && isStatusError(error)) {
    HttpResponse response = headResponse();
    if (request_.responseType == ResponseType::stream) {
      if (!headRead_) readHead();
      if (abortFailure_) {
        fail(std::move(*abortFailure_));
        return;
      }
      if (!streaming_) {
        const QByteArray rest = reply_->readAll();
        errorBody_.append(rest.left(kMaxErrorBody - errorBody_.size()));
        response.body = errorBody_;
      } else {
        const QByteArray rest = reply_->readAll();
        // Under flow control no piece is larger than the read buffer, the last ones too.
        const qsizetype slice = request_.streamFlow ? kStreamReadBufferBytes : std::max<qsizetype>(1, rest.size());
        for (qsizetype at = 0; at < rest.size(); at += slice) {
          try {
            request_.onData(rest.mid(at, slice));
          } catch (...) {
            fail(listenerFailure());
            return;
          }
        }
      }
    } else {
      body_.append(reply_->readAll());
      if (body_.size() > maxBody()) {
        fail(HttpFailure::tooLarge(request_, maxBody()));
        return;
      }
      response.body = std::move(body_);
    }
    finishWith(std::move(response));
    return;
  }

  QString message = reply_->errorString();
  HttpFailureKind kind = HttpFailureKind::unknown;
  if (!sslErrors_.isEmpty()) {
    kind = HttpFailureKind::badCertificate;
    message = sslErrors_;
  } else if (error == QNetworkReply::OperationCanceledError) {
    kind = HttpFailureKind::cancelled;
  } else if (isConnectionError(error)) {
    kind = HttpFailureKind::connectionError;
  }
  HttpFailure failure(kind, request_, message);
  failure.setNetworkError(error);
  fail(std::move(failure));
}

std::variant<HttpResponse, HttpFailure> judgeAnswer(const HttpClient& client, const HttpRequest& request,
                                                    HttpResponse response) {
  const bool accepted = client.acceptsStatus(request, response.status);
  const bool decode = response.hasJsonContentType() && !response.body.isEmpty() &&
                      (!accepted || request.responseType == ResponseType::json);
  if (decode) {
    try {
      response.json = json_read::parse(response.body);
    } catch (const JsonFormatError& error) {
      // A refused answer stands whatever its body.
      if (accepted)
        return HttpFailure(HttpFailureKind::unknown, request,
                           QLatin1String("The answer is not valid JSON: ") + QString::fromUtf8(error.what()),
                           std::move(response));
    }
  }
  if (accepted) return response;
  const int status = response.status;
  return HttpFailure(HttpFailureKind::badResponse, request,
                     QLatin1String("The server answered with status ") + QString::number(status), std::move(response));
}

void HttpExchange::finishWith(HttpResponse response) {
  auto outcome = judgeAnswer(client_, request_, std::move(response));
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    fail(std::move(*failure));
    return;
  }
  response_ = std::move(std::get<HttpResponse>(outcome));
  complete();
}

void HttpExchange::fail(HttpFailure failure) {
  failure_ = std::move(failure);
  complete();
}

void HttpExchange::complete() {
  done_ = true;
  if (request_.streamFlow) request_.streamFlow->setResume({});
  // Its waiter resumes from the event loop, never from inside a reply's or timer's
  // call stack (the coroutine destroys this exchange).
  ended_->set();
}

HttpResponse RunningExchange::takeResult() {
  if (failure_) {
    // A listener's own fault is no failure of the exchange: it goes on as it was thrown,
    // so catches of recoverable failures up the chain never take it in.
    if (failure_->cause() && !isRecoverable(failure_->cause())) std::rethrow_exception(failure_->cause());
    throw *failure_;
  }
  if (!response_) throw std::logic_error("takeResult before the end of the exchange");
  return std::move(*response_);
}

}  // namespace lk
