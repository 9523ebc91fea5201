/*
 * Runs the NAS probes against fake NAS servers on loopback sockets, where a fault set for a method
 * and path replaces or holds back the fake's own answer. Tests of verdicts use the real clock,
 * while tests of limits use a virtual one, so the time spent can be compared exactly with the
 * limit constants. The walks over the local ports run on a random loopback address that a fixture
 * finds first. Tests that interrupt a request wait until the server holds it, and only then move
 * the clock or destroy the probes object.
 */
#include "core/network/nas_probes.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "core/http/http_client.h"
#include "core/network/local_nas_port.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/detached.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeNas;
using fakes::Fault;

QString q(const std::string& text) { return QString::fromStdString(text); }

// The fault stays for later requests to the same path until it is replaced or cleared, so one call
// can serve several probes in a row.
Fault answer(int status, std::string body) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

// The request reaches the server but gets no answer until the test calls release, which lets a
// limit or a teardown meet it in flight.
Fault held() {
  Fault fault;
  fault.hold = true;
  return fault;
}

// Virtual time over real loopback sockets: the clock jumps only after the loop has
// been idle for a while, so real answers always arrive before a limit passes.
template <typename T>
auto runVirtual(QCoro::Task<T> task, test::VirtualTimerSource& timers) {
  // The timers must be the same object the probes were built on, otherwise the clock that jumps is
  // not the one their limits wait for.
  return test::runTaskVirtual(std::move(task), timers, 1000);
}

// ---- probes of one base URL ----------------------------------------------------

struct IdentityCase {
  const char* name;
  int status;            // 0: the fake's own answer
  const char* body;      // the answer's body when status is set
  const char* expected;  // expected device id; "@" stands for the fake's own id
  const char* failure;   // nullptr: none
  bool identity;
};

// The rows fix which check wins: a bad status is reported even when the body is JSON, and the id
// is compared only when one is expected. Without an expected id an empty list still passes, but a
// body that does not parse or a mistyped recovery fails as "format".
TEST(NasProbes, IdentityAndRecoveryVerdicts) {
  FakeNas nas;
  const QString id = q(nas.deviceId());
  const IdentityCase cases[] = {
      {"own answer, own id", 0, "", "@", nullptr, true},
      {"own answer, no expected id", 0, "", "", nullptr, true},
      {"another NAS", 0, "", "someone-else", "answered as a different NAS", false},
      {"server error", 500, R"({"error_code":"X"})", "@", "status 500", false},
      {"empty list, no expected id", 200, "[]", "", nullptr, true},
      {"empty list, expected id", 200, "[]", "@", "answer was not JSON", false},
      {"not JSON, no expected id", 200, "<html>", "", "format", false},
      {"no device_id", 200, R"({"status":"ok"})", "@", "no device_id", false},
      {"empty device_id", 200, R"({"status":"ok","device_id":""})", "@", "no device_id", false},
      {"mistyped recovery", 200, R"({"status":"degraded","recovery":{"kind":"db_busy","message":7}})", "", "format",
       false},
  };
  QtTimerSource realTime;
  NasProbes probes(realTime);
  for (const auto& c : cases) {
    // Drops the fault of the row before, so a row with status 0 meets the fake's own health answer
    // wherever it stands in the table.
    nas.server().clearFaults();
    if (c.status) nas.server().setFault("GET", "/api/v1/health", answer(c.status, c.body));
    // The fake's id is known only at run time, so the table writes "@" for it; "someone-else" and
    // the empty id go through as they are.
    const QString expected = QString::fromUtf8(c.expected) == u"@" ? id : QString::fromUtf8(c.expected);
    const auto result = test::runTask(probes.probeNasIdentityAndRecovery(q(nas.baseUrl()), expected));
    // A confirmed URL must carry no failure at all, which is not the same as an empty text.
    EXPECT_EQ(result.failure, c.failure ? std::optional<QString>(QString::fromUtf8(c.failure)) : std::nullopt)
        << c.name;
    EXPECT_EQ(result.identity, c.identity) << c.name;
    // Holds for the mistyped recovery too: a message of 7 gives no half-filled recovery.
    EXPECT_FALSE(result.recovery) << c.name;
  }
}

