// The local claim information: the one-shot read against a fake NAS service on a
// loopback address of each test's own, and the polling on virtual time.
#include "features/discovery/local_claim_info_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/local_nas_port.h"
#include "core/network/nas_probes.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "features/discovery/discovery_module.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Gives runTaskVirtual a task that does nothing but sleep, so that the virtual clock moves on. The
// timers are held by reference and must outlive the task.
QCoro::Task<void> pass(test::VirtualTimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// The body is the same for every status, so tests using this fault can tell the cases apart by the
// status code alone.
fk::Fault withStatus(int status) {
  fk::Fault fault;
  fault.status = status;
  fault.body = R"({"error":{"code":"RATE_LIMITED","message":"slow down"}})";
  return fault;
}

fk::Fault dropped() {
  fk::Fault fault;
  fault.drop = true;
  return fault;
}

fk::Fault silence() {
  fk::Fault fault;
  fault.silent = true;
  return fault;
}

// One read as recordedFetch saw it, with times in milliseconds of the virtual clock.
struct Poll {
  qint64 start = 0;
  qint64 end = 0;
  QString statusBefore;  // "-" while nothing is known
};

// This computer's NAS service on its own 127.0.86.N: a fake NAS at an ephemeral port,
// with a port nothing listens on as the first candidate of the local probe.
class LocalClaimInfoTest : public ::testing::Test {
protected:
  // Can be called again within a test: the NAS, the probes, the notifier and the storage are all
  // replaced, so no remembered port carries over. The NAS must exist before the endpoint is made,
  // since its port is only known then. A controller from before has to be reset first, because its
  // fetch uses these objects.
  void start(const std::string& host) {
    storage = std::make_shared<MemorySecureStorage>();
    fk::FakeNas::Options options;
    options.host = host;
    options.deviceId = "nas-local";
    nas = std::make_unique<fk::FakeNas>(options);
    closedPort = fk::closedLoopbackPort(host);
    endpoint = LocalNasEndpoint{QString::fromStdString(host), {closedPort, nas->port()}};
    probes = std::make_unique<NasProbes>(timers, endpoint);
    notifier = std::make_unique<LocalNasPortNotifier>(std::make_shared<SecureLocalNasPortStore>(storage));
    test::runTaskVirtual(notifier->waitRestored(), timers);
  }

  // The controller goes first because its fetch reads the probes. Draining the events afterwards
  // lets queued work run while the rest of the fixture still exists.
  void TearDown() override {
    controller.reset();
    probes.reset();
    test::drainEvents();
  }

  // Runs a single read to its end with no controller, so nothing is polled afterwards.
  std::optional<LocalClaimInfo> fetchOnce() {
    return test::runTaskVirtual(fetchLocalClaimInfoOnce(*probes, notifier.get(), endpoint), timers);
  }

  // Each poll with the state it found and its virtual start and end.
  QCoro::Task<std::optional<LocalClaimInfo>> recordedFetch() {
    Poll poll;
    poll.start = timers.monotonicMs();
    // Taken before the read is awaited, so it shows the outcome of the earlier polls. The
    // controller is still null here if a poll begins before makeController has stored it.
    poll.statusBefore = controller && controller->state() ? controller->state()->status : QStringLiteral("-");
    auto info = co_await fetchLocalClaimInfoOnce(*probes, notifier.get(), endpoint);
    poll.end = timers.monotonicMs();
    // A poll is recorded only once its read has ended; one still waiting for its answer is not in
    // the list.
    polls.push_back(poll);
    co_return info;
  }

  void makeController() {
    LocalClaimInfoControllerDeps deps;
    deps.fetch = [this] { return recordedFetch(); };
    // Looks at the flag at each call, so a test can switch the recovery on or off under a running
    // controller.
    deps.hasRecovery = [this] { return recovery; };
    deps.timers = &timers;
    controller = std::make_unique<LocalClaimInfoController>(std::move(deps));
  }

  void passMs(qint64 ms) { test::runTaskVirtual(pass(timers, ms), timers, 30, 60'000); }

  // The wait between the end of each poll and the start of the next.
  std::vector<qint64> gaps() const {
    // Measured from end to start, so the time a read itself takes does not count: polls ending at
    // 0 and starting at 2000 give 2000. With fewer than two polls the result is empty and a loop
    // over it checks nothing, which is why the tests assert the number of polls first.
    std::vector<qint64> out;
    for (size_t i = 1; i < polls.size(); ++i) out.push_back(polls[i].start - polls[i - 1].end);
    return out;
  }

  // Needs makeController first, since the controller is used without a null check.
  QString status() const { return controller->state() ? controller->state()->status : QStringLiteral("-"); }

  // Covers the probe's two requests as well as the claim information, so that neither way of
  // reading gets an answer.
  void silenceService() {
    for (const char* path : {"/api/v1/health", "/api/v1/device/info", "/api/v1/device/claim-info"})
      nas->server().setFault("GET", path, silence());
  }

  // Declared first and so destroyed last: the probes and the controller refer to it.
  test::VirtualTimerSource timers;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::unique_ptr<fk::FakeNas> nas;
  uint16_t closedPort = 0;
  LocalNasEndpoint endpoint;
  std::unique_ptr<NasProbes> probes;
  std::unique_ptr<LocalNasPortNotifier> notifier;
  bool recovery = false;
  std::vector<Poll> polls;
  std::unique_ptr<LocalClaimInfoController> controller;
};

TEST_F(LocalClaimInfoTest, ReadsEveryFormOfTheAnswerFromTheService) {
  start("127.0.86.1");
  // A port that is a boolean, not a number or infinite reads as none without spoiling the status,
  // while 7071.9 is cut to 7071 both as text and as a number. A numeric claim code becomes text,
  // and one sent as text keeps its leading zero. An empty object reads as "unavailable".
  const struct {
    const char* body;
    const char* status;
    std::optional<int> port;
    std::optional<QString> claimCode;
  } rows[] = {
      {R"({"status":"unclaimed","port":true})", "unclaimed", std::nullopt, std::nullopt},
      {R"({"status":"unclaimed","port":"abc"})", "unclaimed", std::nullopt, std::nullopt},
      {R"({"status":"unclaimed","port":"inf"})", "unclaimed", std::nullopt, std::nullopt},
      {R"({"status":"unclaimed","port":"7071.9"})", "unclaimed", 7071, std::nullopt},
      {R"({"status":"unclaimed","port":7071.9,"claim_code":1234567})", "unclaimed", 7071, QStringLiteral("1234567")},
      {R"({"status":"claimed","claim_code":"042137"})", "claimed", std::nullopt, QStringLiteral("042137")},
      {"{}", "unavailable", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    nas->withState([&](fk::NasState& s) { s.claimInfoBody = nlohmann::json::parse(row.body); });
    const auto info = fetchOnce();
    ASSERT_TRUE(info) << row.body;
    EXPECT_EQ(info->status, QString::fromLatin1(row.status)) << row.body;
    EXPECT_EQ(info->port, row.port) << row.body;
    EXPECT_EQ(info->claimCode, row.claimCode) << row.body;
  }
}

TEST_F(LocalClaimInfoTest, AnyAnswerAtTheRememberedPortEndsTheRead) {
  start("127.0.86.2");
  // With a remembered port the read goes straight to the claim information, which the zero counts
  // for the probe's paths confirm below.
  notifier->found(nas->port(), QStringLiteral("nas-local"));
  for (const int status : {429, 503}) {
    // The counts add up over requests, so without this the second status would find two where one
    // is expected.
    nas->server().clearRequests();
    nas->server().setFault("GET", "/api/v1/device/claim-info", withStatus(status));
    EXPECT_EQ(fetchOnce(), std::nullopt) << status;
    EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/claim-info"), 1) << status;
    // No probe of this computer's ports.
    EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/health"), 0) << status;
    EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/info"), 0) << status;
  }
  // A refusal of another kind is no answer: the probe runs and reads once more.
  nas->server().clearRequests();
  nas->server().setFault("GET", "/api/v1/device/claim-info", withStatus(500));
  EXPECT_EQ(fetchOnce(), std::nullopt);
  // One request at the remembered port and one after the probe, which finds the same service
  // again.
  EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/claim-info"), 2);
}

TEST_F(LocalClaimInfoTest, ARefusedRememberedPortFallsBackToTheProbeWhichRemembersTheNewPort) {
  start("127.0.86.3");
  // Nothing listens at the remembered port, so only the probe can find the service.
  notifier->found(closedPort, QStringLiteral("nas-local"));
  const auto info = fetchOnce();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, QStringLiteral("unclaimed"));
  EXPECT_EQ(info->deviceId, QStringLiteral("nas-local"));
  EXPECT_EQ(notifier->port(), nas->port());
  // The notifier has the new port as soon as the read ends, while the stored value is waited for.
  EXPECT_TRUE(test::waitUntil(
      [&] { return storage->values().value(QStringLiteral("local_nas_port")) == QString::number(nas->port()); }));
  // Nothing on this computer: none.
  nas.reset();
  EXPECT_EQ(fetchOnce(), std::nullopt);
}

// Goes through three stages with one controller: silence from the start, the first answer, and
// silence after an answer. The last differs from the first because a known status is kept.
TEST_F(LocalClaimInfoTest, SilenceReadsAsStartingThenUnreachableEveryTwoSecondsUntilAnAnswer) {
  start("127.0.86.4");
  for (const char* path : {"/api/v1/health", "/api/v1/device/info", "/api/v1/device/claim-info"})
    nas->server().setFault("GET", path, dropped());
  makeController();
  EXPECT_EQ(status(), QStringLiteral("-"));
  // With 2 s between reads, 34 s leaves room for polls 0 to 16, enough to see both statuses.
  passMs(17 * 2000);
  ASSERT_GE(polls.size(), 17u);
  EXPECT_EQ(polls[0].start, 0);  // right after the build
  // Poll i finds the status left by the i misses before it: after 14 it is still "starting", and
  // the 15th miss turns it to "unreachable".
  for (size_t i = 1; i <= 14; ++i) EXPECT_EQ(polls[i].statusBefore, QStringLiteral("starting")) << i;
  for (size_t i = 15; i < polls.size(); ++i) EXPECT_EQ(polls[i].statusBefore, QStringLiteral("unreachable")) << i;
  for (const qint64 gap : gaps()) EXPECT_EQ(gap, LocalClaimInfoController::kSilentPollMs);
  EXPECT_EQ(timers.pendingCount(), 1);  // one pending poll, never more

  // The first answer replaces it and resets the count; "unclaimed" is read every 10 s.
  nas->server().clearFaults();
  // The index of the first answered poll. The wait before that one was still 2 s, so the 10 s
  // waits are checked from the next index on.
  const size_t before = polls.size();
  passMs(2000);
  EXPECT_EQ(status(), QStringLiteral("unclaimed"));
  EXPECT_EQ(controller->missCount(), 0);
  // Room for two more polls, at about 10 and 20 s, which with the first answered one makes three.
  passMs(25'000);
  ASSERT_GE(polls.size(), before + 3);
  for (size_t i = before + 1; i < polls.size(); ++i)
    EXPECT_EQ(polls[i].start - polls[i - 1].end, LocalClaimInfoController::kSlowPollMs) << i;

  // A service that stops answering stays "unclaimed", still every 10 s.
  silenceService();
  const size_t silentFrom = polls.size();
  passMs(40'000);
  ASSERT_GE(polls.size(), silentFrom + 2);
  EXPECT_EQ(status(), QStringLiteral("unclaimed"));
  // The wait before the first silent poll was armed by an answer; starting one later checks the
  // waits armed by misses.
  for (size_t i = silentFrom + 1; i < polls.size(); ++i)
    EXPECT_EQ(polls[i].start - polls[i - 1].end, LocalClaimInfoController::kSlowPollMs) << i;
  nas->server().clearFaults();
}

TEST_F(LocalClaimInfoTest, AFinalAnswerEndsThePolling) {
  for (const char* body : {R"({"status":"claimed","name":"Den"})", "{}"}) {
    // Each body gets its own address and a newly started service, so the request count begins at
    // zero.
    start(std::string(body) == "{}" ? "127.0.86.5" : "127.0.86.6");
    nas->withState([&](fk::NasState& s) { s.claimInfoBody = nlohmann::json::parse(body); });
    polls.clear();
    makeController();
    // Six times the slow interval, so a poll wrongly left armed would show up in the counts.
    passMs(60'000);
    EXPECT_EQ(polls.size(), 1u) << body;
    EXPECT_EQ(timers.pendingCount(), 0) << body;
    EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/claim-info"), 1) << body;
    // Must go before the next round's start() replaces the probes its fetch uses.
    controller.reset();
  }
}

TEST_F(LocalClaimInfoTest, ARecoveryOfTheConnectionWithSilenceReadsAsDegradedEveryTenSeconds) {
  start("127.0.86.7");
  recovery = true;
  silenceService();
  makeController();
  passMs(45'000);
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(status(), QStringLiteral("degraded"));
  for (const qint64 gap : gaps()) EXPECT_EQ(gap, LocalClaimInfoController::kSlowPollMs);
  // The recovery ends while the service is still silent: back to the misses' count.
  recovery = false;
  // Longer than the 10 s wait already armed, so another poll starts within it and finds no
  // recovery.
  passMs(12'000);
  EXPECT_EQ(status(), QStringLiteral("starting"));
  nas->server().clearFaults();
}

// The provider of the module: alive only while watched, afresh for every new watcher.
TEST_F(LocalClaimInfoTest, TheProviderPollsOnlyWhileWatched) {
  // The module does its own reads here, so polls stays empty and the service's request count is
  // the measure.
  start("127.0.86.8");
  DiscoveryDeps deps;
  deps.probes = probes.get();
  deps.localNasPort = notifier.get();
  deps.timers = &timers;
  deps.localNas = endpoint;
  DiscoveryModule module(std::move(deps));

  auto watch = module.localClaimInfo().watch();
  passMs(25'000);
  ASSERT_TRUE(watch->state());
  EXPECT_EQ(watch->state()->status, QStringLiteral("unclaimed"));
  const int seen = nas->server().requestCount("GET", "/api/v1/device/claim-info");
  // The first read comes at once and the next two after about 10 and 20 s.
  EXPECT_GE(seen, 3);

  watch.release();
  test::drainEvents();
  EXPECT_EQ(module.localClaimInfo().find(std::monostate{}), nullptr);
  EXPECT_EQ(timers.pendingCount(), 0);
  passMs(60'000);
  // An unchanged count after 60 s shows that no read outlived the watcher.
  EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/claim-info"), seen);

  // A new watcher starts from nothing known.
  auto again = module.localClaimInfo().watch();
  // Checked before any virtual time passes: the "unclaimed" of the earlier watcher must not be
  // seen here.
  EXPECT_FALSE(again->state());
  EXPECT_EQ(again->missCount(), 0);
  // Enough for the immediate first read but far below the 10 s wait, hence exactly one more
  // request.
  passMs(1000);
  EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/claim-info"), seen + 1);
  again.release();
  test::drainEvents();
}

// A read still on the wire when the controller goes arms nothing afterwards.
TEST_F(LocalClaimInfoTest, AReadEndingAfterDisposalArmsNothing) {
  start("127.0.86.9");
  fk::Fault held;
  held.hold = true;
  nas->server().setFault("GET", "/api/v1/device/claim-info", held);
  // Makes the held claim information the first request of the read, with no probe ahead of it.
  notifier->found(nas->port(), QStringLiteral("nas-local"));
  makeController();
  // The request has to reach the service before the controller is reset, or there would be no read
  // on the wire to test.
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return nas->server().requestCount("GET", "/api/v1/device/claim-info") == 1;
  }));
  // The reset must come before the release; otherwise the answer would reach a living controller,
  // which would arm its next poll.
  controller.reset();
  nas->server().clearFaults();
  nas->server().release("GET", "/api/v1/device/claim-info");
  test::drainEvents();
  // Time for several polls at either interval, had one been armed.
  passMs(30'000);
  EXPECT_EQ(timers.pendingCount(), 0);
  EXPECT_EQ(nas->server().requestCount("GET", "/api/v1/device/claim-info"), 1);
}

}  // namespace
}  // namespace lk
