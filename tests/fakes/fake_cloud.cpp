/*
 * Keeps a fake cloud's accounts, ID tokens and cards behind one mutex and gives its routes their
 * token check. routeAuthed() wraps a handler: authenticate() resolves the bearer token to a uid,
 * and on failure authFailure() looks at the token again to pick the error code. Both take the
 * mutex themselves, so they are called without it held. writeCard() works on the state directly
 * and leaves the locking to its caller.
 */
#include "fakes/fake_cloud.h"

#include <chrono>

namespace lk::fakes {

// Checks create-only first, then the version, and changes nothing when either fails. With a card
// at version 3, ifMatch 3 writes version 4, while ifMatch 2 answers 412 with version 3. With
// neither condition it overwrites.
CardWrite CloudState::writeCard(const std::string& uid, nlohmann::ordered_json doc, std::optional<int64_t> ifMatch,
                                bool createOnly) {
  auto it = cards.find(uid);
  if (createOnly && it != cards.end()) return {409, it->second.version};
  // A missing card fails a version match whatever the number, even 0, and reports version 0.
  if (ifMatch && (it == cards.end() || it->second.version != *ifMatch))
    return {412, it == cards.end() ? 0 : it->second.version};
  // Creates a card at version 0 when there was none, so a first write ends at version 1.
  AccountCard& card = cards[uid];
  card.doc = std::move(doc);
  card.version += 1;
  return {200, card.version};
}

FakeCloud::FakeCloud() : FakeCloud(Options{}) {}

FakeCloud::FakeCloud(Options options) : FakeService(FakeHttpServer::Options{options.host, options.port, options.tls}) {}

FakeCloud::~FakeCloud() = default;

// An empty uid gets a random one. Adding a uid that exists replaces that user, which also clears a
// deleted mark.
CloudUser FakeCloud::addUser(std::string email, std::string displayName, std::string uid) {
  std::lock_guard lock(mutex_);
  CloudUser u{uid.empty() ? "uid-" + randomHex(8) : std::move(uid), std::move(email), std::move(displayName)};
  state_.users[u.uid] = u;
  return u;
}

std::string FakeCloud::issueIdToken(const std::string& uid) {
  std::lock_guard lock(mutex_);
  return state_.tokens.issue(uid, "id", nowLocked(), state_.idTokenTtlSeconds);
}

void FakeCloud::expireIdTokens(const std::string& uid) {
  std::lock_guard lock(mutex_);
  state_.tokens.expire(uid, "id", nowLocked());
}

std::optional<std::string> FakeCloud::authenticate(const HttpRequest& request) const {
  std::string token = request.bearerToken();
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto verdict = state_.tokens.check(token, "id", nowLocked());
  if (!verdict) return std::nullopt;
  // A token that is itself valid is still refused once its user is unknown or marked deleted.
  auto user = state_.users.find(verdict.userId);
  if (user == state_.users.end() || user->second.deleted) return std::nullopt;
  return verdict.userId;
}

// For a request that authenticate() refused. It repeats the token check, since the refusal carries
// no reason.
HttpResponse FakeCloud::authFailure(const HttpRequest& request) const {
  std::string token = request.bearerToken();
  if (token.empty()) return error(401, "UNAUTHENTICATED", "ID token required");
  std::lock_guard lock(mutex_);
  auto verdict = state_.tokens.check(token, "id", nowLocked());
  if (verdict.status == TokenStatus::expired) return error(401, "TOKEN_EXPIRED", "ID token expired");
  if (verdict.status == TokenStatus::valid) {
    auto user = state_.users.find(verdict.userId);
    if (user == state_.users.end() || user->second.deleted)
      return error(401, "ACCOUNT_DELETED", "This account was deleted");
  }
  return error(401, "UNAUTHENTICATED", "ID token is not valid");
}

// The wrapper captures this object, so the cloud must outlive the serving of its routes.
void FakeCloud::routeAuthed(std::string method, std::string pattern, AuthedHandler handler) {
  server().route(std::move(method), std::move(pattern), [this, handler = std::move(handler)](const HttpRequest& req) {
    auto uid = authenticate(req);
    if (!uid) return authFailure(req);
    return handler(req, *uid);
  });
}

HttpResponse FakeCloud::error(int status, std::string code, std::string message, nlohmann::json extra) {
  // Code and message are set after the extra keys, so they win over extras of the same name. An
  // extra that is not an object is dropped.
  nlohmann::json body = extra.is_object() ? std::move(extra) : nlohmann::json::object();
  body["code"] = std::move(code);
  body["message"] = std::move(message);
  return HttpResponse::json(status, body);
}

}  // namespace lk::fakes
