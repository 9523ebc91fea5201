// offline_index.json as an earlier run (or anything else) left it. The reader either
// refuses it with OfflineIndexFormatError or gives pins and rows that write back to a
// text that reads back to the same text: what loads once keeps loading, key order
// and times (UTC or local) included.
#include <cstdlib>

#include "features/offline/offline_index_file.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::useUtcLocalTime();
  lk::OfflineIndex index;
  try {
    index = lk::decodeOfflineIndex(lk::fuzz::bytesOf(data, size));
  } catch (const lk::OfflineIndexFormatError&) {
    return 0;
  }
  const QByteArray written = lk::encodeOfflineIndex(index);
  lk::OfflineIndex again;
  try {
    again = lk::decodeOfflineIndex(written);
  } catch (const lk::OfflineIndexFormatError&) {
    std::abort();  // a written index that does not load
  }
  if (lk::encodeOfflineIndex(again) != written) std::abort();
  if (again.entries.values() != index.entries.values() || again.pins.values() != index.pins.values()) std::abort();
  return 0;
}
