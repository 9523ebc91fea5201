/*
 * Runs rediscover against canned sources and checks which of them were asked, in what order, and
 * what came back. Each test fills a shared World, calls run, then reads the records that the fake
 * sources and verifyIn left there. A World left as it is has Wi-Fi and empty device lists, so all
 * the searches run and find nothing.
 */
#include "core/network/nas_rediscovery.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_support.h"

namespace lk {
namespace {

NasDevice device(const QString& id, const QString& ip, const QString& name = QStringLiteral("Office")) {
  NasDevice d;
  d.id = id;
  d.name = name;
  d.ip = ip;
  d.port = 7070;
  d.online = true;
  return d;
}

// Canned answers of every source and a record of what was asked.
struct World {
  QList<NasDevice> mdns, knock, sweep;
  ClientLink link = ClientLink::wifi;
  QStringList calls;
  // Optional, so that a knock with an empty host list can be told from no knock at all.
  std::optional<QStringList> knockedHosts;
  std::optional<LanSweep::Options> sweepOptions;
  QStringList verified;  // ips
  QSet<QString> passes;  // ips that pass verification
  bool verifyThrows = false;
};

// Wraps a value in a task that has no wait of its own. The value is a parameter by value, so the
// coroutine owns it.
template <typename T>
QCoro::Task<T> ready(T value) {
  co_return value;
}

// Notes the address before it throws or answers, so `verified` holds failed checks too. The shared
// pointer is a value, which keeps the World alive for as long as the task.
QCoro::Task<bool> verifyIn(std::shared_ptr<World> w, NasDevice d) {
  w->verified.append(d.ip);
  if (w->verifyThrows) throw std::runtime_error("verification failed");
  co_return w->passes.contains(d.ip);
}

struct NasRediscoveryTest : ::testing::Test {
  // Must stay declared before `rediscovery`: members are set up in declaration order, and the
  // source lambdas copy this pointer.
  std::shared_ptr<World> w = std::make_shared<World>();
  // The lambdas read the World when they are called, not when they are made, so a test can fill it
  // after the fixture is built.
  NasRediscovery rediscovery{NasRediscovery::Sources{[w = w] {
                                                       w->calls.append("mdns");
                                                       return ready(w->mdns);
                                                     },
                                                     [w = w] {
                                                       w->calls.append("link");
                                                       return ready(w->link);
                                                     },
                                                     [w = w](QStringList hosts, QString) {
                                                       w->calls.append("knock");
                                                       w->knockedHosts = hosts;
                                                       return ready(w->knock);
                                                     },
                                                     [w = w](LanSweep::Options options) {
                                                       w->calls.append("sweep");
                                                       w->sweepOptions = options;
                                                       return ready(w->sweep);
                                                     }}};

  std::optional<NasDevice> run(int port = 7070, QStringList known = {}) {
    auto world = w;
    return test::runTask(rediscovery.rediscover(
        "nas-1", port, [world](NasDevice d) { return verifyIn(world, std::move(d)); }, std::move(known)));
  }
};

// The announced device carries the default name "Office", so an empty name shows that rediscover
// cleared it.
TEST_F(NasRediscoveryTest, MdnsHitComesBackWithEmptyNameAndStopsThere) {
  w->mdns = {device("other", "10.0.0.9"), device("nas-1", "10.0.0.2")};
  w->passes = {"10.0.0.2"};
  const auto found = run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ip, QStringLiteral("10.0.0.2"));
  EXPECT_TRUE(found->name.isEmpty());
  EXPECT_EQ(w->calls, QStringList{"mdns"});
  EXPECT_EQ(w->verified, QStringList{"10.0.0.2"});  // other ids are never verified
}

TEST_F(NasRediscoveryTest, FailedVerificationFallsThroughToKnockAndSweepInOrder) {
  w->mdns = {device("nas-1", "10.0.0.2")};
  w->knock = {device("nas-1", "10.0.0.3")};
  w->sweep = {device("nas-1", "10.0.0.4", "Larkspen NAS"), device("nas-1", "10.0.0.5")};
  w->passes = {"10.0.0.5"};
  const auto found = run(7072, {"10.0.0.3"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ip, QStringLiteral("10.0.0.5"));
  EXPECT_EQ(found->name, QStringLiteral("Office"));  // names from the sweep are kept
  EXPECT_EQ(w->calls, (QStringList{"mdns", "link", "knock", "sweep"}));
  EXPECT_EQ(w->verified, (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}));
  EXPECT_EQ(w->knockedHosts, QStringList{"10.0.0.3"});
  ASSERT_TRUE(w->sweepOptions);
  EXPECT_EQ(w->sweepOptions->extraPorts, QList<int>{7072});
  EXPECT_EQ(w->sweepOptions->stopAtDeviceId, QStringLiteral("nas-1"));
  EXPECT_FALSE(w->sweepOptions->prefixes);  // the sweep's own networks
}

TEST_F(NasRediscoveryTest, OnlyMdnsOnOtherLinks) {
  for (const ClientLink link : {ClientLink::other, ClientLink::none}) {
    w->calls.clear();
    w->link = link;
    // The knock would give a device that passes, so an empty result can only come from the link
    // check.
    w->knock = {device("nas-1", "10.0.0.3")};
    w->passes = {"10.0.0.3"};
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(w->calls, (QStringList{"mdns", "link"}));
  }
  // With the same canned knock, a change of link alone is enough for the device to be found.
  w->link = ClientLink::ethernet;
  EXPECT_TRUE(run());
}

// The error leaves at the first check, so the link is not read and no later search hides the
// failure.
TEST_F(NasRediscoveryTest, VerificationErrorEndsTheCall) {
  w->mdns = {device("nas-1", "10.0.0.2")};
  w->verifyThrows = true;
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(w->calls, QStringList{"mdns"});
}

TEST_F(NasRediscoveryTest, NothingFoundGivesNone) {
  EXPECT_EQ(run(), std::nullopt);
  // Compares with an empty list, not with none: the knock is asked even when no host is known.
  EXPECT_EQ(w->knockedHosts, QStringList{});
  EXPECT_EQ(w->calls, (QStringList{"mdns", "link", "knock", "sweep"}));
}

}  // namespace
}  // namespace lk
