#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

#include "core/theme/components/chart_geometry.h"
#include "features/admin/reports/reports_models.h"

// What the reports screen draws, worked out before drawing: the chart series, their
// labels and the earliest-sample notice.
namespace lk::reports {

// One line per scope label in order of first appearance: x = the point's place in its
// group, y = its bytes, colour = the group's place.
QList<charts::Series> storageSeries(const StorageTrendReport& report);
// Uploads, downloads and deletes per day, in list order.
QList<QList<double>> activityGroups(const ActivityReport& report);
// Temperature (colour 0) where present; memory used in percent (colour 1) where both
// memory values are there and the total is above 0. A series without points is left
// out; the other keeps its colour.
QList<charts::Series> systemSeries(const SystemTrendReport& report);

QString storageAccessibilityLabel(const QList<charts::Series>& series);
QString activityAccessibilityLabel(const ActivityReport& report);
QString systemAccessibilityLabel(const SystemTrendReport& report);

// The axis texts: bytes of the value taken as an integer; whole numbers (truncated).
QString bytesLabel(double value);
QString wholeLabel(double value);

// The earliest sample of each tab: the smallest TakenAt, the first day, the first
// point; none for an empty list.
std::optional<CardTime> earliestStorageSample(const StorageTrendReport& report);
std::optional<CardTime> earliestActivitySample(const ActivityReport& report);
std::optional<CardTime> earliestSystemSample(const SystemTrendReport& report);
// The notice when the earliest sample is more than 6 h after `since` (exactly 6 h:
// none), its date as YYYY-MM-DD in the zone it was read in.
std::optional<QString> earliestSampleNotice(const CardTime& since, const std::optional<CardTime>& earliest);

// The line chart's QML form: [{ points: [{ x, y }], colorIndex }].
QVariantList seriesForQml(const QList<charts::Series>& series);
QVariantList groupsForQml(const QList<QList<double>>& groups);

}  // namespace lk::reports