TEST(NasProbes, DegradedAnswersCarryTheirRecovery) {
  FakeNas nas;
  const QString id = q(nas.deviceId());
  QtTimerSource realTime;
  NasProbes probes(realTime);
  // The fake's real id is spliced into the JSON so that the identity check passes. The fractional
  // db_version of 12.7 is read as 12 below: cut off, not rounded to 13.
  const std::string degraded = R"({"status":"degraded","device_id":")" + nas.deviceId() +
                               R"(","recovery":{"kind":"db_busy","message":"wait","db_version":12.7}})";
  nas.server().setFault("GET", "/api/v1/health", answer(200, degraded));
  const auto result = test::runTask(probes.probeNasIdentityAndRecovery(q(nas.baseUrl()), id));
  // The last two fields stay empty because the answer does not carry them.
  EXPECT_EQ(result,
            (NasIdentityProbeResult{std::nullopt, true,
                                    NasRecovery{QStringLiteral("db_busy"), QStringLiteral("wait"), 12, {}, {}}}));
  // A wrong id does not hide the recovery: the result holds both the failure and the state the
  // other NAS reported.
  const auto other = test::runTask(probes.probeNasIdentityAndRecovery(q(nas.baseUrl()), QStringLiteral("x")));
  EXPECT_EQ(other.failure, QStringLiteral("answered as a different NAS"));
  EXPECT_TRUE(other.recovery);
  // The same answer through fetchNasRecovery, which returns the recovery state without the
  // verdict.
  EXPECT_EQ(test::runTask(probes.fetchNasRecovery(q(nas.baseUrl()), id))->dbVersion, 12);

  nas.server().setFault("GET", "/api/v1/health",
                        answer(200, R"({"status":"degraded","device_id":"d","recovery":{"kind":""}})"));
  // An empty kind means no recovery, even though the status says "degraded".
  EXPECT_EQ(test::runTask(probes.probeNasIdentityAndRecovery(q(nas.baseUrl()), QString())).recovery, std::nullopt);
  EXPECT_EQ(test::runTask(probes.fetchNasRecovery(q(nas.baseUrl()), QString())), std::nullopt);

  // The fake's own recovery state, through its health answer.
  nas.server().clearFaults();
  // Three different version numbers, so that two fields swapped on the way would show in the
  // comparison.
  nas.setRecovery(fakes::NasRecoveryRecord{"schema_too_new", "newer", 14, 12, 13});
  EXPECT_EQ(test::runTask(probes.fetchNasRecovery(q(nas.baseUrl()), id)),
            (NasRecovery{QStringLiteral("schema_too_new"), QStringLiteral("newer"), 14, 12, 13}));
}

TEST(NasProbes, HealthDeviceIdAndIdentityProbes) {
  FakeNas nas;
  const QString base = q(nas.baseUrl());
  const QString id = q(nas.deviceId());
  QtTimerSource realTime;
  NasProbes probes(realTime);
  EXPECT_TRUE(test::runTask(probes.probeNasHealth(base)));
  EXPECT_EQ(test::runTask(probes.probeNasDeviceId(base, id)), id);
  EXPECT_TRUE(test::runTask(probes.probeNasIdentity(base, id)));
  // An empty id skips the comparison, so health alone decides.
  EXPECT_TRUE(test::runTask(probes.probeNasIdentity(base, QString())));
  EXPECT_FALSE(test::runTask(probes.probeNasIdentity(base, QStringLiteral("other"))));

  // Healthy without naming itself: any id passes the identity probe.
  nas.server().setFault("GET", "/api/v1/health", answer(200, R"({"status":"ok"})"));
  // None here means "did not name itself"; the same value comes back further down when nobody
  // listens, so a caller cannot tell the two apart from this probe.
  EXPECT_EQ(test::runTask(probes.probeNasDeviceId(base, id)), std::nullopt);
  EXPECT_TRUE(test::runTask(probes.probeNasIdentity(base, QStringLiteral("other"))));

  // A 200 that is not JSON is healthy for the health probe only.
  nas.server().setFault("GET", "/api/v1/health", answer(200, "not json"));
  EXPECT_TRUE(test::runTask(probes.probeNasHealth(base)));
  EXPECT_EQ(test::runTask(probes.probeNasIdentityAndRecovery(base, QString())).identity, false);

  // The body is valid JSON, so the status alone makes both probes say no.
  nas.server().setFault("GET", "/api/v1/health", answer(503, "{}"));
  EXPECT_FALSE(test::runTask(probes.probeNasHealth(base)));
  EXPECT_FALSE(test::runTask(probes.probeNasIdentity(base, QString())));

  // Nobody listening: folded into the results.
  nas.server().stop();
  EXPECT_FALSE(test::runTask(probes.probeNasHealth(base)));
  const auto refused = test::runTask(probes.probeNasIdentityAndRecovery(base, id));
  EXPECT_FALSE(refused.identity);
  // Stops the test before the next line reads through an empty optional.
  ASSERT_TRUE(refused.failure);
  // Only the presence of a text is checked, since its wording depends on the kind of connection
  // error.
  EXPECT_FALSE(refused.failure->isEmpty());
  EXPECT_EQ(test::runTask(probes.probeNasDeviceId(base, id)), std::nullopt);
  EXPECT_EQ(test::runTask(probes.retryNasRecovery(base)), RetryOutcome::failed);
  EXPECT_FALSE(test::runTask(probes.fetchLocalClaimInfo(base)).answered);
}

