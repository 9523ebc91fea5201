// The key record as the NAS answers it: any JSON text read as WrappedKeys. A record
// that reads writes the four keys and reads back equal (the NAS's time is never sent);
// derivation parameters are bounded, never derived here.
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_models.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QJsonValue value;
  try {
    value = lk::json_read::parse(lk::fuzz::bytesOf(data, size));
  } catch (const lk::JsonFormatError&) {
    return 0;
  }
  if (!value.isObject()) return 0;
  try {
    lk::WrappedKeys keys = lk::WrappedKeys::fromJson(value.toObject());
    const QJsonObject written = keys.toJson();
    if (written.size() != 4 || written.contains(QStringLiteral("created_at"))) std::abort();
    keys.createdAt.reset();
    if (lk::WrappedKeys::fromJson(written) != keys) std::abort();
    try {
      const lk::Argon2idInstance instance = lk::kekArgon2id(keys.kdfParams);
      if (instance.memoryKiB > 1048576 || instance.iterations > 64 || instance.parallelism > 64) std::abort();
      if (instance.memoryKiB < 8 * instance.parallelism || instance.iterations < 1) std::abort();
    } catch (const lk::E2eeFormatException&) {
    }
  } catch (const lk::JsonFormatError&) {
  }
  return 0;
}
