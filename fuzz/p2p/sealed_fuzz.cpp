// The sealed answer. The first byte picks what the rest is: a box as it came off
// the signalling stream (only the box's authentication stands in the way), or
// the plaintext of an answer, sealed here to the app's key so the JSON body
// behind the box is reached. openAnswer must agree with openAnswerBox followed by
// checkBody, and an answer that opens must open again, unchanged, once written
// back the way the NAS writes it.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "fixed_keys.h"
#include "p2p/sealed.h"

namespace {

using lkp::AnswerBody;

std::string answerJson(const AnswerBody& a) {
  nlohmann::ordered_json j;
  j["session_id"] = a.sessionId;
  auto cands = nlohmann::ordered_json::array();
  for (const auto& c : a.candidates) cands.push_back({{"addr", c.addr}, {"kind", c.kind}});
  j["candidates"] = std::move(cands);
  j["sent_at"] = a.sentAt;
  j["nonce"] = a.nonce;
  return j.dump();
}

bool same(const AnswerBody& a, const AnswerBody& b) {
  return a.sessionId == b.sessionId && a.candidates == b.candidates && a.sentAt == b.sentAt && a.nonce == b.nonce;
}

void check(const lkp::Bytes& sealed) {
  const auto& keys = lkp::fuzz::appKeys();
  const auto box = lkp::openAnswerBox(keys, sealed);
  const auto full = lkp::openAnswer(keys, sealed, lkp::fuzz::kNow);
  if (!box) {
    if (!box.error().is(lkp::ErrKind::Malformed) || full) std::abort();
    return;
  }
  const auto body = lkp::checkBody(box->sessionId, box->nonce, box->sentAt, lkp::fuzz::kNow);
  if (full.ok() != body.ok()) std::abort();
  if (full) {
    if (!same(full.value(), box.value()) || full->sessionId.empty() || full->nonce.empty()) std::abort();
    if (full->sentAt < lkp::fuzz::kNow - 60 || full->sentAt > lkp::fuzz::kNow + 60) std::abort();
  } else if (!full.error().is(lkp::ErrKind::Malformed) && !full.error().is(lkp::ErrKind::Replay)) {
    std::abort();
  }
  // Strings that opened are valid UTF-8, so the answer can be written again.
  const auto again = lkp::sealTo(keys.publicKey, answerJson(box.value()));
  if (!again) std::abort();
  const auto reopened = lkp::openAnswerBox(keys, again.value());
  if (!reopened || !same(reopened.value(), box.value())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const lkp::Bytes rest(data + 1, data + size);
  if (data[0] % 2 == 0) {
    check(rest);
  } else {
    const auto sealed = lkp::sealTo(lkp::fuzz::appKeys().publicKey, std::string(rest.begin(), rest.end()));
    if (!sealed) std::abort();
    check(sealed.value());
  }
  return 0;
}
