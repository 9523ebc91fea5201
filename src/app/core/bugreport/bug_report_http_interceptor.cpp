/*
 * Bridges the HTTP client's interceptor chain to the network crumbs: each hook hands the client's
 * own types over in the recorder's form, then lets the chain go on. The stopwatch started in
 * onRequest travels in the request's extra map, so a response or failure has to carry that same
 * request for its time to be found.
 */
#include "core/bugreport/bug_report_http_interceptor.h"

#include "core/bugreport/larkspen_bug_report.h"

namespace lk {

namespace {
HttpCrumbRequest crumbRequest(const HttpRequest& request) {
  return {QString::fromLatin1(request.method), request.url(), request.baseUrl};
}
}  // namespace

std::shared_ptr<HttpInterceptor> BugReportHttpInterceptor::ifInstalled() {
  if (!LarkspenBugReport::isInstalled()) return nullptr;
  return std::make_shared<BugReportHttpInterceptor>(LarkspenBugReport::dioInterceptor());
}

QCoro::Task<InterceptorAction> BugReportHttpInterceptor::onRequest(HttpRequest& request, HttpClient&) {
  crumbs_->onRequest(request.extra);
  co_return InterceptorAction::next();
}

QCoro::Task<InterceptorAction> BugReportHttpInterceptor::onResponse(HttpResponse& response, HttpClient&) {
  // A status of 0 or below counts as none, so the crumb shows "?" and not a number.
  const std::optional<int> status = response.status > 0 ? std::optional<int>(response.status) : std::nullopt;
  crumbs_->onResponse(crumbRequest(response.request), response.request.extra, status);
  co_return InterceptorAction::next();
}

QCoro::Task<InterceptorAction> BugReportHttpInterceptor::onError(HttpFailure& failure, HttpClient&) {
  crumbs_->onError(crumbRequest(failure.request()), failure.request().extra, failure.status(),
                   HttpFailure::kindName(failure.kind()));
  co_return InterceptorAction::next();
}

}  // namespace lk
