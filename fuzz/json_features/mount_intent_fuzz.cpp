// The stored mount choice (secure storage; any text, since a store may hand back
// what another version or a hand edit left). Every text reads, and what it reads as
// is written and read back unchanged.
#include <cstdlib>

#include "features/mount/mount_intent.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const std::optional<QString> text = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  const MountIntent intent = MountIntent::fromStored(text);
  const MountIntent again = MountIntent::fromStored(QString::fromUtf8(intent.toJson()));
  if (!(again == intent)) std::abort();
  return 0;
}
