#pragma once

#include <QUrl>

#include <functional>

#include "core/http/http_interceptor.h"

namespace lk {

// Tells the connection manager that the NAS answered: every 2xx answer, with the URL
// that actually answered (after redirects). Passes every response on unchanged.
class NasResponseHook final : public HttpInterceptor {
public:
  explicit NasResponseHook(std::function<void(const QUrl&)> nasAnswered) : nasAnswered_(std::move(nasAnswered)) {}

  QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient& client) override;

private:
  std::function<void(const QUrl&)> nasAnswered_;
};

}  // namespace lk
