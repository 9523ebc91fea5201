// sync_mandate.json and rescue_outcome.json as an earlier run (or anything else)
// left them: the first byte picks the reader. A record either fails with
// MandateFormatError or writes back to a text that reads back to the same record
// (the profile without its signalling key) and writes the same text again.
#include <cstdlib>

#include "features/offline/offline_mandate.h"
#include "support/fuzz_support.h"

namespace {

void mandate(const QByteArray& text) {
  lk::OfflineSyncMandate read;
  try {
    read = lk::decodeOfflineSyncMandate(text);
  } catch (const lk::MandateFormatError&) {
    return;
  }
  const QByteArray written = lk::encodeOfflineSyncMandate(read);
  lk::OfflineSyncMandate again;
  try {
    again = lk::decodeOfflineSyncMandate(written);
  } catch (const lk::MandateFormatError&) {
    std::abort();  // a written record that does not load
  }
  if (lk::encodeOfflineSyncMandate(again) != written) std::abort();
  again.profileJson = read.profileJson;
  if (!(again == read)) std::abort();
}

void rescue(const QByteArray& text) {
  lk::RescueOutcome read;
  try {
    read = lk::decodeRescueOutcome(text);
  } catch (const lk::MandateFormatError&) {
    return;
  }
  const QByteArray written = lk::encodeRescueOutcome(read);
  try {
    if (!(lk::decodeRescueOutcome(written) == read)) std::abort();
  } catch (const lk::MandateFormatError&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::useUtcLocalTime();
  if (size == 0) return 0;
  const QByteArray text = lk::fuzz::bytesOf(data + 1, size - 1);
  if (data[0] & 1)
    rescue(text);
  else
    mandate(text);
  return 0;
}
