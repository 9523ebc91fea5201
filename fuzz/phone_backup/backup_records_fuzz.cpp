// An answer of the NAS's backup API: any JSON. What reads as a record writes itself
// back in the table's key order and reads again the same (its last run as the same
// instant, now in UTC); every reader either reads or refuses with a format error, and
// reading twice gives the same value.
#include <cstdlib>

#include "features/phone_backup/backup_records.h"
#include "support/json_input.h"

namespace {

void checkRecord(const lk::PhoneBackup& record) {
  const QByteArray written = record.toJson().toText();
  const std::optional<QJsonObject> again = lk::json_read::parseObject(written);
  if (!again) std::abort();
  lk::PhoneBackup reread;
  try {
    reread = lk::PhoneBackup::fromJson(*again);
  } catch (const lk::JsonFormatError&) {
    std::abort();  // what it wrote it must read
  }
  if (!(reread == record) || reread.toJson().toText() != written) std::abort();
  if (reread.lastRunAt && reread.lastRunAt->timeSpec() != Qt::UTC) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> reply = lk::fuzz::jsonOf(data, size);
  if (!reply || !reply->isObject()) return 0;
  const QJsonObject json = reply->toObject();
  lk::fuzz::tryRead([&] { checkRecord(lk::PhoneBackup::fromJson(json)); });
  lk::fuzz::tryRead([&] {
    const QList<lk::PhoneBackup> list = lk::backup_wire::backupListFromJson(json);
    for (const lk::PhoneBackup& record : list) checkRecord(record);
  });
  lk::fuzz::tryRead([&] {
    const lk::CheckResult result = lk::CheckResult::fromJson(json);
    if (!(lk::CheckResult::fromJson(json) == result)) std::abort();
    for (const lk::ReviewItem& item : result.deleted)
      if (item.thumbnailAssetId) std::abort();
  });
  lk::fuzz::tryRead([&] {
    const lk::DestinationInfo info = lk::DestinationInfo::fromJson(json);
    if (!(lk::DestinationInfo::fromJson(json) == info)) std::abort();
  });
  lk::fuzz::tryRead([&] {
    const QList<lk::LeftOutItem> items = lk::backup_wire::leftOutListFromJson(json);
    for (const lk::LeftOutItem& item : items)
      if (!item.recordedAt.isValid()) std::abort();
  });
  return 0;
}
