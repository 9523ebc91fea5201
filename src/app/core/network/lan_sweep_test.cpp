#include "core/network/lan_sweep.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/network/fake_mdns_client.h"
#include "core/network/nas_probes.h"
#include "core/network/nas_rediscovery.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeNas;
using fakes::SilentListener;

// Every test sweeps its own 127.0.N network so nothing else answers there.
std::string hostOf(int net, int host) { return "127.0." + std::to_string(net) + "." + std::to_string(host); }

std::unique_ptr<FakeNas> nasAt(int net, int host, uint16_t port, const std::string& id, bool claimed = false) {
  FakeNas::Options o;
  o.host = hostOf(net, host);
  o.port = port;
  o.deviceId = id;
  auto nas = std::make_unique<FakeNas>(o);
  if (claimed) nas->claim(nas->addUser("owner@example.test", "Owner", "owner").id);
  return nas;
}

struct LanSweepTest : ::testing::Test {
  QtTimerSource timers;
  // The default source is empty, so a sweep sends nothing unless a test supplies prefixes, as
  // over() does.
  LanSweep sweep{timers, [] { return QStringList(); }};

  QList<NasDevice> run(LanSweep::Options options) {
    return test::runTask(sweep.sweepLanForNas(std::move(options)), 60000);
  }

  static LanSweep::Options over(int net) {
    LanSweep::Options o;
    o.prefixes = [net] { return QStringList{QString::fromStdString("127.0." + std::to_string(net))}; };
    return o;
  }
};

TEST_F(LanSweepTest, PortOrderOfBothPasses) {
  using Ports = QList<int>;
  EXPECT_EQ(LanSweep::sweepPorts({}),
            std::make_pair(Ports{7070}, Ports{7071, 7072, 7073, 7074, 7075, 7076, 7077, 7078, 7079}));
  // 7070 given again and 7074 given twice are both taken once, and 7074 leaves the second pass.
  EXPECT_EQ(LanSweep::sweepPorts({7074, 7070, 7074}),
            std::make_pair(Ports{7070, 7074}, Ports{7071, 7072, 7073, 7075, 7076, 7077, 7078, 7079}));
  EXPECT_EQ(LanSweep::sweepPorts({8080}),
            std::make_pair(Ports{7070, 8080}, Ports{7071, 7072, 7073, 7074, 7075, 7076, 7077, 7078, 7079}));
}

TEST_F(LanSweepTest, SilenceRuleOnFailureText) {
  EXPECT_TRUE(LanSweep::isSilence(QStringLiteral("Network unreachable")));
  EXPECT_TRUE(LanSweep::isSilence(QStringLiteral("No route to host")));
  EXPECT_TRUE(LanSweep::isSilence(QStringLiteral("Connection Timed Out")));
  EXPECT_FALSE(LanSweep::isSilence(QStringLiteral("Connection refused")));
  EXPECT_FALSE(LanSweep::isSilence(QStringLiteral("Host not found")));
}

TEST_F(LanSweepTest, RefusedAndNotFoundHostsAreAskedAgainSilentOnesAreNot) {
  const int net = 61;
  // Hosts 2 and 6 sit in the same batch and answer with the same id; results are stored in pair
  // order, so the record of .6 replaces that of .2 but keeps its first place.
  auto claimed = nasAt(net, 2, 7070, "nas-a", true);
  auto sameIdLater = nasAt(net, 6, 7070, "nas-a", true);
  // The request to .3 on 7070 gets no answer and runs into the time limit, so the host counts as
  // silent and the NAS on 7071 is not asked.
  SilentListener silent(hostOf(net, 3), 7070);
  auto behindSilence = nasAt(net, 3, 7071, "nas-hidden");
  auto afterRefusal = nasAt(net, 4, 7073, "nas-b");           // 7070 refuses on .4
  FakeHttpServer notFound({hostOf(net, 5), 7070, false, 1});  // no routes: 404
  auto afterNotFound = nasAt(net, 5, 7079, "nas-c");
  FakeHttpServer garbage({hostOf(net, 7), 7070, false, 1});
  garbage.route("GET", "/api/v1/device/info", [](const fakes::HttpRequest&) {
    return fakes::HttpResponse::json(200, {{"device_id", 42}});  // wrong type: a host, no NAS
  });
  auto afterGarbage = nasAt(net, 7, 7071, "nas-d");

  const QList<NasDevice> devices = run(over(net));

  QStringList ids;
  for (const NasDevice& d : devices) ids.append(d.id);
  // nas-a comes from the first pass; the others follow from the second pass in host order 4, 5, 7.
  EXPECT_EQ(ids, (QStringList{"nas-a", "nas-b", "nas-c", "nas-d"}));
  ASSERT_FALSE(devices.isEmpty());
  // The same NAS on two addresses: once, with the record probed later, completed
  // with its claim information.
  EXPECT_EQ(devices[0].ip, QString::fromStdString(hostOf(net, 6)));
  EXPECT_TRUE(devices[0].claimed);
  EXPECT_TRUE(devices[0].claimedBy.has_value());
  EXPECT_EQ(behindSilence->server().requestCount("*", "*"), 0);
  // The second pass asks the nine other ports, so 7070 is not asked twice.
  EXPECT_EQ(notFound.requestCount("GET", "/api/v1/device/info"), 1);
}

