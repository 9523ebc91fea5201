#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/timer_source.h"

namespace lk {

class HttpClient;
class HttpInterceptor;
class InstallIdentity;
class OwnedHttpClients;
class TokenStore;

enum class RecognizeStatus { found, notFound, totpRequired, totpSetupRequired };

// POST /api/v1/auth/recognize with the cloud ID token and the install fields. A
// token pair is saved into store and gives found; NOT_FOUND_MEMBERSHIP gives
// notFound; a TOTP gate saves nothing. Any other error answer throws ApiException, a
// reply that is not a JSON object or a pair without both tokens throws too.
QCoro::Task<RecognizeStatus> recognizeAtNas(std::shared_ptr<HttpClient> client, QJsonObject installFields,
                                            QString idToken, std::shared_ptr<TokenStore> store);

// The data plane's sign-in at another NAS: base URL, cloud ID token, the store that
// receives the pair.
using NasRecognizeFn =
    std::function<QCoro::Task<RecognizeStatus>(QString baseUrl, QString idToken, std::shared_ptr<TokenStore> store)>;

// Over a bare NAS client on the base URL and the installation's identity. The timers,
// the identity and clients must outlive the function; bugReport may be empty;
// clients (when given) takes on each client made.
NasRecognizeFn makeNasRecognizeFn(TimerSource& timers, InstallIdentity& identity,
                                  std::function<std::shared_ptr<HttpInterceptor>()> bugReport = {},
                                  OwnedHttpClients* clients = nullptr);

}  // namespace lk
