// A NAS's drive list (GET /api/v1/drives): the decoded value as a list, and as one
// drive. A list that reads has one drive per element, each read as fromJson reads it.
#include <QJsonArray>

#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/drives/storage_drive.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json) return 0;
  const QJsonValue& value = *json;
  try {
    const QList<StorageDrive> drives = StorageDrive::listFromJson(value);
    const QJsonArray list = value.toArray();
    if (drives.size() != list.size()) std::abort();
    for (qsizetype i = 0; i < drives.size(); ++i)
      if (!(drives[i] == StorageDrive::fromJson(list[i].toObject()))) std::abort();
  } catch (const JsonFormatError&) {
  }
  if (value.isObject()) {
    try {
      const StorageDrive drive = StorageDrive::fromJson(value.toObject());
      if (drive.name.isEmpty() && !drive.mountPath.isEmpty()) std::abort();
    } catch (const JsonFormatError&) {
    }
  }
  return 0;
}
