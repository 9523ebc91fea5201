// The seven exports of the built shared library, against the fake signalling
// service, the fake NAS peer and (behind it) the whole fake NAS. Every returned
// text goes back through LkpFree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <set>

#include "fake_p2p_nas.h"
#include "fakes/fake_nas.h"
#include "larkspenp2p.h"
#include "network/udp_socket.h"

namespace {

using nlohmann::json;
using namespace lk::fakes::p2p;
// Already lower-case and hyphenated, so it can be compared as it stands with the path the peer
// reports.
constexpr const char* kUuid = "0b3c7d5e-1f2a-4b6c-8d9e-0a1b2c3d4e5f";

// Takes ownership of a returned text, so each result is freed once and the tests only handle JSON
// values. Parsing with exceptions off turns malformed text into a discarded value, and the release
// below is reached on that path too.
json take(char* text) {
  EXPECT_NE(text, nullptr);
  // EXPECT_NE does not leave the function, so this guard keeps a null pointer away from the
  // parser.
  if (!text) return nullptr;
  json j = json::parse(text, nullptr, false);
  LkpFree(text);
  return j;
}

// The tests expect 200 or 404 from here while a session's port answers, and 0 once that session is
// closed.
int statusOf(const json& port, const std::string& target) { return loopbackGet(port.get<uint16_t>(), target).status; }

// Anything but an object gives an empty set, so a null timing compares as "no stages".
std::set<std::string> keysOf(const json& obj) {
  std::set<std::string> out;
  if (obj.is_object())
    for (const auto& [k, _] : obj.items()) out.insert(k);
  return out;
}

// Fixture for the exports, whose sessions live in one process-wide library and so would carry over
// from test to test. TearDown closes them all, and it runs before the fixture's members are
// destroyed, so the fakes still exist while the sessions shut down.
class LkpExports : public ::testing::Test {
public:
  void TearDown() override { LkpClose(); }

  // A configuration that connects as it stands; a failure case then spoils one field of it. The
  // empty default for the session id is a usable key of its own, not a missing one.
  json config(int timeoutMs, const std::string& key = "") const {
    return json{{"signal_url", service.baseUrl()},
                {"signal_key", "nas-signal-key"},
                {"nas_pub", nas.publicKeyBase64()},
                {"cert_fingerprint", cert.spkiPin},
                {"jwt", "access"},
                {"stun_servers", json::array()},
                {"timeout_ms", timeoutMs},
                {"session_id", key}};
  }
  json connect(const json& cfg) { return take(LkpConnect(cfg.dump().c_str())); }

