// The connect pipeline against the fakes, with the interface list, the STUN
// servers and the signalling transport chosen by the test.
#include "p2p/connect.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_p2p_nas.h"
#include "fake_stun_server.h"
#include "p2p/loopback.h"

namespace lkp {
namespace {

using namespace lk::fakes::p2p;
using std::chrono::milliseconds;

std::vector<std::string> stageNames(const Timing& t) {
  std::vector<std::string> out;
  for (const auto& [name, _] : t) out.push_back(name);
  return out;
}

// Returns a present list even when addrs is empty, so the pipeline sees a machine without
// addresses and not a failed listing.
AddrLister listing(std::vector<ListedAddr> addrs) {
  return [addrs] { return std::optional<std::vector<ListedAddr>>(addrs); };
}

// Joins connect to a fake signalling service, NAS and STUN server. Member order matters: the
// references bind into fake, and http reads the CA file from service, so fake has to be declared
// first. Each test alters env or stun before calling connect.
class ConnectPipeline : public ::testing::Test {
public:
  void SetUp() override {
    env.http = &http;
    // No interfaces by default, so a LAN candidate exists only where a test lists an address.
    env.interfaceAddrs = listing({});
  }

  ConnectConfig config(milliseconds timeout) {
    ConnectConfig c;
    c.signalUrl = service.baseUrl();
    c.signalKey = "nas-signal-key";
    c.nasPub = nas.publicKeyBase64();
    c.certFingerprint = cert.spkiPin;
    c.jwt = "access";
    // Names the fake server explicitly, so env.defaultStunServers is not consulted unless a test
    // resets this field.
    c.stunServers = std::vector<std::string>{stun.address()};
    c.timeout = timeout;
    c.logger = &log;
    return c;
  }

  FakeP2pNas fake;  // signalling over TLS, trusted through the test CA
  FakeSignalService& service = fake.service;
  FakeNasSignaler& nas = fake.signaler;
  const TestCert& cert = fake.cert;
  FakeNasPeer& peer = fake.peer();
  HttpClient http{TlsConfig{service.caFile()}};
  FakeStunServer stun;
  RecordingLogger log;
  ConnectEnv env;
};

TEST_F(ConnectPipeline, SuccessLogsOneTimingLineWithEveryStage) {
  auto out = connect(config(milliseconds(20000)), env);
  ASSERT_TRUE(out.result.has_value()) << out.error->text();
  EXPECT_FALSE(out.result->gatherDegraded);
  const std::vector<std::string> all{"gather",      "seal",  "offer", "await_answer",
                                     "open_answer", "punch", "dial",  "loopback"};
  // The list is compared in order, so a stage that is renamed, moved or left unmarked fails here.
  EXPECT_EQ(stageNames(out.result->timing), all);

  // The offer carried the reflexive candidate from STUN.
  const auto offers = nas.openedOffers();
  ASSERT_EQ(offers.size(), 1u);
  const auto offer = nlohmann::json::parse(offers[0]);
  // With no interfaces listed, the STUN candidate comes first.
  EXPECT_EQ(offer["candidates"][0]["kind"], "stun");
  const std::string sid = offer["session_id"];

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "p2p: connect timing");
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  std::vector<std::string> keys;
  for (const auto& [k, _] : lines[0].attrs) keys.push_back(k);
  std::vector<std::string> wantKeys{"session", "outcome"};
  wantKeys.insert(wantKeys.end(), all.begin(), all.end());
  // Attributes are compared as an ordered list: session and outcome, then the stages, with no
  // failed_at on success.
  EXPECT_EQ(keys, wantKeys);
  EXPECT_EQ(lines[0].attr("session"), sid.substr(0, 8));
  EXPECT_EQ(lines[0].attr("outcome"), "ok");

