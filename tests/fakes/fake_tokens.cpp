/*
 * Makes HS256-signed tokens and keeps a record of each one issued through the book, keyed by its
 * full text. Checks consult that record and never the signature or the claims, so expiring or
 * revoking a token changes the record while its text stays as it was. The caller passes in the
 * time, which lets a fake clock drive expiry.
 */
#include "fakes/fake_tokens.h"

#include "fakes/fake_http_server.h"
#include "fakes/test_pki.h"

namespace lk::fakes {

namespace {

// Made once, on first use; a token's signature therefore holds only within the process that made
// it.
const std::string& signingKey() {
  static const std::string key = randomHex(32);
  return key;
}

bool selects(const std::string& want, const std::string& have) { return want.empty() || want == have; }

}  // namespace

std::string makeJwt(const nlohmann::json& claims) {
  std::string head = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string body = base64UrlEncode(claims.dump());
  std::string signingInput = head + "." + body;
  return signingInput + "." + base64UrlEncode(hmacSha256(signingKey(), signingInput));
}

// Needs exactly two dots: "a.b.c" has them at 1 and 3, so the payload is the 3 - 1 - 1 = 1
// character after the first. The signature is not checked, and a payload that does not parse gives
// null.
nlohmann::json jwtPayload(const std::string& token) {
  auto first = token.find('.');
  if (first == std::string::npos) return nullptr;
  auto second = token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return nullptr;
  auto payload = nlohmann::json::parse(base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1)),
                                       nullptr, false);
  return payload.is_discarded() ? nlohmann::json(nullptr) : payload;
}

std::string TokenBook::issue(const std::string& userId, const std::string& typ, int64_t now, int64_t ttlSeconds) {
  int64_t exp = now + ttlSeconds;
  // The random jti keeps two tokens for the same user, type and second from being the same map
  // key.
  std::string token = makeJwt({{"sub", userId}, {"iat", now}, {"exp", exp}, {"jti", randomHex(12)}, {"typ", typ}});
  records_[token] = Record{userId, typ, exp};
  return token;
}

TokenPair TokenBook::issuePair(const std::string& userId, int64_t now, int64_t accessTtl, int64_t refreshTtl) {
  TokenPair pair;
  pair.accessToken = issue(userId, "access", now, accessTtl);
  pair.refreshToken = issue(userId, "refresh", now, refreshTtl);
  pair.accessExpiresAt = now + accessTtl;
  pair.refreshExpiresAt = now + refreshTtl;
  return pair;
}

TokenVerdict TokenBook::check(const std::string& token, const std::string& typ, int64_t now) const {
  auto it = records_.find(token);
  if (it == records_.end() || it->second.typ != typ) return {TokenStatus::unknown, {}};
  // The expiry second itself is too late: issued at 1000 for 60 seconds, a token is valid through
  // 1059.
  if (now >= it->second.expiresAt) return {TokenStatus::expired, it->second.userId};
  return {TokenStatus::valid, it->second.userId};
}

std::optional<TokenPair> TokenBook::rotate(const std::string& refreshToken, int64_t now, int64_t accessTtl,
                                           int64_t refreshTtl) {
  auto verdict = check(refreshToken, "refresh", now);
  if (!verdict) return std::nullopt;
  // Erased before the new pair is made, so using the same refresh token again finds it unknown.
  records_.erase(refreshToken);
  return issuePair(verdict.userId, now, accessTtl, refreshTtl);
}

void TokenBook::expire(const std::string& userId, const std::string& typ, int64_t now) {
  for (auto& [token, rec] : records_) {
    // Only ever moves an expiry earlier; a token that has already expired keeps its time.
    if (selects(userId, rec.userId) && selects(typ, rec.typ) && rec.expiresAt > now) rec.expiresAt = now;
  }
}

void TokenBook::revoke(const std::string& userId, const std::string& typ) {
  for (auto it = records_.begin(); it != records_.end();) {
    if (selects(userId, it->second.userId) && selects(typ, it->second.typ))
      it = records_.erase(it);
    else
      ++it;
  }
}

std::vector<std::string> TokenBook::tokensOf(const std::string& userId, const std::string& typ) const {
  std::vector<std::string> out;
  for (const auto& [token, rec] : records_) {
    if (selects(userId, rec.userId) && selects(typ, rec.typ)) out.push_back(token);
  }
  return out;
}

}  // namespace lk::fakes
