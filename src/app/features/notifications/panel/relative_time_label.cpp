/*
 * Delegates to the shared relativeTime, passing "now" as the wording for ages under a minute.
 */
#include "features/notifications/panel/relative_time_label.h"

#include "core/theme/components/relative_time.h"

namespace lk {

QString relativeTimeLabel(const QDateTime& time, const QDateTime& now) {
  return relativeTime(time, now, QStringLiteral("now"));
}

}  // namespace lk
