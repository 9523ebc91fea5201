// One text message of the signalling answer stream, read as the stream reads it:
// answerFromMessage picks out the sealed answer, which is then opened with the
// app's key as the connect pipeline does. A sealed answer comes only from an
// "answer" message and is exactly what its base64 says (the decoding is strict).
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "fixed_keys.h"
#include "network/encoding.h"
#include "p2p/sealed.h"
#include "p2p/signal_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  const auto sealed = lkp::answerFromMessage(message);
  if (!sealed) return 0;
  if (sealed->empty()) std::abort();
  const auto j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object() || j.value("type", std::string()) != "answer") std::abort();
  if (lkp::base64Std(*sealed) != j.value("answer", std::string())) std::abort();
  const auto answer = lkp::openAnswer(lkp::fuzz::appKeys(), *sealed, lkp::fuzz::kNow);
  if (answer && (answer->sessionId.empty() || answer->nonce.empty())) std::abort();
  return 0;
}
