/*
 * Puts the bearer token and a request id on outgoing requests, and when the NAS answers that the
 * token expired, renews the token pair and repeats the request once. onError goes through
 * performRefresh, which lets all callers with the same TokenStore share one renewal, and renew
 * does the exchange and stores the new pair. The outcome decides what follows: refused clears the
 * store and reports the sign-out, while revoked and failed pass the original failure on. The map
 * of running renewals has no lock, so they must all run on one thread.
 */
#include "core/api/auth_interceptor.h"

#include "core/utils/error_type_name.h"

#include <QFuture>
#include <QJsonObject>
#include <QPromise>

#include <map>
#include <typeinfo>

#include <qcoro/qcorofuture.h>

#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/request_id.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// Marks the repeat of a caller's request, so it is renewed at most once.
constexpr const char* kRenewedOption = "lk.renewed";
// The one error_code that starts a renewal; a 401 with another code goes to the caller as it is.
constexpr const char* kTokenExpired = "AUTH_TOKEN_EXPIRED";

// Renewals in flight, one per store, shared by every interceptor of the process.
std::map<const TokenStore*, QFuture<TokenRenewal>>& renewalsInFlight() {
  static std::map<const TokenStore*, QFuture<TokenRenewal>> flights;
  return flights;
}

// Empty unless a test sets it; warn() then writes to bugReportLog.
std::function<void(const LogEntry&)>& logSink() {
  static std::function<void(const LogEntry&)> sink;
  return sink;
}

void warn(const QString& message) {
  const LogEntry entry(QString::fromLatin1("auth"), QString::fromLatin1("warn"), message);
  if (logSink()) {
    logSink()(entry);
  } else {
    bugReportLog(entry);
  }
}

TokenRenewal failed(QString kind) { return {TokenRenewal::Outcome::failed, std::move(kind)}; }

QString typeNameOf(const std::exception& e) { return errorTypeName(typeid(e)); }

// Refused means the sign-in is over: no refresh token is stored, or the NAS turned it down. Failed
// means nothing was decided, such as when the NAS cannot be reached, and the session is kept. Both
// pointers are taken by value so the coroutine keeps client and store alive while it waits.
QCoro::Task<TokenRenewal> renew(std::shared_ptr<HttpClient> client, std::shared_ptr<TokenStore> tokens) {
  // Null for a store without revocation; the new pair is then saved unconditionally.
  auto* revocable = dynamic_cast<RevocableTokenStore*>(tokens.get());
  std::optional<QString> sent;
  std::optional<HttpFailure> postFailure;
  HttpResponse answer;
  try {
    // Taken before the refresh token is read, so a revocation at any later point wins.
    std::optional<TokenWriteEpoch> epoch;
    if (revocable) epoch = co_await revocable->writeEpoch();
    sent = co_await tokens->refresh();
    if (!sent) co_return TokenRenewal{TokenRenewal::Outcome::refused, {}};

    HttpRequest request =
        HttpRequest::post(QString::fromLatin1("/api/v1/auth/refresh"),
                          HttpBody::fromJson(QJsonObject{{QString::fromLatin1("refresh_token"), *sent}}));
    // Keeps this request out of the interceptor's own handling. An expired-token answer to it
    // would otherwise join the renewal in flight, which is this one, and wait for itself.
    request.extra.insert(QString::fromLatin1(kNoAuthOption), true);
    try {
      answer = co_await client->fetch(request);
    } catch (const HttpFailure& f) {
      // Copied out because co_await is not allowed inside a catch handler, and the store has to be
      // read again.
      postFailure = f;
    }
    if (postFailure) {
      const std::optional<QString> now = co_await tokens->refresh();
      // Someone else renewed the pair meanwhile.
      if (now != sent) co_return TokenRenewal{TokenRenewal::Outcome::renewed, {}};
      const auto status = postFailure->status();
      // Without an answer the status is empty and equals none of these. So a 401 is refused, while
      // a 503 or a lost connection ends as failed.
      if (status == 400 || status == 401 || status == 403) co_return TokenRenewal{TokenRenewal::Outcome::refused, {}};
      co_return failed(HttpFailure::kindName(postFailure->kind()));
    }
    if (answer.status != 200) co_return TokenRenewal{TokenRenewal::Outcome::refused, {}};
    const std::optional<RenewedTokens> renewed = renewedTokensFrom(answer.json);
    if (!renewed) co_return failed(QString::fromLatin1("malformed answer"));

    if (revocable) {
      // False when the tokens were revoked since the epoch was taken; the new pair is then
      // dropped, so a sign-out during the exchange is not undone.
      const bool stored = co_await revocable->saveIfCurrent(renewed->access, renewed->refresh, *epoch);
      if (!stored) co_return TokenRenewal{TokenRenewal::Outcome::revoked, {}};
    } else {
      co_await tokens->save(renewed->access, renewed->refresh);
    }
    co_return TokenRenewal{TokenRenewal::Outcome::renewed, {}};
  } catch (const std::exception& e) {
    // Has to run inside the handler, while the exception is still current.
    rethrowIfProgrammingError(QString::fromLatin1("auth"), logSink());
    co_return failed(typeNameOf(e));
  }
}

