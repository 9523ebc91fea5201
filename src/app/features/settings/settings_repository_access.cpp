#include "core/http/http_client.h"
#include "core/utils/json/ordered_json.h"
#include "features/settings/settings_repository.h"

namespace lk {

QCoro::Task<void> SettingsRepository::approveAccess(bool approved, QString requestId) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("request_id"), requestId);
  body.insert(QStringLiteral("approved"), approved);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/device/approve-access"),
                                          HttpBody::fromBytes(body.toText(), "application/json"));
  // The reply is not read: any body goes (an error body is still read by the error rules).
  request.responseType = ResponseType::bytes;
  co_await send(std::move(request));
}

}  // namespace lk
