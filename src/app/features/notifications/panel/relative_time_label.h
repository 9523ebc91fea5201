#pragma once

#include <QDateTime>
#include <QString>

namespace lk {

// The short age of a notification row: "now" under a minute and for a time ahead,
// then whole minutes "m ago", hours "h ago", days "d ago".
QString relativeTimeLabel(const QDateTime& time, const QDateTime& now);

}  // namespace lk
