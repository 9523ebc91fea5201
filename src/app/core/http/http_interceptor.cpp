/*
 * Builds the decisions an interceptor hands back, and gives each hook a default that passes its
 * argument on untouched, so a subclass overrides just the hooks it needs.
 */
#include "core/http/http_interceptor.h"

namespace lk {

InterceptorAction InterceptorAction::resolve(HttpResponse response, bool callFollowing) {
  InterceptorAction action;
  action.kind = Kind::resolve;
  // Kind and payload are set together here: a resolve action carries a response and leaves failure
  // empty.
  action.response = std::move(response);
  action.callFollowing = callFollowing;
  return action;
}

InterceptorAction InterceptorAction::reject(HttpFailure failure, bool callFollowing) {
  InterceptorAction action;
  action.kind = Kind::reject;
  action.failure = std::move(failure);
  action.callFollowing = callFollowing;
  return action;
}

QCoro::Task<InterceptorAction> HttpInterceptor::onRequest(HttpRequest&, HttpClient&) {
  co_return InterceptorAction::next();
}

QCoro::Task<InterceptorAction> HttpInterceptor::onResponse(HttpResponse&, HttpClient&) {
  co_return InterceptorAction::next();
}

QCoro::Task<InterceptorAction> HttpInterceptor::onError(HttpFailure&, HttpClient&) {
  co_return InterceptorAction::next();
}

}  // namespace lk
