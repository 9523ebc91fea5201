/*
 * Calls the callback, when one is set, for statuses 200 to 299 before passing the response on.
 */
#include "core/api/nas_response_hook.h"

namespace lk {

QCoro::Task<InterceptorAction> NasResponseHook::onResponse(HttpResponse& response, HttpClient&) {
  if (nasAnswered_ && response.status >= 200 && response.status <= 299) nasAnswered_(response.realUrl);
  co_return InterceptorAction::next();
}

}  // namespace lk
