/*
 * Checks the labels as exact strings, with inputs placed mostly on either side of a unit change.
 * The table loops print the input on a mismatch and go on with the next row.
 */
#include <gtest/gtest.h>

#include "core/files/file_format.h"

namespace lk {
namespace {

using namespace std::chrono_literals;

TEST(FormatBytesTest, UnitBoundaries) {
  // The unit is picked before rounding: 3000000 / 1048576 = 2.861 gives "2.9 MB".
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // rounds up into the next unit's number, keeps its own unit
      {1048576, "1.0 MB"},
      {3000000, "2.9 MB"},
      {1073741824, "1.0 GB"},
      {1099511627775LL, "1024.0 GB"},
      {1099511627776LL, "1.0 TB"},
      {1099511627776LL * 2048, "2048.0 TB"},  // no larger unit
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(FormatRateTest, RoundsToWholeBytesThenFormats) {
  EXPECT_EQ(formatRate(2048.4), QStringLiteral("2.0 KB/s"));
  EXPECT_EQ(formatRate(1023.5), QStringLiteral("1.0 KB/s"));  // half away from zero: 1024
  EXPECT_EQ(formatRate(1023.4), QStringLiteral("1023 B/s"));
  EXPECT_EQ(formatRate(0), QStringLiteral("0 B/s"));
}

TEST(FormatTimeLeftTest, SecondsMinutesAndHours) {
  // Part seconds are cut off (59900 ms counts as 59 s), and zero or negative times read as 1 sec.
  // 3661 s is rounded up to 62 minutes, hence 1 h 2 min.
  const struct {
    std::chrono::milliseconds d;
    const char* text;
  } cases[] = {
      {59900ms, "about 59 sec left"}, {1999ms, "about 1 sec left"},    {0ms, "about 1 sec left"},
      {-3000ms, "about 1 sec left"},  {60s, "about 1 min left"},       {61s, "about 2 min left"},
      {3599s, "about 1 h left"},      {3661s, "about 1 h 2 min left"}, {7200s, "about 2 h left"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTimeLeft(c.d), QString::fromLatin1(c.text)) << c.d.count();
}

}  // namespace
}  // namespace lk
