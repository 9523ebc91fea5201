// sync_pairs.json and a baseline file as an earlier run (or anything else) left them;
// the first byte chooses which (even: the pairs, odd: a baseline). The reader either
// refuses the text with JsonFormatError or gives pairs or entries that write back to
// a text that reads back to the same text: what loads once keeps loading, the pairs'
// order and the times (UTC or local) included.
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/sync/sync_models.h"
#include "support/fuzz_support.h"

namespace {

template <typename Decode, typename Encode>
void roundTrip(const QByteArray& text, Decode decode, Encode encode) {
  decltype(decode(text)) read;
  try {
    read = decode(text);
  } catch (const lk::JsonFormatError&) {
    return;
  }
  const QByteArray written = encode(read);
  decltype(decode(text)) again;
  try {
    again = decode(written);
  } catch (const lk::JsonFormatError&) {
    std::abort();  // a written file that does not load
  }
  if (!(again == read) || encode(again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::useUtcLocalTime();
  if (size == 0) return 0;
  const QByteArray text = lk::fuzz::bytesOf(data + 1, size - 1);
  if (data[0] % 2 == 0)
    roundTrip(text, lk::sync_json::decodePairs, lk::sync_json::encodePairs);
  else
    roundTrip(text, lk::sync_json::decodeBaseline, lk::sync_json::encodeBaseline);
  return 0;
}
