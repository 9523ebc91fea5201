#include "core/theme/components/relative_time.h"

namespace lk {

QString relativeTime(const QDateTime& then, const QDateTime& now) {
  if (!then.isValid() || !now.isValid()) return QStringLiteral("just now");
  const qint64 seconds = then.secsTo(now);
  if (seconds < 60) return QStringLiteral("just now");
  if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral("m ago");
  if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral("h ago");
  return QString::number(seconds / 86400) + QStringLiteral("d ago");
}

}  // namespace lk
