/*
 * Formats the gap between two moments in its largest whole unit; the shorter overload only
 * supplies the default text.
 */
#include "core/theme/components/relative_time.h"

namespace lk {

QString relativeTime(const QDateTime& then, const QDateTime& now) {
  return relativeTime(then, now, QStringLiteral("just now"));
}

QString relativeTime(const QDateTime& then, const QDateTime& now, const QString& underAMinute) {
  if (!then.isValid() || !now.isValid()) return underAMinute;
  const qint64 seconds = then.secsTo(now);
  // A time ahead gives negative seconds and ends here too. 5400 seconds pass on to 5400 / 3600 =
  // 1, "1h ago".
  if (seconds < 60) return underAMinute;
  if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral("m ago");
  if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral("h ago");
  return QString::number(seconds / 86400) + QStringLiteral("d ago");
}

}  // namespace lk
