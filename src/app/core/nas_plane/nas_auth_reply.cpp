/*
 * Builds sign-in request bodies, posts them to a NAS and turns the replies into token pairs or a
 * TOTP gate. A caller makes the body, sends it through postNasJson and hands the resulting object
 * to one of the fromJson readers. Failures come out in distinct kinds: the NAS's own error, a
 * reply of the wrong shape, or no answer at all.
 */
#include "core/nas_plane/nas_auth_reply.h"

#include <QJsonValue>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

// A missing or non-text field becomes empty text, so both installation members are present in the
// body whatever the caller passed.
QString installField(const QJsonObject& fields, const char* key) {
  return json_read::asText(fields.value(QLatin1String(key))).value_or(QString());
}

}  // namespace

QString requiredReplyText(const QJsonObject& reply, const char* key) {
  const std::optional<QString> value = json_read::text(reply, QLatin1String(key));
  // The message names the member, for example "access_token is missing".
  if (!value) throw JsonFormatError(QLatin1String(key) + QLatin1String(" is missing"));
  return *value;
}

// The access token is read first, so a reply that lacks both tokens reports access_token.
TokenPair TokenPair::fromJson(const QJsonObject& json) {
  TokenPair pair;
  pair.accessToken = requiredReplyText(json, "access_token");
  pair.refreshToken = requiredReplyText(json, "refresh_token");
  pair.registryKey = json_read::asText(json.value(QLatin1String("registry_key")));
  return pair;
}

NasAuthGate NasAuthGate::fromJson(const QJsonObject& json) {
  NasAuthGate gate;
  const std::optional<QString> totp = json_read::asText(json.value(QLatin1String("totp_token")));
  // The TOTP step is tested before the tokens because such a reply need not hold any. An empty
  // totp_token falls through to the token pair, so a returned gate has exactly one of totpToken
  // and tokens set.
  if (totp && !totp->isEmpty()) {
    gate.totpToken = totp;
    gate.setupRequired = json_read::asFlag(json.value(QLatin1String("totp_setup_required"))).value_or(false);
    return gate;
  }
  gate.tokens = TokenPair::fromJson(json);
  return gate;
}

void appendInstallFields(OrderedJson& body, const QJsonObject& installFields) {
  body.insert(QStringLiteral("install_id"), installField(installFields, "install_id"));
  body.insert(QStringLiteral("install_label"), installField(installFields, "install_label"));
}

QByteArray recognizeBody(const QString& idToken, const QJsonObject& installFields) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("id_token"), idToken);
  appendInstallFields(body, installFields);
  return body.toText();
}

// The arguments are taken by value because the coroutine can outlive the caller's temporaries
// while the request is running.
QCoro::Task<QJsonObject> postNasJson(std::shared_ptr<HttpClient> client, QString path, QByteArray body, bool noAuth) {
  HttpRequest request = HttpRequest::post(std::move(path), HttpBody::fromBytes(std::move(body), "application/json"));
  if (noAuth) request.extra.insert(QLatin1String(kNoAuthOption), true);
  HttpResponse response;
  try {
    response = co_await client->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    // No response means the request failed before the NAS answered; the original HttpFailure goes
    // on to the caller with its details.
    if (!failure.response()) throw;
    const QJsonValue error = failure.response()->json;
    // An error reply that is no JSON object (a proxy's page, an empty body) is no NAS
    // answer: a format error, not an ApiException with an unknown code.
    if (!error.isObject()) throw JsonFormatError(QStringLiteral("the NAS's error reply is not a JSON object"));
    throw ApiException::fromJson(error.toObject());
  }
  // A JSON array, a scalar or a body that is not JSON is refused here even when the request itself
  // succeeded.
  if (!response.json.isObject()) throw JsonFormatError(QStringLiteral("the NAS's answer is not a JSON object"));
  co_return response.json.toObject();
}

}  // namespace lk
