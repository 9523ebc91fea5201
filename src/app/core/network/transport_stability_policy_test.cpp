/*
 * Drives the policy through a table of evaluations and checks the transport returned at each step.
 * One policy object lives through a whole case, so an expected value depends on the steps before
 * it. A separate test covers reset() and a ranking passed in by the caller.
 */
#include "core/network/transport_stability_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lk {
namespace {

using T = ConnTransport;

struct Step {
  T observed;
  bool hold;
  T expected;
};

struct Case {
  const char* name;
  std::optional<T> start;  // evaluated once first to set the current transport
  std::vector<Step> steps;
};

class StabilityTable : public ::testing::TestWithParam<Case> {};

TEST_P(StabilityTable, FollowsSteps) {
  const Case& c = GetParam();
  TransportStabilityPolicy policy;
  // Without a start the policy has no current transport, so the first step of the case is accepted
  // at once.
  if (c.start) {
    ASSERT_EQ(policy.evaluate(*c.start), *c.start);
  }
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    EXPECT_EQ(policy.evaluate(s.observed, s.hold), s.expected) << c.name << " step " << i;
  }
}

// The interrupted run counts lan to 2, then cloudflare clears the count, so lan needs three fresh
// sightings. Alternating candidates put the count back to 1 each time, below both thresholds.
// Tests are named by index because gtest accepts no spaces or commas in a parameter name.
INSTANTIATE_TEST_SUITE_P(
    TransportStabilityPolicy, StabilityTable,
    ::testing::Values(Case{"first evaluation takes anything", std::nullopt, {{T::offline, false, T::offline}}},
                      Case{"interrupted better run is forgotten",
                           T::cloudflare,
                           {{T::lan, false, T::cloudflare},
                            {T::lan, false, T::cloudflare},
                            {T::cloudflare, false, T::cloudflare},
                            {T::lan, false, T::cloudflare},
                            {T::lan, false, T::cloudflare},
                            {T::lan, false, T::lan}}},
                      Case{"worse switches on second sighting",
                           T::lan,
                           {{T::offline, false, T::lan}, {T::offline, false, T::offline}}},
                      Case{"hold blocks better, count survives the hold",
                           T::cloudflare,
                           {{T::lan, true, T::cloudflare},
                            {T::lan, true, T::cloudflare},
                            {T::lan, true, T::cloudflare},
                            {T::lan, false, T::lan}}},
                      Case{"hold never delays a worse transport",
                           T::lan,
                           {{T::cloudflare, true, T::lan}, {T::cloudflare, true, T::cloudflare}}},
                      Case{"alternating candidates never switch",
                           T::cloudflare,
                           {{T::lan, false, T::cloudflare},
                            {T::customDomain, false, T::cloudflare},
                            {T::lan, false, T::cloudflare},
                            {T::customDomain, false, T::cloudflare},
                            {T::lan, false, T::cloudflare},
                            {T::customDomain, false, T::cloudflare}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TransportStabilityPolicy, ResetForgetsEverythingAndCustomRankApplies) {
  // Reverse ranking: offline best.
  TransportStabilityPolicy policy([](ConnTransport t) { return -static_cast<int>(t); });
  policy.evaluate(T::lan);
  // lan is current by now; the reversed rank makes offline the better one, so this starts a run of
  // one out of three.
  policy.evaluate(T::offline);
  EXPECT_EQ(policy.candidate(), T::offline);
  EXPECT_EQ(policy.count(), 1);
  policy.evaluate(T::offline);
  EXPECT_EQ(policy.evaluate(T::offline), T::offline);  // better under this rank: three sightings

  policy.reset();
  EXPECT_FALSE(policy.current());
  EXPECT_FALSE(policy.candidate());
  EXPECT_EQ(policy.count(), 0);
  // With no current transport one sighting is enough. Had offline stayed current, this first
  // sighting of cloudflare would still return offline.
  EXPECT_EQ(policy.evaluate(T::cloudflare), T::cloudflare);
}

}  // namespace
}  // namespace lk
