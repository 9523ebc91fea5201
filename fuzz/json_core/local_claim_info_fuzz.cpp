// The claim information of a NAS service on this computer.
#include "core/network/local_claim_info.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = lk::json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  try {
    (void)lk::LocalClaimInfo::fromJson(*json);
  } catch (const lk::JsonFormatError&) {
  }
  return 0;
}
