/*
 * Builds key pairs and sealed JSON offers, and opens and checks sealed JSON answers. An offer goes
 * from offerJson to sealTo; an answer goes from openAnswerBox, which decrypts and decodes, to
 * checkBody, which judges the decoded values against the caller's clock. Failures while opening
 * share one malformed error, so the caller cannot tell a wrong key from bad JSON, while a bad time
 * has its own replay error.
 */
#include "p2p/sealed.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace lkp {

namespace {
bool sodiumReady() {
  // sodium_init returns 1 when the library is already initialised, hence >= 0. The static runs it
  // once, even when first callers race.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Reads the fields of a JSON object the way a typed decoder would: absent keys
// keep their zero value, a key of the wrong type fails the whole decode.
bool readString(const nlohmann::json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  // A JSON null counts as an absent key and leaves out untouched.
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readCandidates(const nlohmann::json& o, std::vector<Candidate>& out) {
  auto it = o.find("candidates");
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& c : *it) {
    if (!c.is_object()) return false;
    Candidate cand;
    if (!readString(c, "addr", cand.addr) || !readString(c, "kind", cand.kind)) return false;
    // Entries read before a bad one stay in out, so a caller must discard the list when this
    // returns false.
    out.push_back(std::move(cand));
  }
  return true;
}
}  // namespace

Result<KeyPair> newKeyPair() {
  if (!sodiumReady()) return Error("p2p: key pair: libsodium unavailable");
  KeyPair kp{Bytes(crypto_box_PUBLICKEYBYTES), Bytes(crypto_box_SECRETKEYBYTES)};
  if (crypto_box_keypair(kp.publicKey.data(), kp.secretKey.data()) != 0)
    return Error("p2p: key pair generation failed");
  return kp;
}

std::string offerJson(const OfferBody& o) {
  // ordered_json keeps insertion order, so the order of these statements is the order of the
  // fields in the output. The jwt is written even when empty.
  nlohmann::ordered_json j;
  j["jwt"] = o.jwt;
  if (!o.refreshToken.empty()) j["refresh_token"] = o.refreshToken;
  if (!o.firebaseIdToken.empty()) j["firebase_id_token"] = o.firebaseIdToken;
  j["app_pub"] = o.appPub;
  j["session_id"] = o.sessionId;
  if (!o.candidates.empty()) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& c : o.candidates) {
      nlohmann::ordered_json cj;
      cj["addr"] = c.addr;
      cj["kind"] = c.kind;
      arr.push_back(std::move(cj));
    }
    j["candidates"] = std::move(arr);
  }
  j["sent_at"] = o.sentAt;
  j["nonce"] = o.nonce;
  return j.dump();
}

Result<Bytes> sealTo(const Bytes& pub, const std::string& plaintext) {
  if (!sodiumReady()) return Error("p2p: seal: libsodium unavailable");
  if (pub.size() != crypto_box_PUBLICKEYBYTES) return Error("p2p: seal: bad public key length");
  // A sealed box adds 48 bytes: a 32-byte one-time public key and a 16-byte tag.
  Bytes out(plaintext.size() + crypto_box_SEALBYTES);
  if (crypto_box_seal(out.data(), reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                      pub.data()) != 0)
    return Error("p2p: seal failed");
  return out;
}

Result<Bytes> sealOffer(const Bytes& nasPub, const OfferBody& offer) { return sealTo(nasPub, offerJson(offer)); }

Result<AnswerBody> openAnswerBox(const KeyPair& keys, const Bytes& sealed) {
  // The length check must precede the subtraction below, which would wrap for shorter input. The
  // key sizes matter because libsodium reads a fixed number of bytes from each pointer.
  if (!sodiumReady() || sealed.size() < crypto_box_SEALBYTES || keys.publicKey.size() != crypto_box_PUBLICKEYBYTES ||
      keys.secretKey.size() != crypto_box_SECRETKEYBYTES)
    return errMalformed();
  std::string plain(sealed.size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), sealed.data(), sealed.size(),
                           keys.publicKey.data(), keys.secretKey.data()) != 0)
    return errMalformed();
  // With exceptions off, bad JSON comes back as a discarded value instead of a throw.
  const auto j = nlohmann::json::parse(plain, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errMalformed();
  AnswerBody a;
  if (!readString(j, "session_id", a.sessionId) || !readString(j, "nonce", a.nonce) || !readCandidates(j, a.candidates))
    return errMalformed();
  if (auto it = j.find("sent_at"); it != j.end() && !it->is_null()) {
    // A float or a quoted number is refused here. A missing sent_at stays 0 and passes, and
    // checkBody then reports it as a replay.
    if (!it->is_number_integer()) return errMalformed();
    a.sentAt = it->get<int64_t>();
  }
  return a;
}

Status checkBody(const std::string& sessionId, const std::string& nonce, int64_t sentAt, int64_t nowUnix) {
  if (sessionId.empty() || nonce.empty()) return errMalformed();
  // Compared without subtracting sentAt, which comes from outside and may be extreme.
  if (sentAt < nowUnix - 60 || sentAt > nowUnix + 60) return errReplay();
  return {};
}

Result<AnswerBody> openAnswer(const KeyPair& keys, const Bytes& sealed, int64_t nowUnix) {
  auto a = openAnswerBox(keys, sealed);
  if (!a) return a;
  if (auto st = checkBody(a->sessionId, a->nonce, a->sentAt, nowUnix); !st) return st.error();
  return a;
}

}  // namespace lkp
