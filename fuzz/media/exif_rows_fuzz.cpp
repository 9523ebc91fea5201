// A gallery item as the NAS answers it ({"file": ..., "exif": ...}) or its EXIF object
// alone: the item's reader and the EXIF sheet's rows. The sheet has metadata exactly
// when it shows a row other than the dimensions.
#include <QDateTime>
#include <QVariantList>

#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/media/exif_rows.h"
#include "features/media/media_models.h"
#include "support/fuzz_support.h"

namespace {

void sheet(const lk::ExifInfo& exif) {
  const QList<lk::ExifRow> rows = lk::exifRows(exif);
  bool more = false;
  for (const lk::ExifRow& row : rows) {
    if (row.value.isEmpty()) std::abort();
    if (row.label != QLatin1String("Dimensions")) more = true;
  }
  if (lk::exifHasMetadata(exif) != more) std::abort();
  const QVariantMap qml = lk::exifForQml(exif);
  if (qml.value(QStringLiteral("rows")).toList().size() != rows.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<QJsonObject> json = lk::json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  const QDateTime readAt = QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC);
  try {
    sheet(lk::MediaItem::fromJson(*json, readAt).exif);
  } catch (const lk::JsonFormatError&) {
  }
  try {
    sheet(lk::ExifInfo::fromJson(*json));
  } catch (const lk::JsonFormatError&) {
  }
  return 0;
}
