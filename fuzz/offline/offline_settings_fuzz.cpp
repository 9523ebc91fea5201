// The "offline_settings" value of secure storage as an earlier run (or anything else)
// left it. The reader never fails: whatever it gives writes back to a text that reads
// back to the same settings, and text it could not use in full gives both defaults.
#include <cstdlib>

#include "features/offline/offline_settings_store.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  const lk::OfflineSettings read = lk::decodeOfflineSettings(text);
  const QString written = lk::encodeOfflineSettings(read);
  if (lk::decodeOfflineSettings(written) != read) std::abort();
  if (lk::encodeOfflineSettings(lk::decodeOfflineSettings(written)) != written) std::abort();
  return 0;
}