TEST(NasProbes, TheDeviceIdIsFormEncodedInTheHealthQuery) {
  FakeNas nas;
  QtTimerSource realTime;
  NasProbes probes(realTime);
  // Each special character tests one rule: the space becomes "+", so a real "+" must travel as %2B
  // or it would be read back as a space. The "ü" becomes its two UTF-8 bytes, %C3%BC, and an
  // unescaped "&" or "=" would break the query into other parameters.
  const QString id = QStringLiteral("my nas+1/ü&x=y");
  test::runTask(probes.probeNasDeviceId(q(nas.baseUrl()), id));
  const auto requests = nas.server().requests("GET", "/api/v1/health");
  // One probe sends exactly one request; the check also guards the indexing below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/health?device_id=my+nas%2B1%2F%C3%BC%26x%3Dy");
  // The way back: decoding the query gives the original id again.
  EXPECT_EQ(requests[0].queryValue("device_id"), id.toStdString());
  // No id: no query at all.
  test::runTask(probes.probeNasHealth(q(nas.baseUrl())));
  // The log still holds the earlier request with its query, so the newest entry is the one to look
  // at.
  EXPECT_EQ(nas.server().requests("GET", "/api/v1/health").back().target, "/api/v1/health");
}

TEST(NasProbes, RecoveryRetryOutcomes) {
  FakeNas nas;
  QtTimerSource realTime;
  NasProbes probes(realTime);
  // Only 202 counts as accepted: a plain 200 is a failure, and so is 401, which is kept apart from
  // the 403 that means forbidden.
  const std::pair<int, RetryOutcome> cases[] = {{202, RetryOutcome::accepted},    {403, RetryOutcome::forbidden},
                                                {429, RetryOutcome::rateLimited}, {200, RetryOutcome::failed},
                                                {401, RetryOutcome::failed},      {500, RetryOutcome::failed}};
  for (const auto& [status, outcome] : cases) {
    // The init-capture makes a plain copy of the structured binding, which not every compiler lets
    // a lambda capture directly.
    nas.withState([status = status](fakes::NasState& s) { s.recoveryRetryStatus = status; });
    EXPECT_EQ(test::runTask(probes.retryNasRecovery(q(nas.baseUrl()))), outcome) << status;
  }
  const auto posts = nas.server().requests("POST", "/api/v1/recovery/retry");
  ASSERT_FALSE(posts.empty());
  // The retry is a bare POST: the path says everything, and no body goes with it.
  EXPECT_TRUE(posts.back().body.empty());
}

