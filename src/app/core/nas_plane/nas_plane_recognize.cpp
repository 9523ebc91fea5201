#include "core/nas_plane/nas_plane_recognize.h"

#include <QJsonValue>
#include <QUrl>

#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"
#include "core/identity/install_identity.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

constexpr const char* kNotFoundMembership = "NOT_FOUND_MEMBERSHIP";

QString textOf(const QJsonObject& json, const char* name) {
  return json_read::asText(json.value(QLatin1String(name))).value_or(QString());
}

QCoro::Task<RecognizeStatus> recognizeVia(TimerSource& timers, InstallIdentity& identity,
                                          std::function<std::shared_ptr<HttpInterceptor>()> bugReport,
                                          OwnedHttpClients* clients, QString baseUrl, QString idToken,
                                          std::shared_ptr<TokenStore> store) {
  auto client = buildBareNasDio(QUrl(baseUrl), timers, bugReport ? bugReport() : nullptr);
  if (clients) clients->adopt(client);
  const QJsonObject fields = co_await identity.bodyFields();
  const RecognizeStatus status = co_await recognizeAtNas(client, fields, std::move(idToken), std::move(store));
  co_return status;
}

}  // namespace

QCoro::Task<RecognizeStatus> recognizeAtNas(std::shared_ptr<HttpClient> client, QJsonObject installFields,
                                            QString idToken, std::shared_ptr<TokenStore> store) {
  QJsonObject body;
  body.insert(QLatin1String("id_token"), idToken);
  body.insert(QLatin1String("install_id"), installFields.value(QLatin1String("install_id")));
  body.insert(QLatin1String("install_label"), installFields.value(QLatin1String("install_label")));
  HttpResponse response;
  try {
    response = co_await client->fetch(
        HttpRequest::post(QString::fromLatin1("/api/v1/auth/recognize"), HttpBody::fromJson(body)));
  } catch (const HttpFailure& failure) {
    if (!failure.response()) throw;
    const ApiException error = ApiException::fromDioError(failure);
    if (error.code() == QLatin1String(kNotFoundMembership)) co_return RecognizeStatus::notFound;
    throw error;
  }
  if (!response.json.isObject()) throw std::runtime_error("recognise: the reply is not a JSON object");
  const QJsonObject reply = response.json.toObject();
  if (!textOf(reply, "totp_token").isEmpty()) {
    const bool setup = json_read::asFlag(reply.value(QLatin1String("totp_setup_required"))).value_or(false);
    co_return setup ? RecognizeStatus::totpSetupRequired : RecognizeStatus::totpRequired;
  }
  const auto access = json_read::asText(reply.value(QLatin1String("access_token")));
  const auto refresh = json_read::asText(reply.value(QLatin1String("refresh_token")));
  if (!access || !refresh) throw std::runtime_error("recognise: the reply holds no token pair");
  co_await store->save(*access, *refresh);
  co_return RecognizeStatus::found;
}

NasRecognizeFn makeNasRecognizeFn(TimerSource& timers, InstallIdentity& identity,
                                  std::function<std::shared_ptr<HttpInterceptor>()> bugReport,
                                  OwnedHttpClients* clients) {
  return [&timers, &identity, bugReport, clients](QString baseUrl, QString idToken, std::shared_ptr<TokenStore> store) {
    return recognizeVia(timers, identity, bugReport, clients, std::move(baseUrl), std::move(idToken), std::move(store));
  };
}

}  // namespace lk
