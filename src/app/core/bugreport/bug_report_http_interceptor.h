#pragma once

#include <memory>

#include "core/bugreport/bug_report_dio_interceptor.h"
#include "core/http/http_interceptor.h"

namespace lk {

// Puts the reporter's network crumbs into an HttpClient's chain; appended last to
// each NAS client built while the reporter is installed:
//   client->addInterceptor(std::make_shared<BugReportHttpInterceptor>(LarkspenBugReport::dioInterceptor()));
// Every hook passes its request, response or failure on unchanged.
class BugReportHttpInterceptor final : public HttpInterceptor {
public:
  explicit BugReportHttpInterceptor(std::shared_ptr<BugReportDioInterceptor> crumbs) : crumbs_(std::move(crumbs)) {}
  // The reporter's interceptor for a client built now; none before it is installed.
  static std::shared_ptr<HttpInterceptor> ifInstalled();

  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient& client) override;
  QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient& client) override;
  QCoro::Task<InterceptorAction> onError(HttpFailure& failure, HttpClient& client) override;

private:
  std::shared_ptr<BugReportDioInterceptor> crumbs_;
};

}  // namespace lk
