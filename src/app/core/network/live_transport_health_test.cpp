/*
 * Checks the silence arithmetic and its thresholds with times chosen by the test, so no clock is
 * involved. A table covers the boundaries, and a second test walks one object through answer,
 * progress, clear and reset.
 */
#include "core/network/live_transport_health.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(LiveTransportHealth, SilenceTable) {
  struct Case {
    const char* name;
    std::optional<qint64> answer, progress;
    qint64 now;
    qint64 silence;
    bool within, verifying, tearDown;
  };
  const Case cases[] = {
      {"no activity", std::nullopt, std::nullopt, 100'000, 0, false, false, false},
      {"fresh progress beats old answer", 60'000, 99'000, 100'000, 1'000, true, false, false},
      {"answer only, just under 3 s", 97'001, std::nullopt, 100'000, 2'999, true, false, false},
      {"progress only, exactly 3 s", std::nullopt, 97'000, 100'000, 3'000, false, true, false},
      {"exactly 30 s", 70'000, 50'000, 100'000, 30'000, false, true, true},
  };
  for (const auto& c : cases) {
    LiveTransportHealth h;
    if (c.answer) h.answered(*c.answer);
    if (c.progress) h.recordProgress(*c.progress);
    EXPECT_EQ(h.silentFor(c.now), c.silence) << c.name;
    EXPECT_EQ(h.answeredWithin(c.now), c.within) << c.name;
    EXPECT_EQ(h.isVerifying(c.now), c.verifying) << c.name;
    EXPECT_EQ(h.shouldTearDown(c.now), c.tearDown) << c.name;
  }
}

TEST(LiveTransportHealth, AnsweredGivesGapSincePreviousActivity) {
  LiveTransportHealth h;
  EXPECT_EQ(h.answered(1'000), std::nullopt);
  h.recordProgress(4'000);
  // Measured from the progress at 4'000, not from the answer at 1'000.
  EXPECT_EQ(h.answered(10'000), 6'000);

  // With progress cleared the answer at 10'000 still stands, so the silence at 12'000 is 2'000;
  // reset() forgets both.
  h.clearProgress();
  EXPECT_EQ(h.lastAnswerMs(), 10'000);
  EXPECT_EQ(h.silentFor(12'000), 2'000);
  h.reset();
  EXPECT_EQ(h.answered(20'000), std::nullopt);
}

}  // namespace
}  // namespace lk