void logKeptSession(const QString& kind) {
  warn(QLatin1String("sign-in renewal did not complete (") + kind + QLatin1String("); keeping the session"));
}

}  // namespace

// The client holds its interceptors by shared pointer, so the way back is weak; a strong one would
// keep both alive forever.
AuthInterceptor::AuthInterceptor(std::weak_ptr<HttpClient> client, std::shared_ptr<TokenStore> tokens,
                                 std::function<void()> onAuthFailure)
    : client_(std::move(client)), tokens_(std::move(tokens)), onAuthFailure_(std::move(onAuthFailure)) {}

// A store without a token is no error, and the request goes out without one. A store that throws a
// runtime_error makes the request fail here. Requests marked as needing no sign-in are left
// untouched, without a request id too.
QCoro::Task<InterceptorAction> AuthInterceptor::onRequest(HttpRequest& request, HttpClient& client) {
  if (request.noAuth()) co_return InterceptorAction::next();
  std::optional<QString> access;
  std::optional<HttpFailure> unreadable;
  try {
    access = co_await tokens_->access();
  } catch (const std::runtime_error& e) {
    unreadable = HttpFailure(HttpFailureKind::unknown, request,
                             QLatin1String("The sign-in could not be read: ") + QString::fromUtf8(e.what()));
  }
  if (unreadable) co_return InterceptorAction::reject(*unreadable, true);
  // The token belongs to the client's NAS; an absolute URL elsewhere goes without it.
  if (access) setBearerToken(request, client.baseUrl(), *access);
  if (!request.headers.contains(kRequestIdHeader)) request.headers.set(kRequestIdHeader, newRequestId());
  co_return InterceptorAction::next();
}

// Returning next() hands the original failure on to the caller; only a successful repeat replaces
// it, through resolve().
QCoro::Task<InterceptorAction> AuthInterceptor::onError(HttpFailure& failure, HttpClient& client) {
  // Another origin's answer says nothing about our token.
  if (failure.request().noAuth() || failure.request().extra.contains(QLatin1String(kRenewedOption)) ||
      !sameOrigin(failure.request().url(), client.baseUrl()) || !isTokenExpired(failure))
    co_return InterceptorAction::next();

  const TokenRenewal renewal = co_await performRefresh(client.shared_from_this());
  switch (renewal.outcome) {
    case TokenRenewal::Outcome::revoked:
      co_return InterceptorAction::next();
    case TokenRenewal::Outcome::refused:
      warn(QString::fromLatin1("NAS refused the sign-in renewal; signing out"));
      // The store is cleared before the callback runs, and a runtime_error from clearing does not
      // stop the callback.
      try {
        co_await tokens_->clear();
      } catch (const std::runtime_error&) {
        // Signing out clears the stores again.
      }
      if (onAuthFailure_) onAuthFailure_();
      co_return InterceptorAction::next();
    case TokenRenewal::Outcome::failed:
      logKeptSession(renewal.failureKind);
      co_return InterceptorAction::next();
    case TokenRenewal::Outcome::renewed:
      break;
  }

  HttpRequest again = failure.request();
  again.extra.insert(QString::fromLatin1(kRenewedOption), true);
  std::optional<QString> access;
  std::optional<QString> repeatFailure;
  try {
    // Read from the store because a renewal reports only its outcome, and a caller that joined one
    // never sees the new tokens.
    access = co_await tokens_->access();
  } catch (const std::runtime_error& e) {
    repeatFailure = typeNameOf(e);
  }
  if (repeatFailure) {
    logKeptSession(*repeatFailure);
    co_return InterceptorAction::next();
  }
  if (access) setBearerToken(again, client.baseUrl(), *access);
  try {
    HttpResponse answer = co_await client.fetch(again);
    co_return InterceptorAction::resolve(std::move(answer));
  } catch (const HttpFailure& f) {
    // The repeat's own failure is only logged by kind; the caller still gets the first 401.
    repeatFailure = HttpFailure::kindName(f.kind());
  }
  logKeptSession(*repeatFailure);
  co_return InterceptorAction::next();
}

