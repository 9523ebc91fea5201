/*
 * Checks how a watermark value is parsed, with its fallbacks, and how the stamp is printed. Times
 * are compared as instants or built as local time, so the results do not hang on the machine's
 * time zone.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <vector>

#include "features/sharing/album/watermark_stamp.h"

namespace lk {
namespace {

TEST(WatermarkStampTest, FromHeaderReadsTheViewerAndTheTime) {
  const QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 30), Qt::UTC);
  const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC).toLocalTime();
  struct Case {
    const char* value;
    const char* viewer;
    QDateTime time;
  };
  // 1772874300 is 09:05:00 UTC on the same day, 30 seconds before now, so a fallback to now would
  // be noticed. "a|b|c" shows that a third part is ignored.
  const std::vector<Case> cases{
      {"", "anonymous", now},
      {"bob", "bob", now},
      {"|0", "anonymous", epoch},
      {"x|abc", "x", now},
      {"ann|1772874300", "ann", QDateTime::fromSecsSinceEpoch(1772874300, Qt::UTC)},
      {"a|b|c", "a", now},
      // Past what a date can hold: the current time.
      {"z|99999999999999999", "z", now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const WatermarkStamp stamp = watermarkFromHeader(QString::fromUtf8(c.value), now);
    EXPECT_EQ(stamp.viewer, QString::fromUtf8(c.viewer));
    EXPECT_EQ(stamp.time.toMSecsSinceEpoch(), c.time.toMSecsSinceEpoch());
    EXPECT_EQ(stamp.time.timeSpec(), Qt::LocalTime);
  }
}

TEST(WatermarkStampTest, TheStampIsTheLocalMinute) {
  // At 59 seconds the minute must be cut, not rounded up to 09:06.
  const QDateTime local(QDate(2026, 3, 7), QTime(9, 5, 59), Qt::LocalTime);
  EXPECT_EQ(formatWatermarkStamp(local), QStringLiteral("2026-03-07 09:05"));
  EXPECT_EQ(formatWatermarkStamp(local.toUTC()), QStringLiteral("2026-03-07 09:05"));
  EXPECT_EQ(watermarkLabel({QStringLiteral("anonymous"), local}), QStringLiteral("anonymous \u2022 2026-03-07 09:05"));
  EXPECT_EQ(formatWatermarkStamp(QDateTime(QDate(2026, 12, 1), QTime(23, 0), Qt::LocalTime)),
            QStringLiteral("2026-12-01 23:00"));
}

}  // namespace
}  // namespace lk
