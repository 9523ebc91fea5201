// Pasted share links: whatever parses gives an origin and a token from which the link
// is built again, and that link parses to the same pair.
#include <cstdlib>

#include "features/sharing/share_links.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  const auto parsed = lk::parseShareLink(text);
  if (!parsed) return 0;
  if (parsed->token.isEmpty() || parsed->origin.isEmpty()) std::abort();
  const auto rebuilt = lk::shareLinkUrl(parsed->origin, parsed->token);
  if (!rebuilt) std::abort();
  const auto again = lk::parseShareLink(*rebuilt);
  if (!again || *again != *parsed) std::abort();
  (void)lk::shareKindForName(parsed->token);
  return 0;
}
