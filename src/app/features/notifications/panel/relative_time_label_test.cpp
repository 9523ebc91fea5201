/*
 * Checks the row label at the edges of its units and against the shared relativeTime it builds on.
 * The clock is a fixed UTC time, so the results do not depend on when the tests run.
 */
#include "features/notifications/panel/relative_time_label.h"

#include <gtest/gtest.h>

#include "core/theme/components/relative_time.h"

namespace lk {
namespace {

TEST(RelativeTimeLabel, CountsWholeUnitsAndSaysNowUnderAMinuteOrAhead) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
  struct Case {
    qint64 elapsedSeconds;
    const char* label;
  };
  // The values sit on both sides of each change of unit: 59 s is "now" and 60 s is "1m ago". The
  // last is one second short of ten days and still gives 9, since units are cut off, not rounded.
  const Case cases[] = {
      {0, "now"},
      {59, "now"},
      {-3600, "now"},  // a time ahead of the clock
      {60, "1m ago"},
      {59 * 60 + 59, "59m ago"},
      {3600, "1h ago"},
      {23 * 3600 + 59 * 60, "23h ago"},
      {24 * 3600, "1d ago"},
      {9 * 86400 + 86399, "9d ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsedSeconds);
    // Subtracting a negative elapsed time puts the moment ahead: -3600 lies one hour after now.
    EXPECT_EQ(relativeTimeLabel(now.addSecs(-c.elapsedSeconds), now), QString::fromLatin1(c.label));
  }
}

TEST(RelativeTimeLabel, DiffersFromTheKitsTextOnlyUnderAMinute) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
  EXPECT_EQ(relativeTime(now.addSecs(-30), now), QStringLiteral("just now"));
  EXPECT_EQ(relativeTimeLabel(now.addSecs(-30), now), QStringLiteral("now"));
  EXPECT_EQ(relativeTime(now.addSecs(-7200), now), relativeTimeLabel(now.addSecs(-7200), now));
  // No time at all reads as new rather than as a made-up age.
  EXPECT_EQ(relativeTimeLabel(QDateTime(), now), QStringLiteral("now"));
}

}  // namespace
}  // namespace lk
