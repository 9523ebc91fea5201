// A NAS's sign-in answers: a token pair, or a TOTP step before one. The same
// object also stands in for the installation fields of a recognise body, which
// must stay a JSON object whatever they hold.
#include <cstdlib>

#include "core/nas_plane/nas_auth_reply.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  try {
    (void)TokenPair::fromJson(*json);
  } catch (const JsonFormatError&) {
  }
  try {
    const NasAuthGate gate = NasAuthGate::fromJson(*json);
    if (gate.totpToken.has_value() == gate.tokens.has_value()) std::abort();
  } catch (const JsonFormatError&) {
  }
  try {
    (void)requiredReplyText(*json, "device_id");
  } catch (const JsonFormatError&) {
  }
  if (!json_read::parseObject(recognizeBody(QStringLiteral("id-token"), *json))) std::abort();
  return 0;
}
