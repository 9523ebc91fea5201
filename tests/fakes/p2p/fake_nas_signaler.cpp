/*
 * Answers sealed offers as the NAS would: the offer is parsed, opened with the box key pair,
 * checked, and answered with JSON sealed to the key it carried. Settings, records and the callback
 * are guarded by mutex_, because the test and the threads delivering offers both use them. The key
 * pair is written only in the constructor and is read without the lock. attach() hands out a
 * callback that holds this, so the signaler must live as long as offers can arrive.
 */
#include "fake_nas_signaler.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace lk::fakes::p2p {

namespace {
std::string b64(const uint8_t* p, size_t n, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, variant);
  // The encoded length counts the terminating NUL, so the string is cut back to the text before
  // it: 16 bytes without padding need 23 characters of room and leave 22.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::vector<uint8_t>> unb64(const std::string& s) {
  // Decoded bytes never outnumber the base64 characters, so the text's size is enough room; len
  // then gives the real size.
  std::vector<uint8_t> out(s.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}
}  // namespace

FakeNasSignaler::FakeNasSignaler() : pub_(crypto_box_PUBLICKEYBYTES), sec_(crypto_box_SECRETKEYBYTES) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_box_keypair(pub_.data(), sec_.data());
}

std::string FakeNasSignaler::publicKeyBase64() const {
  return b64(pub_.data(), pub_.size(), sodium_base64_VARIANT_ORIGINAL);
}

void FakeNasSignaler::setAnswerCandidates(std::vector<std::pair<std::string, std::string>> c) {
  std::lock_guard lock(mutex_);
  candidates_ = std::move(c);
}
void FakeNasSignaler::setSentAtSkew(int64_t s) {
  std::lock_guard lock(mutex_);
  skew_ = s;
}
void FakeNasSignaler::setAnswerSessionId(std::optional<std::string> sid) {
  std::lock_guard lock(mutex_);
  sidOverride_ = std::move(sid);
}
void FakeNasSignaler::onSession(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mutex_);
  onSession_ = std::move(fn);
}
std::vector<std::string> FakeNasSignaler::openedOffers() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
int FakeNasSignaler::failedOffers() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void FakeNasSignaler::attach(FakeSignalService& service) {
  service.setOfferHandler([this](const FakeSignalService::Offer& o) { return handleOffer(o); });
}

std::optional<std::string> FakeNasSignaler::handleOffer(const FakeSignalService::Offer& offer) {
  // Takes mutex_ itself, so it must not be called while the lock is held. The empty result means
  // that no answer is sent.
  auto fail = [this]() -> std::optional<std::string> {
    std::lock_guard lock(mutex_);
    ++failed_;
    return std::nullopt;
  };
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // counts as a failed offer.
  const auto req = nlohmann::json::parse(offer.body, nullptr, false);
  if (!req.is_object() || !req.contains("offer") || !req["offer"].is_string() || !req.contains("created_at") ||
      !req["created_at"].is_number_integer())
    return fail();
  auto sealed = unb64(req["offer"].get<std::string>());
  // Must come before the subtraction below: the sizes are unsigned, so a shorter box would wrap
  // round to a huge length.
  if (!sealed || sealed->size() < crypto_box_SEALBYTES) return fail();
  std::string plain(sealed->size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), sealed->data(), sealed->size(), pub_.data(),
                           sec_.data()) != 0)
    return fail();
  const auto body = nlohmann::json::parse(plain, nullptr, false);
  if (!body.is_object() || !body.contains("app_pub") || !body.contains("session_id")) return fail();
  auto appPub = unb64(body["app_pub"].get<std::string>());
  if (!appPub || appPub->size() != crypto_box_PUBLICKEYBYTES) return fail();
  const std::string sid = body["session_id"].get<std::string>();

  std::function<void(const std::string&)> notify;
  nlohmann::ordered_json answer;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(plain);
    // Copied here and called after the lock is released, so the callback may use the signaler's
    // own methods without a deadlock.
    notify = onSession_;
    answer["session_id"] = sidOverride_.value_or(sid);
    if (!candidates_.empty()) {
      auto arr = nlohmann::ordered_json::array();
      for (const auto& [addr, kind] : candidates_) arr.push_back({{"addr", addr}, {"kind", kind}});
      answer["candidates"] = arr;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    answer["sent_at"] = now + skew_;
  }
  uint8_t nonce[16];
  randombytes_buf(nonce, sizeof nonce);
  answer["nonce"] = b64(nonce, sizeof nonce, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Runs before the answer is returned, so the peer knows the session before the client can learn
  // the peer's address. It gets the offer's own id even when the answer carries an override.
  if (notify) notify(sid);
  const std::string text = answer.dump();
  std::vector<uint8_t> box(text.size() + crypto_box_SEALBYTES);
  crypto_box_seal(box.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), appPub->data());
  nlohmann::ordered_json msg;
  msg["type"] = "answer";
  msg["answer"] = b64(box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  return msg.dump();
}

}  // namespace lk::fakes::p2p