TEST(NasProbes, LocalClaimInformation) {
  FakeNas nas;
  QtTimerSource realTime;
  NasProbes probes(realTime);
  const QString base = q(nas.baseUrl());
  const auto info = test::runTask(probes.fetchLocalClaimInfo(base));
  EXPECT_TRUE(info.answered);
  ASSERT_TRUE(info.info);
  EXPECT_EQ(info.info->deviceId, q(nas.deviceId()));
  EXPECT_EQ(info.info->status, QStringLiteral("unclaimed"));
  EXPECT_EQ(info.info->port, nas.port());

  struct Case {
    int status;
    const char* body;
    bool answered;
  };
  // The flag answered and the information are separate: 503 and 429 settle the question without
  // giving any information, while 404 or a body that is not an object leaves it open.
  const Case cases[] = {{503, "{}", true}, {429, "{}", true}, {404, "{}", false}, {200, "[]", false}};
  for (const auto& c : cases) {
    // Each call replaces the fault of the row before, so no clearing is needed between rows.
    nas.server().setFault("GET", "/api/v1/device/claim-info", answer(c.status, c.body));
    const auto result = test::runTask(probes.fetchLocalClaimInfo(base));
    EXPECT_EQ(result.answered, c.answered) << c.status << c.body;
    EXPECT_FALSE(result.info) << c.status << c.body;
  }
  // No value type is an error: a number where text was expected reads as its text.
  nas.server().setFault("GET", "/api/v1/device/claim-info", answer(200, R"({"name":5})"));
  const auto loose = test::runTask(probes.fetchLocalClaimInfo(base));
  EXPECT_TRUE(loose.answered);
  ASSERT_TRUE(loose.info);
  EXPECT_EQ(loose.info->name, QStringLiteral("5"));
}

// A JSON object of exactly size bytes: fields, then a padding text.
std::string jsonOfSize(const std::string& fields, size_t size) {
  // The size must be at least the length of this head plus 2; below that the unsigned subtraction
  // in the next line wraps round to a huge count.
  const std::string head = "{" + fields + R"(,"pad":")";
  // The 2 stands for the closing quote and brace. With fields of "a":1 the head has 14 characters,
  // so a size of 20 leaves 4 for padding: 14 + 4 + 2 = 20.
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(NasProbes, AnswersOverTheBoundAreRefusedWhicheverClientAsks) {
  FakeNas nas;
  const QString base = q(nas.baseUrl());
  const QString id = q(nas.deviceId());
  const std::string fields = R"("status":"ok","device_id":")" + nas.deviceId() + R"(")";
  // 64 * 1024 = 65536 bytes, counted over the whole body, padding included.
  constexpr size_t kMax = NasProbes::kMaxAnswerBytes;
  QtTimerSource realTime;
  NasProbes probes(realTime);
  // A caller's client with the default bound of buffered answers.
  for (const auto& client : {std::shared_ptr<HttpClient>(), HttpClient::create(HttpClientOptions{}, realTime)}) {
    SCOPED_TRACE(client ? "caller's client" : "own client");
    // The bound is inclusive: 65536 bytes are still read and confirm the identity, while the one
    // byte more set below is refused.
    nas.server().setFault("GET", "/api/v1/health", answer(200, jsonOfSize(fields, kMax)));
    EXPECT_EQ(test::runTask(probes.probeNasIdentityAndRecovery(base, id, client)),
              (NasIdentityProbeResult{std::nullopt, true, std::nullopt}));
    nas.server().setFault("GET", "/api/v1/health", answer(200, jsonOfSize(fields, kMax + 1)));
    EXPECT_EQ(test::runTask(probes.probeNasIdentityAndRecovery(base, id, client)),
              (NasIdentityProbeResult{QStringLiteral("tooLarge"), false, std::nullopt}));
    // This probe has no place for a reason, so an answer that is too large looks the same as a
    // missing id.
    EXPECT_EQ(test::runTask(probes.probeNasDeviceId(base, id, client)), std::nullopt);
    nas.server().setFault("GET", "/api/v1/device/claim-info",
                          answer(200, jsonOfSize(R"("status":"unclaimed")", kMax + 1)));
    EXPECT_FALSE(test::runTask(probes.fetchLocalClaimInfo(base, client)).answered);
  }
}

// ---- limits, on virtual time ---------------------------------------------------

