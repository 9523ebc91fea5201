/*
 * Copies a request's connect-limit option, if it has one, into its connect timeout before the next
 * step runs, through one shared instance.
 */
#include "core/http/transfer_timeout_interceptor.h"

namespace lk {

QCoro::Task<InterceptorAction> TransferTimeoutInterceptor::onRequest(HttpRequest& request, HttpClient&) {
  if (const auto ms = request.connectTimeoutOption()) request.connectTimeoutMs = *ms;
  co_return InterceptorAction::next();
}

const std::shared_ptr<TransferTimeoutInterceptor>& transferTimeoutInterceptor() {
  static const auto instance = std::make_shared<TransferTimeoutInterceptor>();
  return instance;
}

}  // namespace lk
