#pragma once

#include <QDateTime>
#include <QString>

namespace lk {

// Who views a preview link and when: from a watermark value "viewer|unix-seconds".
struct WatermarkStamp {
  QString viewer;
  QDateTime time;  // local time
  bool operator==(const WatermarkStamp&) const = default;
};

// The viewer is the first part when not empty, else "anonymous"; the time the second
// part read as whole seconds since 1970 (UTC), else now; both in local time.
WatermarkStamp watermarkFromHeader(const QString& value, const QDateTime& now);
// "2026-03-07 09:05" of the local time.
QString formatWatermarkStamp(const QDateTime& time);
// viewer + " • " + the stamp.
QString watermarkLabel(const WatermarkStamp& stamp);

}  // namespace lk
