// One NAS entry of the account card (its device id is the object's key in the
// card). An entry that reads gives the same entry back from its own cache form.
#include <cstdlib>

#include "core/nas_plane/data_plane_card_entry.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  const QString deviceId = json_read::asText(json->value(QLatin1String("device_id"))).value_or(QStringLiteral("nas-1"));
  CardNasEntry entry;
  try {
    entry = CardNasEntry::fromJson(deviceId, *json);
  } catch (const JsonFormatError&) {
    return 0;
  }
  (void)entry.candidateUrls(QStringLiteral("http://127.0.0.1:7070"));
  (void)entry.primaryAddress();
  (void)entry.toConnectionProfile();
  const auto written = json_read::parseObject(entry.toCacheJson().toText());
  if (!written) std::abort();
  try {
    if (CardNasEntry::fromJson(deviceId, *written) != entry) std::abort();
  } catch (const JsonFormatError&) {
    std::abort();
  }
  return 0;
}
