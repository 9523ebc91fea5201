// The stages of one connect, run in order against the fakes: gather, seal, offer,
// answer, punch, dial over the punched path, loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_nas_peer.h"
#include "fake_nas_signaler.h"
#include "fake_p2p_nas.h"
#include "fake_signal_service.h"
#include "fake_stun_server.h"
#include "network/random.h"
#include "p2p/h3_client.h"
#include "p2p/loopback.h"
#include "p2p/punch.h"
#include "p2p/sealed.h"
#include "p2p/signal_client.h"
#include "p2p/stun.h"

namespace lkp {
namespace {

using namespace lk::fakes::p2p;
using std::chrono::seconds;

int64_t unixNow() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ConnectStages, OfferAnswerPunchDialAndServeOnOneSocket) {
  FakeSignalService service;
  FakeNasSignaler nas;
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer(cert);
  FakeStunServer stun;
  nas.attach(service);
  nas.setAnswerCandidates({{peer.address(), "lan"}});
  // The peer answers a punch only for a session it has been told about, so the signaler passes on
  // each session id it reports.
  nas.onSession([&peer](const std::string& sid) { peer.allowSession(sid); });
  HttpClient http{TlsConfig{service.caFile()}};
  RecordingLogger log;
  // One limit covers the whole connect; the stages below narrow it for their own share.
  const auto limit = Limit::after(seconds(20));

  // One dual-stack socket for STUN, the punch and QUIC.
  auto sockR = UdpSocket::bindAny();
  ASSERT_TRUE(sockR.ok());
  auto& sock = **sockR;
  // The lister supplies no interface address, so the one candidate expected below can only come
  // from STUN.
  auto gathered =
      gatherCandidates(limit, sock, {stun.address()}, [] { return std::optional<std::vector<ListedAddr>>({}); });
  ASSERT_FALSE(gathered.error.has_value());
  ASSERT_EQ(gathered.candidates.size(), 1u);
  // There is no NAT on loopback, so the reflexive address is the socket's own port on 127.0.0.1.
  EXPECT_EQ(gathered.candidates[0], (Candidate{"127.0.0.1:" + std::to_string(sock.localPort()), "stun"}));

  auto keys = *newKeyPair();
  // The same id goes into the sealed offer, the signaling calls and the punch. With a different
  // one in the punch, the peer would not answer.
  const std::string sid = *randomToken();
  OfferBody offer;
  offer.jwt = "access";
  offer.appPub = base64Std(keys.publicKey);
  offer.sessionId = sid;
  offer.candidates = gathered.candidates;
  offer.sentAt = unixNow();
  offer.nonce = *randomToken();
  auto sealed = sealOffer(*decodeBase64Std(nas.publicKeyBase64()), offer);
  ASSERT_TRUE(sealed.ok());
  SignalClient signal(service.baseUrl(), "the-key", &http, &log);
  ASSERT_TRUE(signal.sendOffer(limit, sid, *sealed).ok());
  auto answerBox = signal.awaitAnswer(limit.narrowed(seconds(15)), sid);
  ASSERT_TRUE(answerBox.ok()) << answerBox.error().text;
  auto answer = openAnswer(keys, *answerBox, unixNow());
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  ASSERT_EQ(answer->sessionId, sid);

  // The punch has to leave from the socket that asked STUN, because the candidate in the offer
  // describes that socket's mapping.
  auto punched = punch(limit.narrowed(seconds(10)), sock, sid, answer->candidates);
  ASSERT_TRUE(punched.peer.has_value()) << punched.error.text;
  EXPECT_EQ(punched.peer->toString(), peer.address());
  ASSERT_TRUE(peer.punchedFrom().has_value());
  // Confirms that the peer saw the punch come from the very port that was gathered and offered.
  EXPECT_EQ(peer.punchedFrom()->port(), sock.localPort());

  // Dialing reuses the punched socket and the peer address that replied, since the peer serves
  // QUIC only to the address that punched. The pin ties the connection to the peer's certificate.
  auto client =
      H3Client::dial(limit.narrowed(seconds(10)), sock, *punched.peer, cert.spkiPin, seconds(60), seconds(15));
  ASSERT_TRUE(client.ok()) << client.error().text;
  auto lb = Loopback::serve(**client);
  ASSERT_TRUE(lb.ok());
  // The path token comes first in the path, ahead of the API route that is forwarded to the peer.
  const auto health = loopbackGet((*lb)->port(), "/" + (*lb)->pathToken() + "/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_GE(peer.synsReceived(), 1);

  (*lb)->close();
  (*client)->close();
  // The loopback is closed before the client it was built on, and the peer must then notice that
  // the connection ended.
  EXPECT_TRUE(peer.waitEnded(3000));
}

TEST(ConnectStages, NasServesQuicOnlyToTheAddressThatPunched) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer(cert);
  // There is no signaler in this test, so the session is registered with the peer by hand.
  peer.allowSession("S1");
  auto puncher = std::move(*UdpSocket::bind("127.0.0.1:0"));
  auto p = punch(Limit::after(seconds(5)), *puncher, "S1", {{peer.address(), "lan"}});
  ASSERT_TRUE(p.peer.has_value());
  // Another socket, never punched, is ignored.
  auto stranger = std::move(*UdpSocket::bind("127.0.0.1:0"));
  // The address and the pin are the right ones, so the only difference from the successful dial
  // below is the socket it comes from.
  auto refused = H3Client::dial(Limit::after(std::chrono::milliseconds(500)), *stranger, *p.peer, cert.spkiPin,
                                seconds(60), seconds(15));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(peer.connections(), 0);
  // A punch for a session the NAS does not know goes unanswered.
  auto unknown = punch(Limit::after(std::chrono::milliseconds(400)), *stranger, "S2", {{peer.address(), "lan"}});
  EXPECT_FALSE(unknown.peer.has_value());
  // The punched socket still gets through afterwards, which shows that the peer was alive all
  // along and that the stranger's attempts did not displace it.
  auto ok = H3Client::dial(Limit::after(seconds(5)), *puncher, *p.peer, cert.spkiPin, seconds(60), seconds(15));
  EXPECT_TRUE(ok.ok()) << ok.error().text;
}

}  // namespace
}  // namespace lkp
