/*
 * Checks the wait sequences, the survival threshold and the loss of a recorded connection start on
 * failure.
 */
#include "core/network/p2p_backoff_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lk {
namespace {

std::vector<qint64> waits(P2pBackoffPolicy& policy, int n) {
  std::vector<qint64> out;
  for (int i = 0; i < n; ++i) out.push_back(policy.arm() / 1000);
  return out;
}

TEST(P2pBackoffPolicy, WaitSequences) {
  P2pBackoffPolicy defaults;
  EXPECT_EQ(waits(defaults, 10), (std::vector<qint64>{10, 20, 40, 60, 60, 120, 240, 300, 300, 300}));

  // Both ceilings are equal here, so passing the failure threshold changes nothing.
  P2pBackoffPolicy media(P2pBackoffPolicy::Options{15'000, 60'000, 60'000, 5, 60'000});
  EXPECT_EQ(waits(media, 6), (std::vector<qint64>{15, 30, 60, 60, 60, 60}));
}

TEST(P2pBackoffPolicy, SurvivalWipesHistoryOnlyAfterThreshold) {
  struct Case {
    qint64 lastedMs;
    qint64 expectedNextWaitS;
  };
  // Two failures make the next wait 40 s. Lasting exactly 60,000 ms wipes that back to 10 s; one
  // millisecond less does not.
  for (const Case c : {Case{60'000, 10}, Case{59'999, 40}}) {
    P2pBackoffPolicy policy;
    waits(policy, 2);
    policy.connected(1'000);
    policy.connected(5'000);  // a second call keeps the first start
    policy.tick(1'000 + c.lastedMs);
    EXPECT_EQ(policy.arm() / 1000, c.expectedNextWaitS) << c.lastedMs;
  }
}

TEST(P2pBackoffPolicy, FailureForgetsConnectionStart) {
  P2pBackoffPolicy policy;
  policy.connected(0);
  // Drops the start recorded at 0, so the late tick has nothing to measure and the doubled wait
  // stays.
  policy.arm();
  policy.tick(120'000);  // no connection recorded any more: nothing wiped
  EXPECT_EQ(policy.failures(), 1);
  EXPECT_EQ(policy.arm(), 20'000);
  policy.reset();
  EXPECT_EQ(policy.arm(), 10'000);
}

}  // namespace
}  // namespace lk