TEST(NasProbeLimits, EachProbeGivesUpAtItsLimit) {
  FakeNas nas;
  const QString base = q(nas.baseUrl());

  {
    // Each block has a clock of its own that starts at zero, so its reading at the end is the time
    // the probe took.
    test::VirtualTimerSource timers;
    NasProbes probes(timers);
    nas.server().setFault("GET", "/api/v1/health", held());
    const auto result = runVirtual(probes.probeNasIdentityAndRecovery(base, q(nas.deviceId())), timers);
    EXPECT_EQ(result.failure, QStringLiteral("timeout"));
    // Exact equality is possible because the clock moves only by jumps: an early or a late limit
    // would both show.
    EXPECT_EQ(timers.monotonicMs(), NasProbes::kHealthLimitMs);
    // Lets the server finish the request it still holds, although the probe has long since given
    // up on it.
    nas.server().release("GET", "/api/v1/health");
  }
  {
    test::VirtualTimerSource timers;
    NasProbes probes(timers);
    nas.server().setFault("GET", "/api/v1/device/claim-info", held());
    EXPECT_FALSE(runVirtual(probes.fetchLocalClaimInfo(base), timers).answered);
    EXPECT_EQ(timers.monotonicMs(), NasProbes::kClaimInfoLimitMs);
    nas.server().release("GET", "/api/v1/device/claim-info");
  }
  {
    test::VirtualTimerSource timers;
    NasProbes probes(timers);
    nas.server().setFault("POST", "/api/v1/recovery/retry", held());
    EXPECT_EQ(runVirtual(probes.retryNasRecovery(base), timers), RetryOutcome::failed);
    EXPECT_EQ(timers.monotonicMs(), NasProbes::kRecoveryRetryLimitMs);
    nas.server().release("POST", "/api/v1/recovery/retry");
  }
  {
    // An answer just inside the limit counts.
    test::VirtualTimerSource timers;
    NasProbes probes(timers);
    nas.server().clearFaults();
    nas.server().setFault("GET", "/api/v1/health", held());
    // Starts the probe without waiting for its result, so that the test can act while the request
    // is open.
    test::Started<bool> probe(probes.probeNasHealth(base));
    // The clock may move only after the request has arrived; the limit covers connecting too, and
    // moving earlier would test something else.
    ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/health") == 1; }));
    // Moves to 2999 of 3000 ms, so the limit is still pending when the answer is released.
    timers.advance(NasProbes::kHealthLimitMs - 1);
    nas.server().release("GET", "/api/v1/health");
    ASSERT_TRUE(test::waitUntil([&] { return probe.done(); }));
    EXPECT_TRUE(probe.result());
  }
  nas.server().clearFaults();
}

// ---- the probes object going away ---------------------------------------------

