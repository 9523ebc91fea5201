// The recovery block of a degraded health answer.
#include <cstdlib>

#include "core/network/nas_recovery.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = lk::json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  try {
    const auto recovery = lk::NasRecovery::fromHealthBody(*json);
    // A body may give no recovery, but one that is given must have a non-empty kind.
    if (recovery && recovery->kind.isEmpty()) std::abort();
    // The value is dropped; the call is here to run the hashing on fuzzed input.
    if (recovery) (void)qHash(*recovery);
  } catch (const lk::JsonFormatError&) {
  }
  return 0;
}
