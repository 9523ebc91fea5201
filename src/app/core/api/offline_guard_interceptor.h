#pragma once

#include <functional>

#include "core/http/http_interceptor.h"

namespace lk {

// Refuses requests before they are sent while the NAS is offline (the predicate is
// asked at every request), except a no-auth request to another origin than the
// client's base URL (a public share on another host).
class OfflineGuardInterceptor final : public HttpInterceptor {
public:
  static constexpr const char* kOfflineMessage = "NAS is offline. Reconnect to continue.";

  explicit OfflineGuardInterceptor(std::function<bool()> isOffline) : isOffline_(std::move(isOffline)) {}

  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient& client) override;

private:
  std::function<bool()> isOffline_;
};

}  // namespace lk
