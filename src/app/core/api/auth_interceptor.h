#pragma once

#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_interceptor.h"

namespace lk {

class LogEntry;
class TokenStore;

// The outcome of one renewal of a token pair.
struct TokenRenewal {
  enum class Outcome { renewed, refused, revoked, failed };
  Outcome outcome = Outcome::failed;
  // For failed: a short name of what went wrong (the HTTP failure's kind, or what
  // kind of error it was), for the log.
  QString failureKind;
};

// Credentials of a NAS client. Request side: a bearer token from the store (only
// to the client's own origin) and a request id unless the request is no-auth.
// Error side: a 401 AUTH_TOKEN_EXPIRED from the client's origin renews the pair once
// (one renewal in flight per store, shared by every interceptor) and sends the
// request through the client's chain again; a NAS that refuses the renewal clears
// the store and calls onAuthFailure.
class AuthInterceptor final : public HttpInterceptor {
public:
  AuthInterceptor(std::weak_ptr<HttpClient> client, std::shared_ptr<TokenStore> tokens,
                  std::function<void()> onAuthFailure);

  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient& client) override;
  QCoro::Task<InterceptorAction> onError(HttpFailure& failure, HttpClient& client) override;

  // The store's renewal through the bound client, joining one in flight. Neither
  // clears the store nor signs out.
  QCoro::Task<TokenRenewal> performRefresh();

  const std::shared_ptr<TokenStore>& tokens() const { return tokens_; }

private:
  QCoro::Task<TokenRenewal> performRefresh(std::shared_ptr<HttpClient> client);

  std::weak_ptr<HttpClient> client_;
  std::shared_ptr<TokenStore> tokens_;
  std::function<void()> onAuthFailure_;
};

// The pair a renewal answer carries: both texts, or none.
struct RenewedTokens {
  QString access;
  QString refresh;
};
std::optional<RenewedTokens> renewedTokensFrom(const QJsonValue& answer);

// A refusal with 401 and the error code AUTH_TOKEN_EXPIRED in its JSON body.
bool isTokenExpired(const HttpFailure& failure);

// Where the renewal's log lines go instead of bugReportLog (tests); empty restores it.
void setAuthLogForTesting(std::function<void(const LogEntry&)> sink);

// tokenRefresherProvider's function: renews through the first AuthInterceptor of the
// client; true when the renewal completed, false without one or on any failure.
QCoro::Task<bool> refreshThroughClient(std::shared_ptr<HttpClient> client);

}  // namespace lk
