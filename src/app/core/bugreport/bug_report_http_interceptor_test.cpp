/*
 * Runs one request through the interceptor with the client's own types and a virtual clock, then
 * reads the crumbs back from the trail.
 */
#include "core/bugreport/bug_report_http_interceptor.h"

#include <gtest/gtest.h>

#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "support/test_support.h"

namespace lk {
namespace {

TEST(BugReportHttpInterceptor, TimesRequestsThroughTheClientsTypes) {
  auto trail = std::make_shared<BreadcrumbTrail>();
  auto timers = std::make_shared<test::VirtualTimerSource>();
  BugReportHttpInterceptor interceptor(std::make_shared<BugReportDioInterceptor>(trail, timers));
  // Loopback with a path of its own, so that part must come out as "<redacted>" in both crumbs.
  const QUrl session(QStringLiteral("http://127.0.0.1:45123/Ab3dEf6hIj9kLm2nOp"));
  auto client = HttpClient::create(HttpClientOptions{session}, *timers);

  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/files"));
  request.baseUrl = session;
  EXPECT_EQ(test::runTask(interceptor.onRequest(request, *client)).kind, InterceptorAction::Kind::next);
  timers->advance(12);
  HttpResponse response;
  response.status = 204;
  // Copied after onRequest, so the response carries the extra data with the running stopwatch.
  response.request = request;
  test::runTask(interceptor.onResponse(response, *client));
  // Built from the same request with the clock left at 12, so this crumb also reads 12ms; the
  // 30000 does not show up in it.
  HttpFailure failure = HttpFailure::timeout(HttpFailureKind::connectTimeout, request, 30000);
  test::runTask(interceptor.onError(failure, *client));

  QStringList messages;
  for (const Breadcrumb& crumb : trail->snapshot()) messages << crumb.message();
  EXPECT_EQ(messages,
            (QStringList{QStringLiteral("GET /<redacted>/api/v1/files -> 204, 12ms"),
                         QStringLiteral("GET /<redacted>/api/v1/files -> ") +
                             HttpFailure::kindName(HttpFailureKind::connectTimeout) + QStringLiteral(", 12ms")}));
}

}  // namespace
}  // namespace lk
