/*
 * Parses a watermark value into viewer and time, then formats both as one line. The caller passes
 * the current time, so parsing reads no clock.
 */
#include "features/sharing/album/watermark_stamp.h"

#include <QStringList>

namespace lk {

WatermarkStamp watermarkFromHeader(const QString& value, const QDateTime& now) {
  // An empty value still splits into one empty part, hence "anonymous".
  const QStringList parts = value.split(u'|');
  WatermarkStamp stamp;
  stamp.viewer = !parts.isEmpty() && !parts.first().isEmpty() ? parts.first() : QStringLiteral("anonymous");
  stamp.time = now.toLocalTime();
  if (parts.size() >= 2) {
    bool ok = false;
    const qint64 seconds = parts.at(1).toLongLong(&ok);
    // A number past what a date can hold keeps the current time.
    if (ok) {
      const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
      // A number can parse and still give a year beyond 9999, which the four-digit format could
      // not hold.
      if (at.isValid() && at.date().year() >= 1 && at.date().year() <= 9999) stamp.time = at.toLocalTime();
    }
  }
  return stamp;
}

QString formatWatermarkStamp(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString watermarkLabel(const WatermarkStamp& stamp) {
  return stamp.viewer + QStringLiteral(" \u2022 ") + formatWatermarkStamp(stamp.time);
}

}  // namespace lk
