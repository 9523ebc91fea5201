#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/token_store.h"
#include "core/http/recoverable_error.h"
#include "core/nas_plane/nas_auth_reply.h"

namespace lk {

class HttpClient;
class InstallIdentity;

enum class RecognizeResultStatus { found, notFound, totpRequired, totpSetupRequired };

struct RecognizeResult {
  RecognizeResultStatus status = RecognizeResultStatus::notFound;
  std::optional<TokenPair> tokens;   // found
  std::optional<QString> totpToken;  // the two TOTP statuses
};

enum class AuthGateOutcome { authenticated, totpRequired, totpSetupRequired };

// The end of a join or an access confirmation: a session, or a TOTP step first.
class AuthGateResult {
public:
  static AuthGateResult authenticated(TokenPair tokens) {
    return AuthGateResult(AuthGateOutcome::authenticated, std::move(tokens), std::nullopt);
  }
  static AuthGateResult totpRequired(QString totpToken) {
    return AuthGateResult(AuthGateOutcome::totpRequired, std::nullopt, std::move(totpToken));
  }
  static AuthGateResult totpSetupRequired(QString totpToken) {
    return AuthGateResult(AuthGateOutcome::totpSetupRequired, std::nullopt, std::move(totpToken));
  }

  AuthGateOutcome outcome() const { return outcome_; }
  const std::optional<TokenPair>& tokens() const { return tokens_; }
  const std::optional<QString>& totpToken() const { return totpToken_; }

private:
  AuthGateResult(AuthGateOutcome outcome, std::optional<TokenPair> tokens, std::optional<QString> totpToken)
      : outcome_(outcome), tokens_(std::move(tokens)), totpToken_(std::move(totpToken)) {}
  AuthGateOutcome outcome_;
  std::optional<TokenPair> tokens_;
  std::optional<QString> totpToken_;
};

// The session a call was storing for is gone (signed out), or there is none to use.
class SessionStateError : public RecoverableError {
public:
  using RecoverableError::RecoverableError;
};

// The sign-in endpoints of one NAS. A new pair goes into the store given at
// construction; with a revocable store it is written for the NAS that was active
// when the call started, and a call whose session was revoked meanwhile (sign-out)
// stores nothing and fails with SessionStateError. Answered failures are
// ApiException, failures without an answer are thrown as they are. Holds no state:
// callers keep it (and the identity) alive while a call runs.
class AuthRepository {
public:
  AuthRepository(std::shared_ptr<HttpClient> client, std::shared_ptr<TokenStore> store, InstallIdentity& identity);

  // NOT_FOUND_MEMBERSHIP gives notFound; a pair is stored and gives found.
  QCoro::Task<RecognizeResult> recognize(QString idToken);
  QCoro::Task<TokenPair> claim(QString claimCode, QString idToken);
  QCoro::Task<AuthGateResult> join(QString idToken, QString inviteCode);
  // The request id of an access request the NAS's owner approves.
  QCoro::Task<QString> requestAccess(QString idToken);
  QCoro::Task<AuthGateResult> confirmAccess(QString idToken, QString otp);
  QCoro::Task<TokenPair> verifyTotp(QString code, QString totpToken);
  // Sends nothing without a stored refresh token; the store is cleared afterwards in
  // every case, a failure then thrown unchanged.
  QCoro::Task<void> logout(std::optional<QString> pushToken = std::nullopt);
  // Locks the account from a notification: the new pair is stored; answers whether
  // recovery was on.
  QCoro::Task<bool> lockAccount(QString notificationId, std::optional<QString> pushToken = std::nullopt);
  // A second session from the stored refresh token, sent without credentials and
  // not stored.
  QCoro::Task<TokenPair> issueDetachedSession();

private:
  QCoro::Task<QJsonObject> post(QString path, QByteArray body, bool noAuth = false);
  // Posts and stores the pair the answer holds (through the late-write guard).
  QCoro::Task<TokenPair> postAndStorePair(QString path, QByteArray body);
  QCoro::Task<AuthGateResult> completeGate(QString path, QByteArray body);
  QCoro::Task<void> store(TokenPair pair, std::optional<TokenWriteEpoch> epoch);
  QCoro::Task<std::optional<TokenWriteEpoch>> takeEpoch();

  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<TokenStore> store_;
  InstallIdentity& identity_;
};

// What the composition root hands out: the repository over the current main client,
// its store and the installation's identity (rebuilt when the client is).
using AuthRepositoryProvider = std::function<std::shared_ptr<AuthRepository>()>;

}  // namespace lk
