#pragma once

// JWT-shaped tokens for the fakes: "header.payload.signature", base64url, HS256 with
// a per-process key, payload {"sub", "iat", "exp", "jti", "typ"}. The book decides
// validity from its own records (revocation, expiry on the fake's clock), not from
// the text, so a test can expire a token that still reads as valid.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
  int64_t accessExpiresAt = 0;  // seconds since 1970
  int64_t refreshExpiresAt = 0;
};

enum class TokenStatus { valid, expired, unknown };

struct TokenVerdict {
  TokenStatus status = TokenStatus::unknown;
  std::string userId;
  explicit operator bool() const { return status == TokenStatus::valid; }
};

// Signed JWT over the given claims.
std::string makeJwt(const nlohmann::json& claims);
// The payload of a JWT-shaped text, or null when it is not one.
nlohmann::json jwtPayload(const std::string& token);

// Not locked: it lives inside a state that its owner locks.
class TokenBook {
public:
  // `typ` "access"/"refresh" for NAS pairs, "id" for cloud ID tokens.
  std::string issue(const std::string& userId, const std::string& typ, int64_t now, int64_t ttlSeconds);
  TokenPair issuePair(const std::string& userId, int64_t now, int64_t accessTtl, int64_t refreshTtl);

  TokenVerdict check(const std::string& token, const std::string& typ, int64_t now) const;
  // Spends a valid refresh token for a new pair; none when it is not valid.
  std::optional<TokenPair> rotate(const std::string& refreshToken, int64_t now, int64_t accessTtl, int64_t refreshTtl);

  // Every token of that type (all types when empty) of the user (all when empty)...
  void expire(const std::string& userId, const std::string& typ, int64_t now);  // ...expires at now
  void revoke(const std::string& userId, const std::string& typ = {});          // ...is forgotten
  std::vector<std::string> tokensOf(const std::string& userId, const std::string& typ) const;
  size_t size() const { return records_.size(); }

private:
  struct Record {
    std::string userId;
    std::string typ;
    int64_t expiresAt = 0;
  };
  std::map<std::string, Record> records_;
};

}  // namespace lk::fakes
