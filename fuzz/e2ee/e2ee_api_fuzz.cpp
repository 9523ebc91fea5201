// What the NAS's encryption API answers and what its entries carry: any input read as
// a recovery status and a release (a JSON object), and as an entry's encryption
// metadata (the bytes themselves). Reading fails only with a type or format error; a
// value that reads holds exactly what its text said (canonical base64 both ways).
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_models.h"
#include "support/fuzz_support.h"

namespace {

void checkBytes(const QByteArray& bytes, const QJsonObject& json, const char* key) {
  if (lk::e2ee_base64::encode(bytes) != json.value(QLatin1String(key)).toString()) std::abort();
}

void readAnswers(const QJsonObject& json) {
  try {
    const lk::RecoveryStatus status = lk::RecoveryStatus::fromJson(json);
    if (status.enabled != json.value(QLatin1String("enabled")).toBool()) std::abort();
  } catch (const lk::JsonFormatError&) {
  }
  try {
    const lk::RecoveryRelease release = lk::RecoveryRelease::fromJson(json);
    checkBytes(release.escrowId, json, "escrow_id");
    checkBytes(release.rkNas, json, "rk_nas");
    checkBytes(release.wrappedMasterKey, json, "wrapped_master_key");
  } catch (const lk::JsonFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = lk::fuzz::bytesOf(data, size);
  std::optional<QJsonObject> object;
  try {
    const QJsonValue value = lk::json_read::parse(input);
    if (value.isObject()) object = value.toObject();
  } catch (const lk::JsonFormatError&) {
  }
  if (object) readAnswers(*object);
  try {
    const lk::E2eeMeta meta = lk::decodeE2eeMeta(input);
    // Only an object reads; the key came from the folder's key when that one is set.
    if (!object) std::abort();
    const QJsonValue folder = object->value(QLatin1String("wrapped_folder_key"));
    const char* key = folder.isUndefined() || folder.isNull() ? "wrapped_file_key" : "wrapped_folder_key";
    checkBytes(meta.wrappedKey, *object, key);
    if (meta.sealedName != object->value(QLatin1String("sealed_name")).toString()) std::abort();
  } catch (const lk::JsonFormatError&) {
  } catch (const lk::E2eeFormatException&) {
  }
  return 0;
}