TEST_F(LanSweepTest, StopIdEndsTheSweepAfterItsBatch) {
  const int net = 62;
  auto first = nasAt(net, 10, 7070, "nas-first");  // batch 1 (hosts 1-64)
  auto wanted = nasAt(net, 70, 7070, "nas-stop");  // batch 2 (hosts 65-128)
  // Host 100 shares batch 2 with the wanted one, so its answer is already in when the stop is
  // checked.
  auto sameBatch = nasAt(net, 100, 7070, "nas-same-batch");
  auto later = nasAt(net, 200, 7070, "nas-later");  // batch 4
  auto secondPass = nasAt(net, 1, 7071, "nas-second-pass");

  LanSweep::Options options = over(net);
  options.stopAtDeviceId = QStringLiteral("nas-stop");
  const QList<NasDevice> devices = run(options);

  QStringList ids;
  for (const NasDevice& d : devices) ids.append(d.id);
  EXPECT_EQ(ids, (QStringList{"nas-first", "nas-stop", "nas-same-batch"}));
  EXPECT_EQ(later->server().requestCount("*", "*"), 0);
  // Port 7071 on host 1 belongs to the second pass, which the stop id cancels.
  EXPECT_EQ(secondPass->server().requestCount("*", "*"), 0);
}

TEST_F(LanSweepTest, NoPrefixesOrFailingSourceGiveEmptyWithoutRequests) {
  EXPECT_TRUE(run({}).isEmpty());
  LanSweep::Options failing;
  failing.prefixes = []() -> QStringList { throw std::runtime_error("interfaces cannot be listed"); };
  EXPECT_TRUE(run(failing).isEmpty());
}

TEST_F(LanSweepTest, KnockAsksEveryPortOfEveryHostAtOnceAndFiltersById) {
  const int net = 63;
  std::vector<std::unique_ptr<FakeHttpServer>> servers;
  for (int host = 1; host <= 2; ++host) {
    for (uint16_t port = 7070; port <= 7079; ++port) {
      auto server = std::make_unique<FakeHttpServer>(FakeHttpServer::Options{hostOf(net, host), port, false, 1});
      // A held request stays unanswered until release, so if the knock sent its requests one after
      // another, some server would still show a count of zero.
      fakes::Fault hold;
      hold.hold = true;
      server->setFault("*", "*", hold);
      servers.push_back(std::move(server));
    }
  }
  // Two devices on one host show that the knock goes by id and not by the first answer, since 7070
  // comes before 7072.
  auto wanted = nasAt(net, 3, 7072, "nas-wanted");
  auto other = nasAt(net, 3, 7070, "nas-other");

  test::Started<QList<NasDevice>> knock(
      sweep.knockKnownHosts({QString::fromStdString(hostOf(net, 1)), QString::fromStdString(hostOf(net, 2)),
                             QString::fromStdString(hostOf(net, 3))},
                            QStringLiteral("nas-wanted")));
  // All twenty held at the same time: nothing waits for another.
  ASSERT_TRUE(test::waitUntil([&] {
    for (auto& s : servers)
      if (s->heldCount("*", "*") != 1) return false;
    return true;
  }));
  for (auto& s : servers) s->release("*", "*");
  ASSERT_TRUE(test::waitUntil([&] { return knock.done(); }));
  const QList<NasDevice> devices = knock.result();
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].id, QStringLiteral("nas-wanted"));
  EXPECT_EQ(devices[0].port, 7072);

  EXPECT_TRUE(test::runTask(sweep.knockKnownHosts({}, QStringLiteral("nas-wanted"))).isEmpty());
}