TEST(NasProbeOwnership, ProbesGoingEndTheRequestsOfTheirOwnClientsAtOnce) {
  FakeNas nas;
  const QString base = q(nas.baseUrl());
  const QString id = q(nas.deviceId());
  nas.server().setFault("GET", "/api/v1/health", held());
  // Counted before any probe has made a client, as the level the count must fall back to.
  const int threadsBefore = test::networkThreadCount();
  test::VirtualTimerSource timers;
  auto probes = std::make_unique<NasProbes>(timers);
  // One probe with a client of its own, one run by a copy of the probes object.
  test::Started<NasIdentityProbeResult> identity(probes->probeNasIdentityAndRecovery(base, id));
  test::Started<bool> viaCopy(probes->probeNasIdentity(base, id));
  // Both requests must be in flight, or the reset would end a probe that had not yet reached the
  // server.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/health") == 2; }));

  probes.reset();
  // Checked without waiting: the probes must have ended by the time the reset returns, not in some
  // later turn of the event loop.
  ASSERT_TRUE(identity.done());
  EXPECT_EQ(identity.result().failure, QStringLiteral("cancel"));
  ASSERT_TRUE(viaCopy.done());
  EXPECT_FALSE(viaCopy.result());
  // The threads may take a moment longer to wind down than the probes, so this is polled for up to
  // two seconds.
  EXPECT_TRUE(test::waitUntil([&] { return test::networkThreadCount() == threadsBefore; }, 2'000));
  EXPECT_EQ(timers.pendingCount(), 0);  // the probes' limits went with them
  nas.server().release("GET", "/api/v1/health");
}

// ---- this computer's NAS ports -----------------------------------------------

// NAS fakes on fixed NAS ports of a loopback address of the test's own, so that
// the port walk can be tested without touching 127.0.0.1's real ports.
class LocalPorts : public ::testing::Test {
protected:
  // Tries up to 20 random addresses and keeps the first on which every NAS port can be bound.
  void SetUp() override {
    for (int attempt = 0; attempt < 20 && host_.empty(); ++attempt) {
      // The upper bound is exclusive, so each part lies between 2 and 253.
      const auto r = [] { return QRandomGenerator::global()->bounded(2, 254); };
      const std::string candidate =
          "127." + std::to_string(r()) + "." + std::to_string(r()) + "." + std::to_string(r());
      try {
        // Probe that all ten ports are free on it.
        std::vector<std::unique_ptr<fakes::SilentListener>> probe;
        // A listener that cannot bind throws, which drops the candidate and moves on to the next
        // attempt. The listeners close at the end of the try block, so the fakes can then bind the
        // same ports.
        for (int port = kFirstNasPort; port <= kLastNasPort; ++port)
          probe.push_back(std::make_unique<fakes::SilentListener>(candidate, static_cast<uint16_t>(port)));
        host_ = candidate;
      } catch (const std::exception&) {
      }
    }
    ASSERT_FALSE(host_.empty());
  }

  // The returned reference stays good when more fakes are added, because the vector moves its
  // pointers and not the fakes.
  FakeNas& nasOn(int port, std::string id) {
    FakeNas::Options options;
    options.host = host_;
    options.port = static_cast<uint16_t>(port);
    options.deviceId = std::move(id);
    nases_.push_back(std::make_unique<FakeNas>(options));
    return *nases_.back();
  }

  QString host() const { return q(host_); }
  QString base(int port) const { return QStringLiteral("http://%1:%2").arg(host()).arg(port); }

  std::string host_;
  // Belongs to the fixture and so outlives the probes made inside a test body.
  std::vector<std::unique_ptr<FakeNas>> nases_;
};

TEST_F(LocalPorts, FindNasOnHostPrefersTheWantedDevice) {
  nasOn(7070, "other");
  nasOn(7073, "wanted");
  QtTimerSource realTime;
  NasProbes probes(realTime, host());
  // The walk meets "other" on 7070 first, keeps it as second best and goes on until 7073 gives the
  // wanted id.
  const auto wanted =
      test::runTask(probes.findNasOnHost(nullptr, host(), QStringLiteral("Larkspen NAS"), QStringLiteral("wanted")));
  ASSERT_TRUE(wanted);
  EXPECT_EQ(wanted->id, QStringLiteral("wanted"));
  EXPECT_EQ(wanted->port, 7073);
  EXPECT_EQ(wanted->ip, host());
  EXPECT_TRUE(wanted->online);

  const auto anyOne = test::runTask(probes.findNasOnHost(nullptr, host(), QStringLiteral("Larkspen NAS"), QString()));
  ASSERT_TRUE(anyOne);
  EXPECT_EQ(anyOne->port, 7070);
  // The single request on 7073 comes from the first search; the second one ended at 7070.
  EXPECT_EQ(nases_[1]->server().requestCount("GET", "/api/v1/device/info"), 1) << "stops at the first device";

  const auto missing =
      test::runTask(probes.findNasOnHost(nullptr, host(), QStringLiteral("Larkspen NAS"), QStringLiteral("gone")));
  ASSERT_TRUE(missing);
  // An id that is nowhere gives the first device found, not none, so a caller that needs the exact
  // device must compare the id itself.
  EXPECT_EQ(missing->id, QStringLiteral("other"));

  // The limit is spelled out only because the preferred port comes after it in the parameter list.
  const auto preferred =
      test::runTask(probes.findNasOnHost(nullptr, host(), QStringLiteral("Larkspen NAS"), QString(), 600, 7073));
  EXPECT_EQ(preferred->port, 7073);

  // A host text with a path in it gives none, although the fakes still listen on the plain
  // address.
  EXPECT_EQ(test::runTask(probes.findNasOnHost(nullptr, host() + QStringLiteral("/x"), {}, {})), std::nullopt);
}

TEST_F(LocalPorts, FindNasOnHostWaitsAtMostItsLimitPerPort) {
  FakeNas& slow = nasOn(7070, "slow");
  nasOn(7071, "quick");
  slow.server().setFault("GET", "/api/v1/device/info", held());
  test::VirtualTimerSource timers;
  NasProbes probes(timers, host());
  const auto device = runVirtual(probes.findNasOnHost(nullptr, host(), QStringLiteral("n"), QString()), timers);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->id, QStringLiteral("quick"));
  // Only the silent port costs time: 600 ms for 7070, and nothing for 7071, which answers before
  // the clock moves again.
  EXPECT_EQ(timers.monotonicMs(), NasProbes::kDeviceInfoLimitMs);
  slow.server().release("GET", "/api/v1/device/info");
}

TEST_F(LocalPorts, LocalRecoveryStopsAtTheFirstNasAndRemembersIt) {
  FakeNas& healthy = nasOn(7070, "healthy");
  FakeNas& broken = nasOn(7071, "broken");
  broken.setRecovery(fakes::NasRecoveryRecord{"migration_dirty", "", 3, std::nullopt, std::nullopt});
  QtTimerSource realTime;
  NasProbes probes(realTime, host());

  QList<std::pair<int, QString>> found;
  const auto remember = [&found](int port, const QString& id) { found.append({port, id}); };
  // None, although 7071 is in recovery: the healthy NAS on 7070 ends the walk first.
  EXPECT_EQ(test::runTask(probes.findLocalRecovery(nullptr, remember, std::nullopt)), std::nullopt);
  EXPECT_EQ(found, (QList<std::pair<int, QString>>{{7070, QStringLiteral("healthy")}}));
  EXPECT_EQ(broken.server().requestCount("GET", "/api/v1/health"), 0);

  // A health answer without a version is no NAS: the walk goes on.
  found.clear();
  healthy.server().setFault("GET", "/api/v1/health",
                            answer(200, R"({"status":"ok","version":"","platform":"desktop","device_id":"healthy"})"));
  const auto recovery = test::runTask(probes.findLocalRecovery(nullptr, remember, std::nullopt));
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->baseUrl, base(7071));
  EXPECT_EQ(recovery->recovery.kind, QStringLiteral("migration_dirty"));
  // The callback is not called for the rejected answer on 7070, so a port that is no NAS is never
  // reported.
  EXPECT_EQ(found, (QList<std::pair<int, QString>>{{7071, QStringLiteral("broken")}}));

  // The preferred port goes first.
  found.clear();
  healthy.server().clearFaults();
  // 7070 is healthy again and would end the walk with none if asked first, so a recovery here
  // shows that 7071 came before it.
  EXPECT_TRUE(test::runTask(probes.findLocalRecovery(nullptr, remember, 7071)));
  EXPECT_EQ(found.size(), 1);
}

