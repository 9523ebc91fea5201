/*
 * Runs the sign-in calls of one NAS and puts the token pairs they bring back into the token store.
 * A call that stores a pair first takes the store's write epoch, then posts its JSON body, reads
 * the reply and hands pair and epoch to a common store step, which fails if that epoch is no
 * longer current. Replies that may ask for a TOTP step are read as a gate first, and a gate with a
 * TOTP token ends the call with nothing stored. Logout and the detached session start from the
 * stored refresh token instead and take no epoch.
 */
#include "features/auth/auth_repository.h"

#include <QJsonValue>

#include <exception>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/identity/install_identity.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

// id_token, the call's own key, then the installation's fields.
QByteArray deviceBody(const QString& idToken, const QString& key, const QString& value, const QJsonObject& fields) {
  // Keys go out in the order they are inserted here, which a QJsonObject would not keep, as it
  // sorts them.
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("id_token"), idToken);
  body.insert(key, value);
  appendInstallFields(body, fields);
  return body.toText();
}

// Needs a gate that holds a TOTP token: it is dereferenced unchecked, so callers test it first.
AuthGateResult gateResult(const NasAuthGate& gate) {
  if (gate.setupRequired) return AuthGateResult::totpSetupRequired(*gate.totpToken);
  return AuthGateResult::totpRequired(*gate.totpToken);
}

}  // namespace

AuthRepository::AuthRepository(std::shared_ptr<HttpClient> client, std::shared_ptr<TokenStore> store,
                               InstallIdentity& identity)
    : client_(std::move(client)), store_(std::move(store)), identity_(identity) {}

// noAuth is true just for the detached session; the other callers leave the client to send its
// usual credentials.
QCoro::Task<QJsonObject> AuthRepository::post(QString path, QByteArray body, bool noAuth) {
  QJsonObject reply = co_await postNasJson(client_, std::move(path), std::move(body), noAuth);
  co_return reply;
}

// Gives no epoch for a store that isn't revocable, and store() then saves without any check.
QCoro::Task<std::optional<TokenWriteEpoch>> AuthRepository::takeEpoch() {
  auto* revocable = dynamic_cast<RevocableTokenStore*>(store_.get());
  if (!revocable) co_return std::nullopt;
  const TokenWriteEpoch epoch = co_await revocable->writeEpoch();
  co_return epoch;
}

QCoro::Task<void> AuthRepository::store(TokenPair pair, std::optional<TokenWriteEpoch> epoch) {
  if (!epoch) {
    co_await store_->save(pair.accessToken, pair.refreshToken);
    co_return;
  }
  // The static cast holds because an epoch exists only when takeEpoch() found this same store to
  // be revocable.
  auto* revocable = static_cast<RevocableTokenStore*>(store_.get());
  const bool stored = co_await revocable->saveIfCurrent(pair.accessToken, pair.refreshToken, *epoch);
  // The NAS did answer with a pair here, but it is dropped and the caller gets an error instead of
  // a session that is already over.
  if (!stored) throw SessionStateError(QStringLiteral("The session ended before the NAS answered the sign-in"));
}

QCoro::Task<TokenPair> AuthRepository::postAndStorePair(QString path, QByteArray body) {
  // Taken before the request leaves: an epoch read after the reply would already count a sign-out
  // made meanwhile as current, and the late pair would be written.
  const std::optional<TokenWriteEpoch> epoch = co_await takeEpoch();
  const QJsonObject reply = co_await post(std::move(path), std::move(body));
  TokenPair pair = TokenPair::fromJson(reply);
  co_await store(pair, epoch);
  co_return pair;
}

QCoro::Task<AuthGateResult> AuthRepository::completeGate(QString path, QByteArray body) {
  const std::optional<TokenWriteEpoch> epoch = co_await takeEpoch();
  const QJsonObject reply = co_await post(std::move(path), std::move(body));
  const NasAuthGate gate = NasAuthGate::fromJson(reply);
  // The TOTP token is tested first because the lines below dereference the pair, which a gate need
  // not hold when a TOTP step is still due.
  if (gate.totpToken) co_return gateResult(gate);
  co_await store(*gate.tokens, epoch);
  co_return AuthGateResult::authenticated(*gate.tokens);
}

QCoro::Task<RecognizeResult> AuthRepository::recognize(QString idToken) {
  // Comes before the installation's fields are awaited, so a sign-out during that wait is noticed
  // as well.
  const std::optional<TokenWriteEpoch> epoch = co_await takeEpoch();
  const QJsonObject fields = co_await identity_.bodyFields();
  QJsonObject reply;
  bool member = true;
  try {
    reply = co_await post(QStringLiteral("/api/v1/auth/recognize"), recognizeBody(idToken, fields));
  } catch (const ApiException& error) {
    // This one code is an expected answer and becomes a status; other API errors go on to the
    // caller as they are.
    if (error.code() != QLatin1String(kNotFoundMembership)) throw;
    member = false;
  }
  RecognizeResult result;
  if (!member) co_return result;  // notFound
  const NasAuthGate gate = NasAuthGate::fromJson(reply);
  if (gate.totpToken) {
    result.status = gate.setupRequired ? RecognizeResultStatus::totpSetupRequired : RecognizeResultStatus::totpRequired;
    result.totpToken = gate.totpToken;
    co_return result;
  }
  // Stored before the result is filled, so found is reported only once the pair is written; a
  // revoked session leaves by exception here.
  co_await store(*gate.tokens, epoch);
  result.status = RecognizeResultStatus::found;
  result.tokens = gate.tokens;
  co_return result;
}

