/*
 * Checks the vitals conversions at the values where their result changes: unit limits, status
 * limits, and sums past the 64-bit range. Each test calls the functions directly on literal input,
 * with no JSON involved.
 */
#include "features/dashboard/nas_vitals.h"

#include <gtest/gtest.h>

#include <limits>

namespace lk {
namespace {

TEST(NasVitalsText, BitRatesPickTheirUnit) {
  const struct {
    double mbps;
    BitrateParts parts;
  } cases[] = {
      {12.34, {"12.3", "Mbps"}}, {1.0, {"1.0", "Mbps"}}, {0.999, {"999", "Kbps"}}, {0.5, {"500", "Kbps"}},
      {0.001, {"1", "Kbps"}},    {0.0004, {"0", "bps"}}, {0.0, {"0", "bps"}},      {-3.0, {"0", "bps"}},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBitrateParts(c.mbps), c.parts) << c.mbps;
}

TEST(NasVitalsText, CapitalizeShowsEnumNames) {
  EXPECT_EQ(capitalize(QString()), QString());
  EXPECT_EQ(capitalize(toString(VitalStatus::normal)), "Normal");
  EXPECT_EQ(capitalize(toString(DiskStatus::failing)), "Failing");
  EXPECT_EQ(capitalize(QStringLiteral("hOT")), "Hot");
  EXPECT_EQ(capitalize(QStringLiteral("é")), "É");
}

TEST(NasVitalsText, UptimeAndStatusesAtTheirEdges) {
  EXPECT_EQ(uptimeTexts(86400), std::make_pair(QString("1 days"), QString("0 hours")));
  // One second short of a day, so the hours lead and the minutes fill the second text.
  EXPECT_EQ(uptimeTexts(86399), std::make_pair(QString("23 hours"), QString("59 mins")));
  EXPECT_EQ(uptimeTexts(0), std::make_pair(QString("0 mins"), QString()));
  EXPECT_EQ(cpuStatusOf(60.01), VitalStatus::warm);
  EXPECT_EQ(cpuStatusOf(-5.0), VitalStatus::normal);
  EXPECT_EQ(diskStatusOf(QStringLiteral("HEALTHY")), DiskStatus::healthy);
  EXPECT_EQ(diskStatusOf(QString()), DiskStatus::unknown);
}

TEST(NasVitalsText, SizesPastSixtyFourBitsStopAtTheLargestValue) {
  VitalsReading reading;
  // Two drives of this size overflow the sum, so used and total both stop at the maximum and their
  // quotient is exactly 1.0. A total wrapped to a negative number would give 0.0 and no storage
  // alert.
  const qint64 big = std::numeric_limits<qint64>::max() - 1;
  reading.disks = {DiskHealth{.usedBytes = big, .totalBytes = big}, DiskHealth{.usedBytes = big, .totalBytes = big}};
  const NasDetails details = nasDetailsFrom(reading, 0, 0);
  EXPECT_EQ(details.vitals.storageFraction, 1.0);
  EXPECT_EQ(details.alerts[0].message, "Storage is critically full: 100% used");
}

}  // namespace
}  // namespace lk
