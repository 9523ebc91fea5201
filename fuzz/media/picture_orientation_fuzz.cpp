// A picked profile picture: any bytes Qt's readers take (a JPEG's EXIF orientation
// applied, a large picture decoded scaled), re-encoded as the card's small JPEG.
// What comes out is within the widths, qualities and byte limit the encoder promises.
#include <cstdlib>

#include "features/members/avatar_service.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const std::optional<lk::AvatarEncoding> out = lk::AvatarService::encode(lk::fuzz::bytesOf(data, size));
  if (!out) return 0;
  if (out->jpeg.isEmpty() || out->jpeg.size() > lk::AvatarService::kByteLimit) std::abort();
  if (out->width <= 0 || out->height <= 0) std::abort();
  if (out->quality == 75 ? out->width > 384 : out->quality != 60 || out->width > 256) std::abort();
  return 0;
}
