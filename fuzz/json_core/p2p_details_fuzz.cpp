// A NAS's P2P block: what reads gives the same block back from its own JSON.
#include <cstdlib>

#include "core/p2p/p2p_details.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  P2PDetails details;
  try {
    details = P2PDetails::fromJson(*json);
  } catch (const JsonFormatError&) {
    return 0;
  }
  const auto written = json_read::parseObject(details.toJson().toText());
  if (!written) std::abort();
  try {
    if (P2PDetails::fromJson(*written) != details) std::abort();
  } catch (const JsonFormatError&) {
    std::abort();
  }
  return 0;
}
