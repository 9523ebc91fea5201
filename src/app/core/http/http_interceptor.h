#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_failure.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace lk {

class HttpClient;

// What an interceptor decided about the request, response or failure it was given.
//   next:    pass it on (changed in place, if at all) to the following interceptor;
//   resolve: finish the caller's request with this response;
//   reject:  finish the caller's request with this failure.
// A resolve or reject from the request side skips the remaining request hooks; with
// callFollowing the response (resolve) or error (reject) hooks still run.
struct InterceptorAction {
  enum class Kind { next, resolve, reject };

  static InterceptorAction next() { return {}; }
  static InterceptorAction resolve(HttpResponse response, bool callFollowing = false);
  static InterceptorAction reject(HttpFailure failure, bool callFollowing = false);

  Kind kind = Kind::next;
  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
  bool callFollowing = false;
};

// One step of a client's chain. Request hooks run in order before sending, response
// hooks for accepted answers, error hooks for failures (in order, each one seeing
// what the previous passed on). A hook may send a request through the whole chain
// again with client.fetch() (for example after renewing a token) and resolve with
// its answer. An HttpFailure thrown by a hook counts as that failure passed on; other
// exceptions are programming errors and reach the caller as they are.
class HttpInterceptor {
public:
  virtual ~HttpInterceptor() = default;

  virtual QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient& client);
  virtual QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient& client);
  virtual QCoro::Task<InterceptorAction> onError(HttpFailure& failure, HttpClient& client);
};

}  // namespace lk
