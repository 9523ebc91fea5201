#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/encoding.h"
#include "network/error.h"

namespace lkp {

struct Candidate {
  std::string addr;  // host:port, an IPv6 host in brackets
  std::string kind;  // "lan" or "stun"
  bool operator==(const Candidate&) const = default;
};

struct OfferBody {
  std::string jwt;
  std::string refreshToken;
  std::string firebaseIdToken;
  std::string appPub;
  std::string sessionId;
  std::vector<Candidate> candidates;
  int64_t sentAt = 0;
  std::string nonce;
};

struct AnswerBody {
  std::string sessionId;
  std::vector<Candidate> candidates;
  int64_t sentAt = 0;
  std::string nonce;
};

// A Curve25519 box key pair.
struct KeyPair {
  Bytes publicKey;  // 32 bytes
  Bytes secretKey;  // 32 bytes
};

inline const Error& errMalformed() {
  static const Error e("p2p: malformed sealed envelope", ErrKind::Malformed);
  return e;
}
inline const Error& errReplay() {
  static const Error e("p2p: sent_at outside replay window", ErrKind::Replay);
  return e;
}

Result<KeyPair> newKeyPair();

// The offer as JSON in its fixed field order, empty optional fields left out.
std::string offerJson(const OfferBody& offer);

// Anonymous sealed box to a 32-byte public key.
Result<Bytes> sealTo(const Bytes& recipientPub, const std::string& plaintext);
Result<Bytes> sealOffer(const Bytes& nasPub, const OfferBody& offer);

// Opens the sealed answer and decodes it; ErrMalformed when either fails.
Result<AnswerBody> openAnswerBox(const KeyPair& keys, const Bytes& sealed);
// Presence of session id and nonce, and sent_at within 60 s of now (inclusive).
Status checkBody(const std::string& sessionId, const std::string& nonce, int64_t sentAt, int64_t nowUnix);
// openAnswerBox then checkBody.
Result<AnswerBody> openAnswer(const KeyPair& keys, const Bytes& sealed, int64_t nowUnix);

}  // namespace lkp