QCoro::Task<TokenPair> AuthRepository::claim(QString claimCode, QString idToken) {
  const QJsonObject fields = co_await identity_.bodyFields();
  const QByteArray body = deviceBody(idToken, QStringLiteral("claim_code"), claimCode, fields);
  // A claim has no TOTP branch: the reply is read directly as a pair.
  TokenPair pair = co_await postAndStorePair(QStringLiteral("/api/v1/device/claim"), body);
  co_return pair;
}

QCoro::Task<AuthGateResult> AuthRepository::join(QString idToken, QString inviteCode) {
  const QJsonObject fields = co_await identity_.bodyFields();
  const QByteArray body = deviceBody(idToken, QStringLiteral("invite_code"), inviteCode, fields);
  AuthGateResult result = co_await completeGate(QStringLiteral("/api/v1/device/join"), body);
  co_return result;
}

QCoro::Task<QString> AuthRepository::requestAccess(QString idToken) {
  OrderedJson body = OrderedJson::object();
  // Only the ID token is sent, and no epoch is taken, since the reply carries a request id and no
  // pair.
  body.insert(QStringLiteral("id_token"), idToken);
  const QJsonObject reply = co_await post(QStringLiteral("/api/v1/device/request-access"), body.toText());
  co_return requiredReplyText(reply, "request_id");
}

QCoro::Task<AuthGateResult> AuthRepository::confirmAccess(QString idToken, QString otp) {
  const QJsonObject fields = co_await identity_.bodyFields();
  const QByteArray body = deviceBody(idToken, QStringLiteral("otp"), otp, fields);
  AuthGateResult result = co_await completeGate(QStringLiteral("/api/v1/device/confirm-access"), body);
  co_return result;
}

QCoro::Task<TokenPair> AuthRepository::verifyTotp(QString code, QString totpToken) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("totp_token"), totpToken);
  body.insert(QStringLiteral("code"), code);
  TokenPair pair = co_await postAndStorePair(QStringLiteral("/api/v1/auth/totp/verify"), body.toText());
  co_return pair;
}

QCoro::Task<void> AuthRepository::logout(std::optional<QString> pushToken) {
  // The failure is kept and rethrown later because C++ forbids co_await inside a catch handler,
  // and clearing the store has to be awaited on this path too.
  std::exception_ptr failure;
  try {
    const std::optional<QString> refresh = co_await store_->refresh();
    if (refresh) {
      OrderedJson body = OrderedJson::object();
      body.insert(QStringLiteral("refresh_token"), *refresh);
      // A present but empty push token is left out here, while lockAccount() sends whatever text
      // it was given.
      if (pushToken && !pushToken->isEmpty()) body.insert(QStringLiteral("push_token"), *pushToken);
      HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/auth/logout"),
                                              HttpBody::fromBytes(body.toText(), "application/json"));
      co_await client_->fetch(std::move(request));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await store_->clear();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> AuthRepository::lockAccount(QString notificationId, std::optional<QString> pushToken) {
  const std::optional<TokenWriteEpoch> epoch = co_await takeEpoch();
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("notification_id"), notificationId);
  if (pushToken) body.insert(QStringLiteral("push_token"), *pushToken);
  const QJsonObject reply = co_await post(QStringLiteral("/api/v1/auth/lock"), body.toText());
  const TokenPair pair = TokenPair::fromJson(reply);
  // A reply without a usable flag counts as recovery having been off; the pair, read just above,
  // is required.
  const bool recoveryWasOn = json_read::asFlag(reply.value(QLatin1String("recovery_was_on"))).value_or(false);
  co_await store(pair, epoch);
  co_return recoveryWasOn;
}

QCoro::Task<TokenPair> AuthRepository::issueDetachedSession() {
  const std::optional<QString> refresh = co_await store_->refresh();
  if (!refresh) throw SessionStateError(QStringLiteral("No refresh token available for a detached session"));
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("refresh_token"), *refresh);
  // Sent with noAuth, as the refresh token in the body is what identifies the session. The new
  // pair goes to the caller alone, so the stored one stays as it was.
  const QJsonObject reply = co_await post(QStringLiteral("/api/v1/auth/refresh"), body.toText(), true);
  co_return TokenPair::fromJson(reply);
}

}  // namespace lk
