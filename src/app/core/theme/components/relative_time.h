#pragma once

#include <QDateTime>
#include <QString>

namespace lk {

// How long ago `then` was at `now`: "just now" under a minute (and for a time ahead),
// then whole minutes "m ago", hours "h ago", days "d ago", rounded down.
QString relativeTime(const QDateTime& then, const QDateTime& now);

}  // namespace lk