TEST_F(LocalPorts, LocalRecoveryWaitsAtMostItsLimitPerPort) {
  FakeNas& slow = nasOn(7070, "slow");
  FakeNas& broken = nasOn(7071, "broken");
  broken.setRecovery(fakes::NasRecoveryRecord{"db_unreachable", "down", std::nullopt, std::nullopt, std::nullopt});
  slow.server().setFault("GET", "/api/v1/health", held());
  test::VirtualTimerSource timers;
  NasProbes probes(timers, host());
  // The empty callback must be tolerated: calling an empty std::function would throw.
  const auto recovery = runVirtual(probes.findLocalRecovery(nullptr, {}, std::nullopt), timers);
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->baseUrl, base(7071));
  EXPECT_EQ(timers.monotonicMs(), NasProbes::kLocalHealthLimitMs);
  slow.server().release("GET", "/api/v1/health");
}

// The owner (and its clock) may go while a walk over the ports waits: the walk ends
// there instead of arming a timer on a clock that is gone.
// A clock that counts what is armed on it (after its owner went, nothing may be).
class CountingTimers final : public TimerSource {
public:
  qint64 monotonicMs() const override { return inner_.monotonicMs(); }
  QDateTime now() const override { return inner_.now(); }
  TimerId schedule(qint64 delayMs, std::function<void()> callback) override {
    // Cancelling does not lower this count, so even a timer that was armed and cancelled at once
    // is noticed.
    ++scheduled;
    return inner_.schedule(delayMs, std::move(callback));
  }
  void cancel(TimerId id) override { inner_.cancel(id); }
  int pendingCount() const override { return inner_.pendingCount(); }
  int scheduled = 0;

private:
  // Nothing advances this clock, so no limit can fire and the walks can end only through the
  // reset.
  test::VirtualTimerSource inner_;
};

