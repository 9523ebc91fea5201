#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/http/http_failure.h"
#include "core/http/http_headers.h"
#include "core/http/http_interceptor.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/utils/timer_source.h"

class QNetworkAccessManager;

namespace lk {

class DirectConnections;
class RunningExchange;

// Settings every request of a client starts from. Limits in ms; 0 means no limit.
struct HttpClientOptions {
  QUrl baseUrl;
  // Our own timers on the client's TimerSource (Qt only has an idle time-out): the
  // connect limit runs while a new connection is made (a reused one has none), the
  // receive limit from the request being sent to the first byte and between bytes,
  // the send limit between pieces of a request body.
  qint64 connectTimeoutMs = 15000;
  qint64 receiveTimeoutMs = 15000;
  qint64 sendTimeoutMs = 0;
  // A bound of the whole exchange (see HttpRequest::totalTimeoutMs).
  qint64 totalTimeoutMs = 0;
  // The longest buffered answer a request takes (see HttpRequest::maxBodyBytes).
  qint64 maxBodyBytes = kDefaultMaxBodyBytes;
  // Which statuses are a success; empty: 200 to 299.
  std::function<bool(int status)> validateStatus;
  // Added to every request unless the request sets the same field.
  HttpHeaders headers;
  // Trusted in addition to the system's certificate authorities. TLS errors are
  // never ignored.
  QList<QSslCertificate> caCertificates;
  // Redirects followed per request. A request carrying Authorization follows only
  // redirects to its own origin (sameOrigin); none follows one from https to http.
  int maxRedirects = 5;
};

// Our HTTP client over QNetworkAccessManager: a base URL, default settings and an
// interceptor chain. Create through create(); requests keep the client alive while
// they run. Lives on the thread that created it (the UI thread).
class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
  // The TimerSource must outlive the client.
  static std::shared_ptr<HttpClient> create(HttpClientOptions options, TimerSource& timers);
  ~HttpClient();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }
  const QUrl& baseUrl() const { return options_.baseUrl; }
  TimerSource& timers() const { return timers_; }

  void addInterceptor(std::shared_ptr<HttpInterceptor> interceptor);
  const std::vector<std::shared_ptr<HttpInterceptor>>& interceptors() const { return interceptors_; }

  // Sends the request through the whole chain. Returns the accepted answer or
  // throws HttpFailure.
  QCoro::Task<HttpResponse> fetch(HttpRequest request);

  // Sends without interceptors (the chain's own last step).
  QCoro::Task<HttpResponse> dispatch(HttpRequest request);

  bool acceptsStatus(const HttpRequest& request, int status) const;
  QNetworkAccessManager& networkAccessManager() { return *nam_; }

  // Ends the client for good, for an owner that goes while requests may still run:
  // requests on the wire fail as cancelled and their callers resume at once (while
  // what they use is still there, not at some later turn of the event loop), Qt's
  // network thread of this client stops now, and later requests fail as cancelled
  // at once. Call it once the objects those callers check for are gone.
  void close(const QString& reason = QStringLiteral("client closed"));
  bool isClosed() const { return closed_; }

private:
  HttpClient(HttpClientOptions options, TimerSource& timers);
  void fillDefaults(HttpRequest& request) const;

  HttpClientOptions options_;
  TimerSource& timers_;
  QSslConfiguration ssl_;
  std::unique_ptr<QNetworkAccessManager> nam_;
  std::vector<std::shared_ptr<HttpInterceptor>> interceptors_;
  // Keep-alive connections of requests whose body goes over our own socket.
  std::unique_ptr<DirectConnections> direct_;
  std::vector<RunningExchange*> running_;
  bool closed_ = false;
  QString closedReason_;
};

}  // namespace lk
