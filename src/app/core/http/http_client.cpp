/*
 * Takes a request through the interceptor chain to one of two kinds of exchange and brings back an
 * answer or a thrown HttpFailure. fetch runs the request hooks, then dispatch, then the response
 * or error hooks; dispatch picks the exchange, starts it and waits for its end. Each dispatch
 * coroutine owns its exchange, while running_ lists plain pointers to them so that close can
 * cancel them. After closed_ is set, dispatch starts no new exchange.
 */
#include "core/http/http_client.h"

#include <QNetworkAccessManager>

#include <algorithm>

#include "core/http/direct_exchange.h"
#include "core/http/http_exchange.h"
#include "core/http/tcp_low_delay.h"

namespace lk {

// The constructor is private, so make_shared cannot be used. fetch and dispatch call
// shared_from_this, which needs the object to be owned by a shared_ptr from the start.
std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options, TimerSource& timers) {
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), timers));
}

HttpClient::HttpClient(HttpClientOptions options, TimerSource& timers)
    : options_(std::move(options)),
      timers_(timers),
      ssl_(QSslConfiguration::defaultConfiguration()),
      nam_(std::make_unique<QNetworkAccessManager>()),
      direct_(std::make_unique<DirectConnections>(timers)) {
  enableTcpLowDelayForHttpConnections();
  // ssl_ is this client's copy of the default configuration, so the added authorities do not
  // change the process-wide default.
  if (!options_.caCertificates.isEmpty()) ssl_.addCaCertificates(options_.caCertificates);
  // Our own timers own every limit.
  nam_->setTransferTimeout(0);
  nam_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

// Defined here because the header only forward-declares types held by unique_ptr, and deleting
// them needs the full types.
HttpClient::~HttpClient() = default;

void HttpClient::addInterceptor(std::shared_ptr<HttpInterceptor> interceptor) {
  interceptors_.push_back(std::move(interceptor));
}

// The first rule present decides alone; rules are not combined. A request whose own rule accepts
// only 404 fails on a 200.
bool HttpClient::acceptsStatus(const HttpRequest& request, int status) const {
  if (request.validateStatus) return request.validateStatus(status);
  if (options_.validateStatus) return options_.validateStatus(status);
  return status >= 200 && status < 300;
}

// Fills only what is unset, so a limit set to 0 stays as no limit. Running it twice on one
// request, as fetch followed by dispatch does, changes nothing the second time.
void HttpClient::fillDefaults(HttpRequest& request) const {
  if (request.baseUrl.isEmpty()) request.baseUrl = options_.baseUrl;
  if (!request.connectTimeoutMs) request.connectTimeoutMs = options_.connectTimeoutMs;
  if (!request.receiveTimeoutMs) request.receiveTimeoutMs = options_.receiveTimeoutMs;
  if (!request.sendTimeoutMs) request.sendTimeoutMs = options_.sendTimeoutMs;
  if (!request.totalTimeoutMs) request.totalTimeoutMs = options_.totalTimeoutMs;
  if (!request.maxBodyBytes) request.maxBodyBytes = options_.maxBodyBytes;
  for (const auto& [name, value] : options_.headers.fields())
    if (!request.headers.contains(name)) request.headers.add(name, value);
}

void HttpClient::close(const QString& reason) {
  if (closed_) return;
  closed_ = true;
  closedReason_ = reason;
  // Aborting resumes nobody (waiters resume from the event loop), so the list stays
  // as it is while this runs.
  std::vector<std::shared_ptr<Pending<>>> ended;
  for (RunningExchange* exchange : std::vector<RunningExchange*>(running_)) {
    exchange->cancel(reason);
    // Sharing the Pending keeps it alive when a resumed caller destroys its exchange during the
    // last loop.
    ended.push_back(exchange->ended());
  }
  // Its replies go with it, and it waits for its network thread to end.
  nam_.reset();
  // Emptied but not destroyed: direct exchanges hold a reference to it until their callers resume.
  direct_->clear();
  // The callers go on now, not at a later turn of the loop; a new request one of
  // them starts on this client fails at once.
  for (const auto& end : ended) end->resumeNow();
}

QCoro::Task<HttpResponse> HttpClient::dispatch(HttpRequest request) {
  auto self = shared_from_this();
  fillDefaults(request);
  // Checked again after fetch did so, because close may run while an interceptor is being awaited.
  if (closed_) throw HttpFailure::cancelled(std::move(request), closedReason_);
  std::unique_ptr<RunningExchange> exchange;
  if (DirectExchange::suits(request))
    exchange = std::make_unique<DirectExchange>(*direct_, *this, ssl_, std::move(request));
  else
    exchange = std::make_unique<HttpExchange>(*nam_, *this, ssl_, std::move(request));
  running_.push_back(exchange.get());
  // Takes the pointer off the list however the coroutine ends. It is declared after the exchange
  // and so destroyed before it, which keeps running_ free of dangling pointers.
  struct Unlist {
    std::vector<RunningExchange*>& running;
    RunningExchange* exchange;
    ~Unlist() { std::erase(running, exchange); }
  } unlist{running_, exchange.get()};
  exchange->start();
  const std::shared_ptr<Pending<>> ended = exchange->ended();
  co_await *ended;
  co_return exchange->takeResult();
}

QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request) {
  // Requests keep their client alive, so a replaced client finishes its work.
  auto self = shared_from_this();
  fillDefaults(request);
  if (closed_) throw HttpFailure::cancelled(std::move(request), closedReason_);
  // A copy, since an interceptor added while this coroutine is suspended could invalidate the
  // iterators. The request keeps the chain it started with through all three rounds.
  const auto chain = interceptors_;

  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
  bool runResponseHooks = true;
  bool runErrorHooks = true;

  bool decided = false;
  for (const auto& interceptor : chain) {
    if (request.cancelToken.isCancelled()) {
      failure = HttpFailure::cancelled(request, request.cancelToken.reason());
      decided = true;
      break;
    }
    InterceptorAction action;
    try {
      action = co_await interceptor->onRequest(request, *this);
    } catch (const HttpFailure& thrown) {
      // runErrorHooks stays true here, so a failure thrown by a request hook still passes through
      // the error hooks; a returned one does so only if callFollowing says so.
      failure = thrown;
      decided = true;
      break;
    }
    if (action.kind == InterceptorAction::Kind::next) continue;
    decided = true;
    if (action.kind == InterceptorAction::Kind::resolve) {
      response = std::move(action.response);
      runResponseHooks = action.callFollowing;
    } else {
      failure = std::move(action.failure);
      runErrorHooks = action.callFollowing;
    }
    break;
  }

  if (!decided) {
    try {
      response = co_await dispatch(request);
    } catch (const HttpFailure& thrown) {
      failure = thrown;
    }
  }

  if (response && runResponseHooks) {
    for (const auto& interceptor : chain) {
      InterceptorAction action;
      try {
        action = co_await interceptor->onResponse(*response, *this);
      } catch (const HttpFailure& thrown) {
        failure = thrown;
        // Only one of response and failure may remain set, as the end of the function relies on
        // it.
        response.reset();
        break;
      }
      if (action.kind == InterceptorAction::Kind::next) continue;
      if (action.kind == InterceptorAction::Kind::resolve) {
        response = std::move(action.response);
      } else {
        failure = std::move(action.failure);
        response.reset();
        runErrorHooks = action.callFollowing;
      }
      break;
    }
  }

  if (failure && runErrorHooks) {
    for (const auto& interceptor : chain) {
      InterceptorAction action;
      try {
        action = co_await interceptor->onError(*failure, *this);
      } catch (const HttpFailure& thrown) {
        failure = thrown;
        // A thrown failure replaces the current one and the next interceptor sees it, whereas a
        // returned failure ends the round.
        continue;
      }
      if (action.kind == InterceptorAction::Kind::next) continue;
      if (action.kind == InterceptorAction::Kind::resolve) {
        response = std::move(action.response);
        // The answer is now a success, but the response round is already over, so no response hook
        // sees it.
        failure.reset();
      } else {
        failure = std::move(action.failure);
      }
      break;
    }
  }

  if (failure) throw *failure;
  co_return std::move(*response);
}

}  // namespace lk
