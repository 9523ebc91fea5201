/*
 * Runs SignalClient against a fake signaling service, with an HttpClient built from that service's
 * CA file. The usual path seals an offer to the fake NAS's public key, posts it with sendOffer and
 * picks up the sealed answer with awaitAnswer, or with one answerAttempt where a single stream is
 * under test. Other tests script refused upgrades, dropped streams, odd messages and error
 * statuses, then check the result flags and the error texts. The NAS has to be attached to the
 * service before an offer is sent, which the fixture does for each test.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "fake_nas_signaler.h"
#include "fake_signal_service.h"
#include "p2p/sealed.h"
#include "p2p/signal_client.h"

namespace lkp {
namespace {

using lk::fakes::p2p::FakeNasSignaler;
using lk::fakes::p2p::FakeSignalService;

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct SignalFixture : ::testing::Test {
  FakeSignalService service;
  FakeNasSignaler nas;
  // Built from the service's CA file, so service must stay declared above it: members are
  // constructed in declaration order.
  HttpClient http{TlsConfig{service.caFile()}};
  RecordingLogger log;
  // The public half travels inside the offer, and openAnswer needs this same pair to open what
  // comes back.
  KeyPair app = *newKeyPair();
  const std::string key = "nas-signal-key";

  void SetUp() override {
    nas.attach(service);
    nas.setAnswerCandidates({{"127.0.0.1:40001", "lan"}});
  }
  // The client holds pointers to http and log, so it must not outlive the fixture.
  SignalClient client() { return SignalClient(service.baseUrl(), key, &http, &log); }
  // The session id is sealed into the body and also passed to sendOffer, so tests give the same
  // sid to both. Candidates stay unset, which is why the key list checked in the first test has no
  // entry for them.
  Bytes sealedOffer(const std::string& sid) {
    OfferBody o;
    o.jwt = "jwt-1";
    o.appPub = base64Std(app.publicKey);
    o.sessionId = sid;
    o.sentAt = nowUnix();
    o.nonce = "nonce-1";
    return *sealOffer(*decodeBase64Std(nas.publicKeyBase64()), o);
  }
};

TEST_F(SignalFixture, OfferReachesNasAndSealedAnswerComesBack) {
  auto c = client();
  // Pins the client's clock so that created_at can be compared exactly.
  c.nowMs = [] { return int64_t{1700000000123}; };
  ASSERT_TRUE(c.sendOffer(Limit::after(std::chrono::seconds(5)), "sid-1", sealedOffer("sid-1")).ok());

  const auto offers = service.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].key, key);
  EXPECT_EQ(offers[0].sessionId, "sid-1");
  EXPECT_EQ(offers[0].contentType, "application/json");
  // ordered_json keeps the keys in the order they were sent. Plain json sorts them, which would
  // put created_at before offer and defeat the check below.
  const auto body = nlohmann::ordered_json::parse(offers[0].body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin().key(), "offer");
  EXPECT_EQ(body["created_at"], 1700000000123);
  // The NAS opened it with its secret key; order and omissions are exact.
  ASSERT_EQ(nas.openedOffers().size(), 1u);
  const auto opened = nlohmann::ordered_json::parse(nas.openedOffers()[0]);
  std::vector<std::string> keys;
  for (auto it = opened.begin(); it != opened.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"jwt", "app_pub", "session_id", "sent_at", "nonce"}));

  auto sealed = c.awaitAnswer(Limit::after(std::chrono::seconds(5)), "sid-1");
  ASSERT_TRUE(sealed.ok()) << sealed.error().text;
  auto answer = openAnswer(app, *sealed, nowUnix());
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->sessionId, "sid-1");
  EXPECT_EQ(answer->candidates, (std::vector<Candidate>{{"127.0.0.1:40001", "lan"}}));
  EXPECT_TRUE(service.clientMessages().empty());
  // One upgrade means the answer came on the first stream, without a reconnect.
  EXPECT_EQ(service.upgradeAttempts(), 1);
}

TEST_F(SignalFixture, PongAndForeignMessagesAreSkippedOnTheSameStream) {
  // Five messages that are no answer, each for its own reason: plain text, another type,
  // characters outside the base64 alphabet, an empty answer and a body that is not JSON. None may
  // end the stream, which the single upgrade at the end confirms.
  service.setPreludeMessages({"pong", R"({"type":"candidate","answer":"AAAA"})", R"({"type":"answer","answer":"%%%"})",
                              R"({"type":"answer","answer":""})", "not json"});
  auto c = client();
  ASSERT_TRUE(c.sendOffer(Limit::after(std::chrono::seconds(5)), "sid-2", sealedOffer("sid-2")).ok());
  auto sealed = c.awaitAnswer(Limit::after(std::chrono::seconds(5)), "sid-2");
  ASSERT_TRUE(sealed.ok()) << sealed.error().text;
  EXPECT_TRUE(openAnswer(app, *sealed, nowUnix()).ok());
  EXPECT_EQ(service.upgradeAttempts(), 1);
}

TEST_F(SignalFixture, StreamThatDeliveredPongAndDroppedReportsReset) {
  service.setPreludeMessages({"pong"});
  service.dropStreamsAfterPrelude(1);
  auto c = client();
  auto first = c.answerAttempt(Limit::after(std::chrono::seconds(5)), "sid-3");
  EXPECT_FALSE(first.done);
  // Any message, even a bare pong, sets reset; reconnectLoop then starts its delays over. Status
  // 101 says that the stream had opened.
  EXPECT_TRUE(first.reset);
  EXPECT_EQ(first.status, 101);

  service.setPreludeMessages({});
  service.dropStreamsAfterPrelude(1);
  auto second = c.answerAttempt(Limit::after(std::chrono::seconds(5)), "sid-3");
  // The stream opened again but closed without a message, so reset stays false and the backoff
  // would keep growing.
  EXPECT_FALSE(second.reset);
  EXPECT_EQ(second.status, 101);
}

TEST_F(SignalFixture, MessagesOverOneMebibyteEndTheStream) {
  // One byte over the limit. The oversized message does not count as received, so reset is false
  // although the stream had opened.
  service.queueMessage("sid-big", std::string(SignalClient::kMessageLimit + 1, 'x'));
  auto r = client().answerAttempt(Limit::after(std::chrono::seconds(5)), "sid-big");
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.status, 101);
  EXPECT_FALSE(r.reset);
  // One byte less is read (and skipped as no answer): the stream stays open.
  service.queueMessage("sid-big2", std::string(SignalClient::kMessageLimit, 'x'));
  service.queueMessage("sid-big2", "pong");
  service.dropStreamsAfterPrelude(0);
  // No answer is ever queued for this session, so the attempt runs until its short limit ends it;
  // the messages read before that leave reset true.
  auto ok = client().answerAttempt(Limit::after(std::chrono::milliseconds(800)), "sid-big2");
  EXPECT_FALSE(ok.done);
  EXPECT_TRUE(ok.reset) << (ok.error ? ok.error->text : "") << " client sent " << service.clientMessages().size();
}

TEST_F(SignalFixture, RefusedUpgradeReportsItsStatus) {
  service.refuseUpgrades(403, 1);
  auto r = client().answerAttempt(Limit::after(std::chrono::seconds(5)), "sid-4");
  EXPECT_FALSE(r.done);
  // A refused upgrade hands on the HTTP status in place of 101.
  EXPECT_EQ(r.status, 403);
  ASSERT_TRUE(r.error.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.error->text.rfind("p2p signal: connect: ", 0), 0u) << r.error->text;
}

TEST_F(SignalFixture, AnswerReplayWindowOver61And60Seconds) {
  // With skew -61 the time passed to checkBody is sentAt + 61, which is refused; with -60 it is
  // sentAt + 60, which is accepted. The window therefore includes its 60 second edge.
  for (const auto& [skew, ok] : {std::pair{-61, false}, std::pair{-60, true}}) {
    nas.setSentAtSkew(skew);
    auto c = client();
    const std::string sid = "sid-skew" + std::to_string(-skew);
    ASSERT_TRUE(c.sendOffer(Limit::after(std::chrono::seconds(5)), sid, sealedOffer(sid)).ok());
    auto sealed = c.awaitAnswer(Limit::after(std::chrono::seconds(5)), sid);
    ASSERT_TRUE(sealed.ok());
    // The present time is pinned to the second the answer was made in.
    auto opened = openAnswerBox(app, *sealed);
    ASSERT_TRUE(opened.ok());
    auto checked = checkBody(opened->sessionId, opened->nonce, opened->sentAt, opened->sentAt - skew);
    EXPECT_EQ(checked.ok(), ok) << skew;
    if (!ok) {
      EXPECT_EQ(checked.error().text, "p2p: sent_at outside replay window");
    }
  }
}

TEST_F(SignalFixture, StatusFailuresAndDelete) {
  service.setOfferStatus(500);
  auto c = client();
  auto st = c.sendOffer(Limit::after(std::chrono::seconds(5)), "sid-5", sealedOffer("sid-5"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "p2p signal: send offer: status 500");

  ASSERT_TRUE(c.deleteSession(Limit::after(std::chrono::seconds(5)), "sid-5").ok());
  // A 404 on delete is reported as a failure; it is not taken to mean that the session is already
  // gone.
  service.setDeleteStatus(404);
  auto del = c.deleteSession(Limit::after(std::chrono::seconds(5)), "sid-5");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error().text, "p2p signal: delete session: status 404");
  const auto deletes = service.deletes();
  // The refused delete reached the service as well, so both are recorded.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].sessionId, "sid-5");
  EXPECT_EQ(deletes[0].key, key);
}

TEST_F(SignalFixture, AwaitAnswerEndsWithTheLimit) {
  // With no offer handler and no offer sent, nothing can produce an answer, and only the limit can
  // end the wait.
  service.setOfferHandler(nullptr);
  auto r = client().awaitAnswer(Limit::after(std::chrono::milliseconds(300)), "sid-none");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrKind::DeadlineExceeded));
}

TEST_F(SignalFixture, UntrustedServiceCertificateFails) {
  // This client is not given the fake service's CA file, so the connection fails before an offer
  // arrives, as the empty offer list shows.
  HttpClient systemTrust;
  SignalClient c(service.baseUrl(), key, &systemTrust, &log);
  auto st = c.sendOffer(Limit::after(std::chrono::seconds(5)), "sid-6", sealedOffer("sid-6"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text.rfind("p2p signal: send offer: ", 0), 0u);
  EXPECT_TRUE(service.offers().empty());
}

// Keys followed by "?" or a space never show in any error text.
TEST_F(SignalFixture, SignalKeyNeverInErrorTexts) {
  // Both keys begin with KEY-SECRET, so one search also catches a redaction that stops at the
  // question mark or the space and leaves the front part.
  for (const std::string secret : {"KEY-SECRET?extra", "KEY-SECRET more"}) {
    std::vector<std::string> texts;
    service.refuseUpgrades(403, 1);
    SignalClient live(service.baseUrl(), secret, &http, &log);
    if (auto r = live.answerAttempt(Limit::after(std::chrono::seconds(3)), "s"); r.error)
      texts.push_back(r.error->text);
    service.setOfferStatus(502);
    if (auto st = live.sendOffer(Limit::after(std::chrono::seconds(3)), "s", Bytes{1}); !st)
      texts.push_back(st.error().text);
    service.setOfferStatus(0);
    // Nothing is expected to listen on this port, so both calls below fail while connecting.
    SignalClient dead("https://127.0.0.1:1", secret, &http, &log);
    if (auto st = dead.sendOffer(Limit::after(std::chrono::seconds(3)), "s", Bytes{1}); !st)
      texts.push_back(st.error().text);
    if (auto r = dead.answerAttempt(Limit::after(std::chrono::seconds(3)), "s"); r.error)
      texts.push_back(r.error->text);
    // The base URL itself contains the key, which would expose it if the text quoted the URL
    // unredacted.
    SignalClient bad("not a url /v1/signal/" + secret, secret, &http, &log);
    if (auto st = bad.deleteSession(Limit::after(std::chrono::seconds(3)), "s"); !st) texts.push_back(st.error().text);
    // Texts are collected only on failure, so five entries prove that each of the five calls
    // failed and was checked.
    ASSERT_EQ(texts.size(), 5u);
    for (const auto& t : texts) {
      EXPECT_EQ(t.find("KEY-SECRET"), std::string::npos) << t;
      EXPECT_EQ(t.rfind("p2p signal: ", 0), 0u) << t;
    }
  }
}

}  // namespace
}  // namespace lkp
