#pragma once

#include <QDateTime>
#include <QString>

namespace lk {

// How long ago `then` was at `now`: "just now" under a minute (and for a time ahead),
// then whole minutes "m ago", hours "h ago", days "d ago", rounded down.
QString relativeTime(const QDateTime& then, const QDateTime& now);

// The same arithmetic with the caller's text for under a minute (and a time ahead).
QString relativeTime(const QDateTime& then, const QDateTime& now, const QString& underAMinute);

}  // namespace lk
