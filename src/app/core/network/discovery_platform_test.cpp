/*
 * Checks that a platform built for a test run finds no interfaces, prefixes or services and
 * reports one fixed link.
 */
#include "core/network/discovery_platform.h"

#include <gtest/gtest.h>

#include "core/network/client_link.h"
#include "core/network/mdns_scanner.h"
#include "support/test_support.h"

namespace lk {
namespace {

TEST(DiscoveryPlatform, TestRunIsInert) {
  test::VirtualTimerSource timers;
  DiscoveryPlatform platform = makeDiscoveryPlatform(timers, true);
  EXPECT_TRUE(platform.interfaces->list().isEmpty());
  EXPECT_TRUE(platform.sweepPrefixes().isEmpty());
  EXPECT_EQ(test::runTaskVirtual(checkClientLink(*platform.connectivity), timers), ClientLink::other);
  MdnsScanner scanner(platform.mdnsClientFactory);
  EXPECT_TRUE(test::runTaskVirtual(scanner.scan(), timers).isEmpty());
  // The finished scan must not leave a timer waiting on the virtual clock.
  EXPECT_EQ(timers.pendingCount(), 0);
}

}  // namespace
}  // namespace lk