  // Plain HTTP signalling: the library trusts only the system's authorities.
  FakeP2pNas fake{false};
  // These three refer into fake, which must stay declared above them because members are
  // initialised in declaration order.
  FakeSignalService& service = fake.service;
  FakeNasSignaler& nas = fake.signaler;
  const TestCert& cert = fake.cert;
};

// Runs a whole connect, then reads the NAS's health document through the loopback port. The path
// token is the first path segment; with a wrong one the same port answers 404.
TEST_F(LkpExports, ConnectServesTheFakeNasOnLoopback) {
  lk::fakes::FakeNas fakeNas;
  fake.peer().forwardHttpTo(fakeNas.port());
  const json r = connect(config(20000));
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_TRUE(r["port"].is_number_integer());
  ASSERT_TRUE(r["path_token"].is_string());
  EXPECT_EQ(r["path_token"].get<std::string>().size(), 22u);
  EXPECT_EQ(r["gather_degraded"], false);
  // Only the stage names are compared, since the durations differ from run to run.
  EXPECT_EQ(keysOf(r["timing"]), (std::set<std::string>{"gather", "seal", "offer", "await_answer", "open_answer",
                                                        "punch", "dial", "loopback"}));

  const auto health = loopbackGet(r["port"], "/" + r["path_token"].get<std::string>() + "/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(json::parse(health.body, nullptr, false), fakeNas.healthJson());
  EXPECT_EQ(statusOf(r["port"], "/wrong-token/api/v1/health"), 404);
  // A successful connect must not withdraw its offer; the failure table below covers the attempts
  // that do.
  EXPECT_TRUE(service.deletes().empty());
}

// Opens a session under the empty key, one under "nas-2", then another under the empty key. The
// third connect must end the first session and leave the second alone, and the closes that follow
// must be just as selective.
TEST_F(LkpExports, SecondConnectUnderTheSameKeyClosesTheFirst) {
  const json first = connect(config(20000));
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string firstHealth = "/" + first["path_token"].get<std::string>() + "/api/v1/health";
  ASSERT_EQ(statusOf(first["port"], firstHealth), 200);
  fake.answerWithNewPeer();
  const json other = connect(config(20000, "nas-2"));
  ASSERT_EQ(other["ok"], true) << other.dump();

  fake.answerWithNewPeer();
  const json second = connect(config(20000));
  ASSERT_EQ(second["ok"], true) << second.dump();
  // Even the valid token gets no answer now. The 0 sets this apart from the 404 that a live port
  // gives for a wrong token.
  EXPECT_EQ(statusOf(first["port"], firstHealth), 0);
  EXPECT_EQ(statusOf(second["port"], "/" + second["path_token"].get<std::string>() + "/api/v1/health"), 200);

  // Closing one key leaves the other; closing an unknown key does nothing.
  LkpCloseFor("unknown");
  // config() leaves the session id empty by default, so this closes the second session and not
  // "nas-2".
  LkpCloseFor("");
  EXPECT_EQ(statusOf(second["port"], "/" + second["path_token"].get<std::string>() + "/api/v1/health"), 0);
  const std::string otherHealth = "/" + other["path_token"].get<std::string>() + "/api/v1/health";
  EXPECT_EQ(statusOf(other["port"], otherHealth), 200);
  LkpClose();
  EXPECT_EQ(statusOf(other["port"], otherHealth), 0);
}

// Makes a hand-off link for an open session, follows it, then tries each refusal in turn.
TEST_F(LkpExports, HandoffOfALiveSession) {
  const json r = connect(config(20000, "nas-1"));
  ASSERT_EQ(r["ok"], true) << r.dump();
  // Whole seconds since the Unix epoch, the unit in which LkpHandoff takes its expiry.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  const json ok = take(LkpHandoff("nas-1", kUuid, now + 3600));
  ASSERT_EQ(ok["ok"], true) << ok.dump();
  const std::string path = ok["path"];
  EXPECT_EQ(path.rfind("/h/", 0), 0u);
  // Three characters of "/h/" and 22 of token make 25, so there is no trailing slash.
  EXPECT_EQ(path.size(), 3u + 22u);
  // The hand-off path takes the place of the path token: it goes in front of the API path, on the
  // session's own port.
  const auto content = loopbackGet(r["port"], path + "/api/v1/files/" + kUuid + "/content");
  EXPECT_EQ(content.status, 200);
  // No fake NAS is forwarded to in this test, so the body is JSON describing the request the peer
  // received. Its path lacks the hand-off prefix, which shows that the prefix is removed on the
  // way.
  const json echo = json::parse(content.body, nullptr, false);
  EXPECT_EQ(echo.value("method", ""), "GET");
  EXPECT_EQ(echo.value("path", ""), std::string("/api/v1/files/") + kUuid + "/content");

  // The second read above has been reached by the time of this call, so an expiry equal to it is
  // refused.
  EXPECT_EQ(take(LkpHandoff("nas-1", kUuid, now)), json::parse(R"({"ok":false,"error":"expired"})"));
  EXPECT_EQ(take(LkpHandoff("nas-1", kUuid, 0)), json::parse(R"({"ok":false,"error":"expired"})"));
  EXPECT_EQ(take(LkpHandoff("nas-1", "nope", now + 60)), json::parse(R"({"ok":false,"error":"invalid file id"})"));
  // The empty key is no wildcard: only "nas-1" is open, so nothing is found.
  EXPECT_EQ(take(LkpHandoff("", kUuid, now + 60)), json::parse(R"({"ok":false,"error":"no session"})"));
}

// Calls every export with no session open, with null arguments where they are accepted. The closes
// must do nothing, and the others must still return a text that can be freed.
TEST_F(LkpExports, BoundaryWithoutASession) {
  char* pong = LkpPing();
  ASSERT_NE(pong, nullptr);
  EXPECT_STREQ(pong, "pong");
  LkpFree(pong);
  LkpFree(nullptr);
  LkpClose();
  LkpCloseFor("nothing");
  LkpCloseFor(nullptr);

  // Null, empty, malformed and wrongly typed input share this result. The whole object is
  // compared, so an additional member such as failed_at would fail the test.
  const json invalid = json::parse(R"({"ok":false,"stage":"seal","error":"invalid config JSON"})");
  EXPECT_EQ(take(LkpConnect(nullptr)), invalid);
  EXPECT_EQ(take(LkpConnect("")), invalid);
  EXPECT_EQ(take(LkpConnect("{nope")), invalid);
  EXPECT_EQ(take(LkpConnect(R"({"timeout_ms":"45000"})")), invalid);

  // Both the key and the file id are bad here; the id is checked first, so its error is the one
  // returned.
  EXPECT_EQ(take(LkpHandoff("unknown", "not-a-uuid", 4102444800)),
            json::parse(R"({"ok":false,"error":"invalid file id"})"));
  EXPECT_EQ(take(LkpHandoff("unknown", kUuid, 4102444800)), json::parse(R"({"ok":false,"error":"no session"})"));
  // The test run has no default STUN servers, so the probe cannot classify.
  EXPECT_EQ(take(LkpProbeNAT()), json::parse(R"({"nat_type":"unknown"})"));
}

// One row of the failure table: setup spoils one thing in the configuration or the fakes, and the
// remaining fields say what the result must show. The stage is coarser than failedAt: "signal"
// covers failures at offer, await_answer and open_answer. timing names the stages finished before
// the failure, so the failing one is absent.
struct FailureCase {
  const char* name;
  std::function<void(LkpExports&, json&)> setup;
  std::string stage;
  std::string failedAt;
  std::string errorStart;
  std::set<std::string> timing;
  bool deletes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LkpConnectFailures : public LkpExports, public ::testing::WithParamInterface<FailureCase> {};

// A silent UDP socket as the only answer candidate: punches go nowhere.
lkp::UdpSocket& silentPeer() {
  // Static, so the socket stays bound and keeps its port until the process ends.
  static auto sock = std::move(*lkp::UdpSocket::bind("127.0.0.1:0"));
  return *sock;
}

const std::set<std::string> kUpToOffer{"gather", "seal", "offer"};
const std::set<std::string> kUpToOpen{"gather", "seal", "offer", "await_answer", "open_answer"};
const std::set<std::string> kUpToPunch{"gather", "seal", "offer", "await_answer", "open_answer", "punch"};

TEST_P(LkpConnectFailures, ReportsTheStageAndCleansUp) {
  const FailureCase& c = GetParam();
  json cfg = config(1500);
  // Must run before the connect, since it may change the configuration as well as the fakes.
  c.setup(*this, cfg);
  const json r = connect(cfg);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["stage"], c.stage) << r.dump();
  EXPECT_EQ(r["failed_at"], c.failedAt);
  EXPECT_EQ(r["gather_degraded"], false);
  const std::string error = r.value("error", "");
  // A search that may only match at position 0 is a prefix test; the rest of the message is left
  // open.
  EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
  // The signalling key is part of the configuration and must not show up in an error text.
  EXPECT_EQ(error.find("nas-signal-key"), std::string::npos) << error;
  // A bad NAS key fails before any stage is timed, and the result then has a null timing, not an
  // empty object.
  if (c.timing.empty() && c.failedAt.empty()) {
    EXPECT_TRUE(r["timing"].is_null());
  } else {
    EXPECT_EQ(keysOf(r["timing"]), c.timing);
  }
  const auto offers = service.offers();
  const auto deletes = service.deletes();
  // Once an offer has been accepted, a failure must withdraw it: one delete, for the same session
  // id and with the signalling key. The size assertions stop the test before an empty list is
  // indexed.
  if (c.deletes) {
    ASSERT_EQ(offers.size(), 1u);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].sessionId, offers[0].sessionId);
    EXPECT_EQ(deletes[0].key, "nas-signal-key");
  } else {
    EXPECT_TRUE(deletes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LkpConnectFailures,
    ::testing::Values(
        FailureCase{"BadNasKey",
                    [](LkpExports&, json& cfg) { cfg["nas_pub"] = "AAAA"; },
                    "seal",
                    "",
                    "p2p: bad NAS public key",
                    {},
                    false},
        FailureCase{"NasKeyNotBase64",
                    [](LkpExports&, json& cfg) { cfg["nas_pub"] = "not base64!"; },
                    "seal",
                    "",
                    "p2p: bad NAS public key",
                    {},
                    false},
        FailureCase{"OfferRefused",
                    [](LkpExports& t, json&) { t.service.setOfferStatus(500); },
                    "signal",
                    "offer",
                    "p2p signal: ",
                    {"gather", "seal"},
                    false},
        FailureCase{"NoAnswer",
                    [](LkpExports& t, json&) {
                      // Without a value the offer stays unanswered, so the attempt fails while
                      // waiting and the offer has to be deleted.
                      t.service.setOfferHandler([](const FakeSignalService::Offer&) { return std::nullopt; });
                    },
                    "signal", "await_answer", "p2p", kUpToOffer, true},
        FailureCase{"AnswerForAnotherSession",
                    [](LkpExports& t, json&) { t.nas.setAnswerSessionId("AAAAAAAAAAAAAAAAAAAAAA"); },
                    "signal",
                    "open_answer",
                    "p2p: answer session id mismatch",
                    {"gather", "seal", "offer", "await_answer"},
                    true},
        FailureCase{"PunchTimesOut",
                    [](LkpExports& t, json&) {
                      t.nas.setAnswerCandidates({{"127.0.0.1:" + std::to_string(silentPeer().localPort()), "lan"}});
                    },
                    "punch", "punch", "p2p: hole punch timed out", kUpToOpen, true},
        FailureCase{"WrongPin",
                    [](LkpExports&, json& cfg) {
                      // Signalling and punching do not depend on the pin. The mismatch shows only
                      // at the dial, which is why "punch" is among the finished stages.
                      cfg["cert_fingerprint"] = "sha256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
                    },
                    "dial", "dial", "p2p", kUpToPunch, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
