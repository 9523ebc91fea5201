/*
 * Sends the invite and member changes of the NAS as HTTP requests on SettingsRepository.
 * createInvite and changeRole share roleBody for their JSON, and createInvite alone reads its
 * reply, for the code. removeMember and changeRole finish without a value, so a caller that shows
 * the member list has to read it again.
 */
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

HttpBody roleBody(DeviceRole role) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("role"), deviceRoleText(role));
  return HttpBody::fromBytes(body.toText(), "application/json");
}

}  // namespace

namespace settings {

// A reply with no code, or a null one, gives an empty string instead of an error, so an empty
// result means that no code came.
QString inviteCodeFromJson(const QJsonObject& reply) {
  return json_read::text(reply, QStringLiteral("code")).value_or(QString());
}

}  // namespace settings

QCoro::Task<QString> SettingsRepository::createInvite(DeviceRole role) {
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/invites"), roleBody(role));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return settings::inviteCodeFromJson(reply);
}

QCoro::Task<void> SettingsRepository::removeMember(QString userId) {
  HttpRequest request = HttpRequest::deleteRequest(QStringLiteral("/api/v1/users/") + idSegment(userId));
  // The reply is not read: any body goes (an error body is still read by the error rules).
  request.responseType = ResponseType::bytes;
  co_await send(std::move(request));
}

QCoro::Task<void> SettingsRepository::changeRole(QString userId, DeviceRole role) {
  // For a user id u1 the path is /api/v1/users/u1/role.
  const QString path = QStringLiteral("/api/v1/users/") + idSegment(userId) + QStringLiteral("/role");
  HttpRequest request = HttpRequest::put(path, roleBody(role));
  request.responseType = ResponseType::bytes;
  co_await send(std::move(request));
}

}  // namespace lk
