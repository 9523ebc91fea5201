// The vitals answer of a NAS: any JSON value. A reading either throws JsonFormatError
// or gives details with one drive per listed drive, at least one alert (each "just
// now"), the CPU status its temperature gives, uptime and storage texts, and a device
// card whose counts fit its drives; the same answer reads the same twice.
#include <cstdlib>

#include "features/dashboard/device_card_data.h"
#include "features/dashboard/nas_vitals.h"
#include "support/json_input.h"

namespace {

lk::NasDetails readAll(const QJsonObject& json) {
  lk::VitalsReading reading = lk::VitalsReading::fromJson(json);
  reading.readPictureCopies(json);
  return lk::nasDetailsFrom(reading, 1.5, 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> input = lk::fuzz::jsonOf(data, size);
  if (!input || !input->isObject()) return 0;
  const QJsonObject json = input->toObject();
  lk::fuzz::tryRead([&] {
    const lk::NasDetails details = readAll(json);
    if (!(details == readAll(json))) std::abort();
    const QJsonValue drives = json.value(QStringLiteral("Drives"));
    const qsizetype listed = drives.isArray() ? drives.toArray().size() : 0;
    if (details.disks.size() != listed) std::abort();
    if (details.alerts.isEmpty()) std::abort();
    for (const lk::AlertItem& alert : details.alerts) {
      if (alert.time != QStringLiteral("just now") || alert.title.isEmpty()) std::abort();
    }
    const lk::SystemVitals& v = details.vitals;
    if (v.cpuStatus != lk::cpuStatusOf(v.cpuTempC)) std::abort();
    if (v.uptimeText.isEmpty() || v.storageText.isEmpty() || v.usedText.isEmpty()) std::abort();
    for (const lk::DiskHealth& disk : details.disks) {
      if (disk.label.isEmpty()) std::abort();
    }
    lk::NasSummary row;
    row.id = QStringLiteral("nas");
    const lk::DeviceCardData card = lk::buildDeviceCardData(std::nullopt, details, row);
    if (card.totalDrives != details.disks.size() || card.drives.size() != details.disks.size()) std::abort();
    if (card.healthyDrives + card.unknownDrives > card.totalDrives || !card.loaded) std::abort();
    if (card.toVariant().value(QStringLiteral("drives")).toList().size() != card.totalDrives) std::abort();
  });
  return 0;
}
