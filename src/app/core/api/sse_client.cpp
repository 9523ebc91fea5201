/*
 * Holds one streaming GET to the NAS and passes each body piece through a parser to the caller's
 * sink. Every connect call makes its own connection record, shared with the body callback, so
 * parser state never carries over from one request to the next. Stopping goes through that record:
 * its closed flag is set before the request is cancelled, and the code after the await uses the
 * flag and the stored error to choose between a normal return and an exception.
 */
#include "core/api/sse_client.h"

#include "core/api/sse_parser.h"
#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"

namespace lk {

// One request's reading state, shared with the body callback so that neither
// depends on the client object staying alive.
struct SseClient::Connection {
  CancelToken cancel;
  SseParser parser;
  bool closed = false;
  std::exception_ptr error;
};

SseClient::SseClient(QString baseUrl, QString token, TimerSource& timers, OwnedHttpClients* owner)
    : baseUrl_(std::move(baseUrl)), token_(std::move(token)) {
  HttpClientOptions options;
  options.baseUrl = QUrl(baseUrl_);
  options.connectTimeoutMs = kConnectTimeoutMs;
  options.receiveTimeoutMs = 0;
  options.sendTimeoutMs = 0;
  http_ = owner ? owner->create(std::move(options), timers) : HttpClient::create(std::move(options), timers);
}

SseClient::~SseClient() { close(); }

void SseClient::close() {
  if (!current_) return;
  // Moved out first, so current_ is already empty should cancelling resume the reader, while the
  // local keeps the record alive through the cancel.
  std::shared_ptr<Connection> connection = std::move(current_);
  connection->closed = true;
  connection->cancel.cancel(QStringLiteral("event stream closed"));
}

QCoro::Task<void> SseClient::connect(EventSink onEvent) {
  close();
  auto connection = std::make_shared<Connection>();
  current_ = connection;

  HttpRequest request = HttpRequest::get(QString::fromLatin1("/api/v1/events"));
  setBearerToken(request, http_->baseUrl(), token_);
  request.headers.set("Accept", "text/event-stream");
  request.headers.set("Cache-Control", "no-cache");
  request.responseType = ResponseType::stream;
  request.receiveTimeoutMs = 0;
  // Any other success or redirect status, such as 204 or 307, is refused too and surfaces as
  // SseHttpException.
  request.validateStatus = [](int status) { return status == 200; };
  request.cancelToken = connection->cancel;
  request.onData = [connection, onEvent](const QByteArray& piece) {
    if (connection->closed) return;
    try {
      connection->parser.feed(
          piece, [&connection, &onEvent](const QJsonObject& event) { return !connection->closed && onEvent(event); });
    } catch (...) {
      connection->error = std::current_exception();
      connection->closed = true;
      connection->cancel.cancel(QStringLiteral("event stream unreadable"));
    }
  };

  // The request keeps the HTTP client alive; nothing of this object is touched
  // after the suspension (close() may have dropped it).
  std::shared_ptr<HttpClient> http = http_;
  try {
    co_await http->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    // Checked before the cancelled case: the callback's own cancel also sets closed, so malformed
    // text would otherwise pass for a normal end.
    if (connection->error) std::rethrow_exception(connection->error);
    if (failure.kind() == HttpFailureKind::badResponse && failure.status()) throw SseHttpException(*failure.status());
    if (failure.kind() == HttpFailureKind::cancelled && connection->closed) co_return;
    throw;
  }
  if (connection->error) std::rethrow_exception(connection->error);
  if (connection->closed) co_return;
  // Throws when the body stops inside a UTF-8 sequence, for example after a lone 0xC3.
  connection->parser.finish();
}

}  // namespace lk