// A client that is already gone counts as failed and not refused, so it signs nobody out.
QCoro::Task<TokenRenewal> AuthInterceptor::performRefresh() {
  auto client = client_.lock();
  if (!client) co_return failed(QString::fromLatin1("no client"));
  co_return co_await performRefresh(std::move(client));
}

QCoro::Task<TokenRenewal> AuthInterceptor::performRefresh(std::shared_ptr<HttpClient> client) {
  auto& flights = renewalsInFlight();
  const TokenStore* key = tokens_.get();
  if (auto it = flights.find(key); it != flights.end()) {
    // A copy of the future, because the entry is erased before the waiters resume and the iterator
    // would then dangle.
    QFuture<TokenRenewal> joined = it->second;
    co_return co_await joined;
  }
  QPromise<TokenRenewal> promise;
  promise.start();
  // Nothing is awaited between the lookup and this insertion, so a second caller cannot slip in
  // and start its own renewal.
  flights.emplace(key, promise.future());
  // Holds the store until its entry is erased, so the raw pointer used as key cannot come to mean
  // another store.
  auto tokens = tokens_;
  TokenRenewal result;
  try {
    result = co_await renew(std::move(client), tokens);
  } catch (...) {
    // Waiters receive a plain failed outcome, while the exception itself goes to the caller that
    // started the renewal.
    flights.erase(key);
    promise.addResult(failed(QString::fromLatin1("error")));
    promise.finish();
    throw;
  }
  // Erased before the promise finishes, so a waiter that asks again on resuming starts a new
  // renewal instead of joining the finished one.
  flights.erase(key);
  promise.addResult(result);
  promise.finish();
  co_return result;
}

void setAuthLogForTesting(std::function<void(const LogEntry&)> sink) { logSink() = std::move(sink); }

// True only when a new pair is in place. A null client, or one without an AuthInterceptor, gives
// false.
QCoro::Task<bool> refreshThroughClient(std::shared_ptr<HttpClient> client) {
  if (!client) co_return false;
  for (const auto& interceptor : client->interceptors()) {
    if (auto auth = std::dynamic_pointer_cast<AuthInterceptor>(interceptor)) {
      const TokenRenewal renewal = co_await auth->performRefresh();
      co_return renewal.outcome == TokenRenewal::Outcome::renewed;
    }
  }
  co_return false;
}

// An answer that is not an object reads as an empty one, so both lookups miss and the result is
// empty. One token without the other is not accepted either.
std::optional<RenewedTokens> renewedTokensFrom(const QJsonValue& answer) {
  const QJsonObject body = answer.toObject();
  const auto access = json_read::asText(body.value(QLatin1String("access_token")));
  const auto refresh = json_read::asText(body.value(QLatin1String("refresh_token")));
  if (!access || !refresh) return std::nullopt;
  return RenewedTokens{*access, *refresh};
}

bool isTokenExpired(const HttpFailure& failure) {
  const auto& response = failure.response();
  if (!response || response->status != 401 || !response->json.isObject()) return false;
  return response->json.toObject().value(QLatin1String("error_code")).toString() == QLatin1String(kTokenExpired);
}

}  // namespace lk
