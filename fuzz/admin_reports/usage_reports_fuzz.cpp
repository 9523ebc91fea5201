// The usage reports: any JSON text, read as each of the three reports. A report either
// reads or refuses with JsonFormatError; what reads keeps every point in its order, and
// the chart series account for each point exactly once (storage), at most once per
// series (system) and once per day (activity).
#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

#include "features/admin/reports/report_charts.h"
#include "features/admin/reports/reports_models.h"
#include "support/json_input.h"

namespace {

qsizetype listSize(const QJsonObject& json, const char* key) { return json.value(QLatin1String(key)).toArray().size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  const QJsonObject object = json->toObject();
  lk::fuzz::tryRead([&] {
    const lk::StorageTrendReport storage = lk::StorageTrendReport::fromJson(object);
    if (storage.points.size() != listSize(object, "Points")) std::abort();
    qsizetype drawn = 0;
    for (const lk::charts::Series& s : lk::reports::storageSeries(storage)) drawn += s.points.size();
    if (drawn != storage.points.size()) std::abort();
    const std::optional<lk::CardTime> earliest = lk::reports::earliestStorageSample(storage);
    if (earliest.has_value() == storage.points.isEmpty()) std::abort();
    lk::reports::earliestSampleNotice(storage.since, earliest);
    if (!(lk::StorageTrendReport::fromJson(object) == storage)) std::abort();
  });
  lk::fuzz::tryRead([&] {
    const lk::ActivityReport activity = lk::ActivityReport::fromJson(object);
    if (activity.dailyCounts.size() != listSize(object, "DailyCounts")) std::abort();
    if (activity.topUsers.size() != listSize(object, "TopUsers")) std::abort();
    if (lk::reports::activityGroups(activity).size() != activity.dailyCounts.size()) std::abort();
    lk::reports::earliestSampleNotice(activity.since, lk::reports::earliestActivitySample(activity));
  });
  lk::fuzz::tryRead([&] {
    const lk::SystemTrendReport system = lk::SystemTrendReport::fromJson(object);
    if (system.points.size() != listSize(object, "Points")) std::abort();
    for (const lk::charts::Series& s : lk::reports::systemSeries(system)) {
      if (s.points.isEmpty() || s.points.size() > system.points.size()) std::abort();
      if (s.colorIndex != 0 && s.colorIndex != 1) std::abort();
    }
    lk::reports::earliestSampleNotice(system.since, lk::reports::earliestSystemSample(system));
  });
  return 0;
}
