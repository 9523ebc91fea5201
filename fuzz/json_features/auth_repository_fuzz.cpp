// The NAS's sign-in answers as the auth repository reads each of them: a token pair
// (claim, TOTP, refresh), a gate that may ask for a TOTP step (join, confirm-access,
// recognise), the lock answer with its recovery flag and the access request's id.
// A gate that reads holds exactly one of the step's token and a token pair (the
// repository takes the one it holds without looking).
#include <cstdlib>

#include "core/nas_plane/nas_auth_reply.h"
#include "core/utils/json/json_read.h"
#include "features/auth/auth_repository.h"
#include "support/json_input.h"

namespace {

using lk::fuzz::tryRead;

using namespace lk;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto reply = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!reply) return 0;
  tryRead([&] {
    const NasAuthGate gate = NasAuthGate::fromJson(*reply);
    if (gate.totpToken.has_value() == gate.tokens.has_value()) std::abort();
    if (gate.totpToken && gate.totpToken->isEmpty()) std::abort();
  });
  tryRead([&] {
    (void)TokenPair::fromJson(*reply);
    (void)json_read::asFlag(reply->value(QLatin1String("recovery_was_on")));
  });
  tryRead([&] { (void)requiredReplyText(*reply, "request_id"); });
  return 0;
}