  out.result->close();
  out.result->close();  // a second close is harmless
  EXPECT_TRUE(peer.waitEnded(3000));
  // A successful session sends no delete, even after close.
  EXPECT_TRUE(service.deletes().empty());
}

TEST_F(ConnectPipeline, SilentStunWithALanAddressGoesOnDegradedAfterThreeRounds) {
  stun.setMode(FakeStunServer::Mode::Silent);
  env.interfaceAddrs = listing({ListedAddr::v4(10, 0, 0, 5)});
  auto out = connect(config(milliseconds(20000)), env);
  ASSERT_TRUE(out.result.has_value()) << out.error->text();
  EXPECT_TRUE(out.result->gatherDegraded);
  // One server asked once in each of the kGatherAttempts rounds makes 3 requests.
  EXPECT_EQ(stun.requests(), 3);
  const auto offer = nlohmann::json::parse(nas.openedOffers().at(0));
  ASSERT_EQ(offer["candidates"].size(), 1u);
  EXPECT_EQ(offer["candidates"][0]["kind"], "lan");
  // rfind with position 0 is a prefix test; the port after the colon is chosen at bind time and
  // differs between runs.
  EXPECT_EQ(offer["candidates"][0]["addr"].get<std::string>().rfind("10.0.0.5:", 0), 0u);
  out.result->close();
}

// Without a LAN candidate the missing public address is final, so the run stops before any offer
// is sent.
TEST_F(ConnectPipeline, SilentStunWithoutALanAddressFailsAtGather) {
  stun.setMode(FakeStunServer::Mode::Silent);
  auto out = connect(config(milliseconds(20000)), env);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->stage, "gather");
  EXPECT_EQ(out.error->failedAt, "gather");
  EXPECT_EQ(out.error->text(), "p2p: no reflexive candidate from stun: 1 server(s) queried");
  ASSERT_TRUE(out.error->timing.has_value());  // the timer had started
  // Present but empty: the timer was running, yet gather failed before its mark.
  EXPECT_TRUE(out.error->timing->empty());
  EXPECT_EQ(stun.requests(), 3);
  EXPECT_TRUE(service.offers().empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].attr("outcome"), "fail");
  EXPECT_EQ(lines[0].attr("failed_at"), "gather");
}

TEST_F(ConnectPipeline, TheLimitRunningOutWhileGatheringReportsTheLimit) {
  stun.setMode(FakeStunServer::Mode::Silent);
  env.interfaceAddrs = listing({ListedAddr::v4(192, 168, 1, 9)});  // would otherwise go on degraded
  // 300 ms runs out while the silent server is being waited for. The listed LAN address proves
  // that the expiry check wins over going on degraded.
  auto out = connect(config(milliseconds(300)), env);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->failedAt, "gather");
  EXPECT_TRUE(out.error->cause.is(ErrKind::DeadlineExceeded)) << out.error->text();
  EXPECT_EQ(out.error->stage, "gather");
  EXPECT_TRUE(service.offers().empty());
}

// An empty list and an absent one mean different things: the first asks no server, the second
// falls back to env.defaultStunServers.
TEST_F(ConnectPipeline, StunListGivenEmptyOrAbsent) {
  env.defaultStunServers = {stun.address()};
  auto none = config(milliseconds(20000));
  none.stunServers = std::vector<std::string>{};  // no STUN server at all
  auto out = connect(none, env);
  ASSERT_TRUE(out.result.has_value()) << out.error->text();
  // Having no servers to ask is not a missing reflexive address, so the result is not marked
  // degraded.
  EXPECT_FALSE(out.result->gatherDegraded);
  EXPECT_EQ(stun.requests(), 0);
  out.result->close();

  // The first session has been closed, so the second connect needs a fresh peer to answer it.
  fake.answerWithNewPeer();
  auto absent = config(milliseconds(20000));
  absent.stunServers.reset();  // the default servers
  out = connect(absent, env);
  ASSERT_TRUE(out.result.has_value()) << out.error->text();
  // The counter was still 0 after the first connect, and a server that replies ends gathering in
  // one round.
  EXPECT_EQ(stun.requests(), 1);
  out.result->close();
}

TEST_F(ConnectPipeline, ALoopbackFailureClosesTheLinkAndSendsNoDelete) {
  // Replaces the last stage only, so everything up to the QUIC dial runs for real before the
  // failure.
  env.serveLoopback = [](H3Client&, Logger*) -> Result<std::unique_ptr<Loopback>> {
    return Error("p2p: loopback listen: no ports");
  };
  auto out = connect(config(milliseconds(20000)), env);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->stage, "proxy");
  EXPECT_EQ(out.error->failedAt, "loopback");
  EXPECT_EQ(out.error->text(), "p2p: loopback listen: no ports");
  // The loopback stage is missing because its mark is set only after the server has started.
  EXPECT_EQ(stageNames(*out.error->timing),
            (std::vector<std::string>{"gather", "seal", "offer", "await_answer", "open_answer", "punch", "dial"}));
  EXPECT_TRUE(peer.waitEnded(3000));
  // The peer must see a deliberate close of the link, not an idle timeout; only the start of the
  // message is compared.
  EXPECT_EQ(peer.lastEnd().rfind("p2p: peer closed the connection", 0), 0u) << peer.lastEnd();
  EXPECT_TRUE(service.deletes().empty());
  EXPECT_EQ(log.lines().at(0).attr("failed_at"), "loopback");
}

}  // namespace
}  // namespace lkp