// Any host may answer; one whose answer passes the probes' bound is a host, not a NAS.
TEST_F(LanSweepTest, AnAnswerOverTheBoundIsAHostNotANas) {
  const int net = 65;
  const auto named = [&](int host, uint16_t port, const std::string& id, size_t nameBytes) {
    FakeNas::Options o;
    o.host = hostOf(net, host);
    o.port = port;
    o.deviceId = id;
    o.name = std::string(nameBytes, 'n');
    return std::make_unique<FakeNas>(o);
  };
  constexpr size_t kMax = NasProbes::kMaxAnswerBytes;
  // The name alone reaches the bound, so the JSON around it pushes the answer over.
  auto bloated = named(2, 7070, "nas-bloated", kMax);
  auto behind = named(2, 7071, "nas-behind", 10);
  // Leaves 1000 bytes for the rest of the answer, so it stays within the bound.
  auto longName = named(3, 7070, "nas-long-name", kMax - 1000);

  QStringList ids;
  for (const NasDevice& d : run(over(net))) ids.append(d.id);
  // The long name is found in the first pass, on port 7070; .2 merely responded there, so its NAS
  // on 7071 turns up in the second.
  EXPECT_EQ(ids, (QStringList{"nas-long-name", "nas-behind"}));
  EXPECT_EQ(bloated->server().requestCount("GET", "/api/v1/device/info"), 1);

  const QString host = QString::fromStdString(hostOf(net, 2));
  // The knock shares the same bound: the oversized answer is dropped even for the id that was
  // asked for, while the neighbouring port still counts.
  EXPECT_TRUE(test::runTask(sweep.knockKnownHosts({host}, QStringLiteral("nas-bloated"))).isEmpty());
  EXPECT_EQ(test::runTask(sweep.knockKnownHosts({host}, QStringLiteral("nas-behind"))).size(), 1);
}

// The usual wiring over loopback: no announcement, a Wi-Fi link, no known hosts, so
// the sweep finds the NAS on its last known port; it sent no name.
TEST(NasRediscoveryLoopback, SweepFindsTheNasOnItsLastPortWithTheFallbackName) {
  const int net = 64;
  QtTimerSource timers;
  FakeHttpServer nameless({hostOf(net, 9), 7072, false, 1});
  nameless.route("GET", "/api/v1/device/info", [](const fakes::HttpRequest&) {
    // The name is left out, so the fallback name that probeHost passes in has to appear in the
    // result.
    return fakes::HttpResponse::json(200, {{"device_id", "nas-1"}, {"status", "unclaimed"}});
  });
  MdnsScanner scanner(FakeMdnsClient::factory(timers, std::make_shared<FakeMdnsClient::Script>()));
  FixedConnectivityService connectivity({ConnectivityKind::wifi});
  // Has to name the same network as net above.
  LanSweep sweep(timers, [] { return QStringList{QStringLiteral("127.0.64")}; });
  NasRediscovery rediscovery(NasRediscovery::sourcesFrom(scanner, connectivity, sweep));

  // The callback answers yes to whatever device it is handed, so the outcome hangs on the search
  // itself.
  const auto found = test::runTask(rediscovery.rediscover(
      QStringLiteral("nas-1"), 7072, [](NasDevice) { return []() -> QCoro::Task<bool> { co_return true; }(); }));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ip, QString::fromStdString(hostOf(net, 9)));
  EXPECT_EQ(found->port, 7072);
  EXPECT_EQ(found->name, QStringLiteral("Larkspen NAS"));
  EXPECT_EQ(nameless.requestCount("GET", "/api/v1/device/info"), 1);  // first pass only: it stopped there
}

}  // namespace
}  // namespace lk