TEST_F(LocalPorts, WalksEndWhenTheirProbeObjectGoes) {
  FakeNas& slow = nasOn(7070, "slow");
  FakeNas& next = nasOn(7071, "next");
  slow.server().setFault("GET", "/api/v1/health", held());
  slow.server().setFault("GET", "/api/v1/device/info", held());
  CountingTimers timers;
  auto probes = std::make_unique<NasProbes>(timers, host());
  bool recoveryEnded = false;
  bool deviceEnded = false;
  // The lambda captures nothing and takes references as parameters, since those live in the
  // coroutine's frame while captures would die with the temporary lambda. After the wait it
  // touches only the flag, because the probes object is gone by then.
  runDetached([](NasProbes& p, bool& ended) -> QCoro::Task<void> {
    co_await p.findLocalRecovery(nullptr, {}, std::nullopt);
    ended = true;
  }(*probes, recoveryEnded));
  runDetached([](NasProbes& p, bool& ended) -> QCoro::Task<void> {
    co_await p.probeLocalNas(nullptr, std::nullopt, std::nullopt);
    ended = true;
  }(*probes, deviceEnded));
  ASSERT_TRUE(test::waitUntil([&] {
    return slow.server().heldCount("GET", "/api/v1/health") == 1 &&
           slow.server().heldCount("GET", "/api/v1/device/info") == 1;
  }));
  // Taken while both walks wait on 7070, so any rise afterwards is a timer armed after the owner
  // went.
  const int armedBefore = timers.scheduled;
  probes.reset();
  ASSERT_TRUE(test::waitUntil([&] { return recoveryEnded && deviceEnded; }));
  EXPECT_EQ(timers.scheduled, armedBefore);
  EXPECT_EQ(timers.pendingCount(), 0);
  // 7071 is the next port of both walks; no request there shows that they ended instead of moving
  // on.
  EXPECT_EQ(next.server().requestCount("GET", "/api/v1/health"), 0);
  EXPECT_EQ(next.server().requestCount("GET", "/api/v1/device/info"), 0);
  slow.server().release("GET", "/api/v1/health");
  slow.server().release("GET", "/api/v1/device/info");
}

TEST_F(LocalPorts, ProbeAndRememberCompletesAClaimedNas) {
  FakeNas& nas = nasOn(7072, "mine");
  // These values come back through the claim information, with which the probe completes the
  // device it found.
  nas.withState([](fakes::NasState& s) {
    s.device.claimed = true;
    s.device.claimedAt = "2026-02-03T04:05:06Z";
    s.device.claimedBy = "owner@example.com";
    s.device.lanIp = "192.168.7.7";
  });
  auto mem = std::make_shared<MemorySecureStorage>();
  LocalNasPortNotifier notifier(std::make_shared<SecureLocalNasPortStore>(mem));
  QtTimerSource realTime;
  NasProbes probes(realTime, host());

  const auto device = test::runTask(probes.probeAndRememberLocalNas(&notifier));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, QStringLiteral("Larkspen NAS"));
  EXPECT_TRUE(device->claimed);
  EXPECT_EQ(device->claimedBy, QStringLiteral("owner@example.com"));
  EXPECT_EQ(device->claimedAt, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC));
  EXPECT_EQ(device->lanIp, QStringLiteral("192.168.7.7"));
  EXPECT_EQ(notifier.port(), 7072);
  EXPECT_EQ(notifier.deviceId(), QStringLiteral("mine"));
  // Polled, since the write to storage may finish after the probe has returned.
  ASSERT_TRUE(test::waitUntil([&] { return mem->values().value(QStringLiteral("local_nas_port")) == u"7072"; }));

  // The remembered port is asked first next time.
  nas.server().clearRequests();
  EXPECT_TRUE(test::runTask(probes.probeAndRememberLocalNas(&notifier)));
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/device/info"), 1);

  // A claimed-at that does not parse keeps what the device had; the rest is taken.
  nas.server().setFault("GET", "/api/v1/device/claim-info",
                        answer(200, R"({"claimed_at":"yesterday","claimed_by":"b","lan_ip":"10.1.1.1"})"));
  // The device is passed by value, so the original stays as it was and can be compared with the
  // completed copy.
  const NasDevice completed = test::runTask(probes.fetchClaimIdentity(*device));
  EXPECT_EQ(completed.claimedAt, device->claimedAt);
  EXPECT_EQ(completed.claimedBy, QStringLiteral("b"));
  EXPECT_EQ(completed.lanIp, QStringLiteral("10.1.1.1"));
  nas.server().setFault("GET", "/api/v1/device/claim-info", answer(200, R"({"claimed_by":5})"));
  // A number for claimed_by makes the whole answer void and the device comes back unchanged,
  // unlike in fetchLocalClaimInfo, where a name of 5 is read as "5".
  EXPECT_EQ(test::runTask(probes.fetchClaimIdentity(*device)), *device);
}

}  // namespace
}  // namespace lk
