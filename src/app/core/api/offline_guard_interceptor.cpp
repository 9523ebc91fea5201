#include "core/api/offline_guard_interceptor.h"

#include "core/http/http_client.h"

namespace lk {

QCoro::Task<InterceptorAction> OfflineGuardInterceptor::onRequest(HttpRequest& request, HttpClient& client) {
  if (!isOffline_ || !isOffline_()) co_return InterceptorAction::next();
  if (request.noAuth()) {
    // A URL without an http(s) origin is refused: nothing tells it apart from the NAS.
    const QUrl target = request.url();
    if (!originOf(target).isEmpty() && !sameOrigin(target, client.baseUrl())) co_return InterceptorAction::next();
  }
  co_return InterceptorAction::reject(
      HttpFailure(HttpFailureKind::connectionError, request, QString::fromLatin1(kOfflineMessage)));
}

}  // namespace lk
