/*
 * Signs in at another NAS with a cloud ID token and reports which of four ways the attempt ended.
 * The function from makeNasRecognizeFn starts recognizeVia, which builds a new client for each
 * call, waits for the install fields and hands both to recognizeAtNas. Only there is the reply
 * judged and, for a full sign-in, the token pair written to the caller's store.
 */
#include "core/nas_plane/nas_plane_recognize.h"

#include <QJsonValue>
#include <QUrl>

#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/api/nas_dio.h"
#include "core/nas_plane/nas_auth_reply.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"
#include "core/identity/install_identity.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QCoro::Task<RecognizeStatus> recognizeVia(TimerSource& timers, InstallIdentity& identity,
                                          std::function<std::shared_ptr<HttpInterceptor>()> bugReport,
                                          OwnedHttpClients* clients, QString baseUrl, QString idToken,
                                          std::shared_ptr<TokenStore> store) {
  auto client = buildBareNasDio(QUrl(baseUrl), timers, bugReport ? bugReport() : nullptr);
  // Handed over before the first wait, so clients already knows the client while the identity and
  // the request are pending.
  if (clients) clients->adopt(client);
  const QJsonObject fields = co_await identity.bodyFields();
  const RecognizeStatus status = co_await recognizeAtNas(client, fields, std::move(idToken), std::move(store));
  co_return status;
}

}  // namespace

QCoro::Task<RecognizeStatus> recognizeAtNas(std::shared_ptr<HttpClient> client, QJsonObject installFields,
                                            QString idToken, std::shared_ptr<TokenStore> store) {
  QJsonObject reply;
  try {
    reply = co_await postNasJson(std::move(client), QString::fromLatin1("/api/v1/auth/recognize"),
                                 recognizeBody(idToken, installFields));
  } catch (const ApiException& error) {
    // Only this code becomes a status. A different API error is raised again unchanged, so a
    // caller never mistakes it for a missing membership.
    if (error.code() == QLatin1String(kNotFoundMembership)) co_return RecognizeStatus::notFound;
    throw;
  }
  const NasAuthGate gate = NasAuthGate::fromJson(reply);
  // Must come before the tokens are read: a reply with a TOTP token leaves here, and the store
  // stays untouched.
  if (gate.totpToken) co_return gate.setupRequired ? RecognizeStatus::totpSetupRequired : RecognizeStatus::totpRequired;
  co_await store->save(gate.tokens->accessToken, gate.tokens->refreshToken);
  co_return RecognizeStatus::found;
}

NasRecognizeFn makeNasRecognizeFn(TimerSource& timers, InstallIdentity& identity,
                                  std::function<std::shared_ptr<HttpInterceptor>()> bugReport,
                                  OwnedHttpClients* clients) {
  // A plain lambda that calls a coroutine. The strings, store and bugReport are copied or moved
  // into the coroutine's own frame, so a started task does not read the lambda's captures after
  // the function object is gone.
  return [&timers, &identity, bugReport, clients](QString baseUrl, QString idToken, std::shared_ptr<TokenStore> store) {
    return recognizeVia(timers, identity, bugReport, clients, std::move(baseUrl), std::move(idToken), std::move(store));
  };
}

}  // namespace lk
