#pragma once

#include <memory>

#include "core/http/http_interceptor.h"

namespace lk {

// First interceptor of every NAS client: a request's lk.connectTimeout option
// becomes its connect limit. Stateless; share transferTimeoutInterceptor().
class TransferTimeoutInterceptor final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient& client) override;
};

const std::shared_ptr<TransferTimeoutInterceptor>& transferTimeoutInterceptor();

}  // namespace lk
