#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "fake_nas_peer.h"
#include "p2p/h3_client.h"
#include "p2p/pin.h"

namespace lkp {
namespace {

using lk::fakes::p2p::CertOptions;
using lk::fakes::p2p::FakeNasPeer;
using lk::fakes::p2p::makeCert;
using lk::fakes::p2p::TestCert;
using lk::fakes::p2p::TestKey;

const auto kIdle = std::chrono::seconds(60);
const auto kKeepAlive = std::chrono::seconds(15);

// The client uses the socket, so sock is declared first: members are destroyed in reverse order,
// and the client goes before it.
struct Dialed {
  std::unique_ptr<UdpSocket> sock;
  Result<std::unique_ptr<H3Client>> client = Error("not dialed");
};

// Port 0 lets the system choose a free local port. The 5 seconds limit the dial in real time, even
// when a test passes its own clock.
Dialed dialPeer(FakeNasPeer& peer, const std::string& pin, QuicClock clock = {}) {
  Dialed d;
  d.sock = std::move(*UdpSocket::bind("127.0.0.1:0"));
  d.client = H3Client::dial(Limit::after(std::chrono::seconds(5)), *d.sock, *SockAddr::parseNumeric(peer.address()),
                            pin, kIdle, kKeepAlive, std::move(clock));
  return d;
}

// A peer that answers without a punch, dialled with its own pin.
struct DialedPeer {
  TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer{cert};
  Dialed d;
  DialedPeer() {
    peer.acceptWithoutPunch(true);
    d = dialPeer(peer, cert.spkiPin);
  }
};

// Stops at the end of the body and on a failure alike, so a broken stream shows up as a short
// result that the caller's comparison catches.
std::string body(H3Stream& s) {
  std::string all, chunk;
  while (s.read(chunk, 65536) && !chunk.empty()) all += chunk;
  return all;
}

TEST(SpkiPin, MatchesAnIndependentComputationAndIs51Chars) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  auto pin = spkiFingerprintRaw(cert.certDer);
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ(*pin, cert.spkiPin);
  // The prefix "sha256/" is 7 characters, and 32 digest bytes make 44 characters of padded base64.
  EXPECT_EQ(pin->size(), 51u);
  auto bad = spkiFingerprintRaw(Bytes{1, 2, 3});
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 is a prefix test, so the parser's own wording after it is left open.
  EXPECT_EQ(bad.error().text.rfind("parse certificate: ", 0), 0u);
}

TEST(VerifyPin, FailureTexts) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  const TestCert other = makeCert(TestKey::generate(), CertOptions{});
  EXPECT_TRUE(verifyPin(cert.spkiPin, {cert.certDer}).ok());
  EXPECT_TRUE(verifyPin(cert.spkiPin, {cert.certDer, Bytes{9, 9}}).ok());  // later certificates are ignored
  EXPECT_EQ(verifyPin(cert.spkiPin, {}).error().text, "p2p: pin verification failed: peer presented no certificate");
  EXPECT_EQ(verifyPin(cert.spkiPin, {other.certDer}).error().text, "p2p: certificate pin mismatch");
  EXPECT_EQ(
      verifyPin(cert.spkiPin, {Bytes{1, 2}}).error().text.rfind("p2p: pin verification failed: parse certificate: ", 0),
      0u);
}

TEST(DialH3, PinnedKeyIsAcceptedWhateverTheNameOrDates) {
  const TestKey key = TestKey::generate();
  CertOptions expiredOtherName;
  // Same key, but a foreign name and a validity period that has already ended. Both rounds must
  // connect, because the pin covers the key alone.
  expiredOtherName.commonName = "someone-else.example";
  expiredOtherName.dnsNames = {"someone-else.example"};
  expiredOtherName.notBeforeOffset = -7200;
  expiredOtherName.notAfterOffset = -3600;
  for (const CertOptions& opts : {CertOptions{}, expiredOtherName}) {
    const TestCert cert = makeCert(key, opts);
    FakeNasPeer peer(cert);
    peer.acceptWithoutPunch(true);
    auto d = dialPeer(peer, cert.spkiPin);
    ASSERT_TRUE(d.client.ok()) << d.client.error().text;
    auto s = (*d.client)->open(H3Request{"GET", "/api/v1/health", {}, false});
    int status = 0;
    HeaderList headers;
    ASSERT_TRUE(s->waitResponse(status, headers)) << s->error();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body(*s), R"({"status":"ok"})");
    EXPECT_TRUE((*d.client)->close().ok());
    ASSERT_TRUE(peer.waitEnded(3000));
    // Code 0 is what H3Client::close() sends, so this shows a deliberate close and not a timeout.
    EXPECT_EQ(peer.lastEnd(), "p2p: peer closed the connection (application code 0)");
  }
}

TEST(DialH3, WrongPinsFail) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  const TestCert other = makeCert(TestKey::generate(), CertOptions{});
  // Skips the 7 characters of "sha256/" to get at the base64 digest.
  auto digest = decodeBase64Std(cert.spkiPin.substr(7));
  std::string hex;
  for (uint8_t b : *digest) {
    static const char* d = "0123456789abcdef";
    // High half first, so byte 0x3c becomes "3c".
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  // A 32-byte digest ends in a single '=', so this pin differs from the right one by one
  // character. The pin has to match as text, not just as a digest.
  std::string unpadded = cert.spkiPin;
  while (unpadded.back() == '=') unpadded.pop_back();
  for (const std::string& pin : {other.spkiPin, "sha256/" + hex, unpadded, std::string()}) {
    FakeNasPeer peer(cert);
    peer.acceptWithoutPunch(true);
    auto d = dialPeer(peer, pin);
    ASSERT_FALSE(d.client.ok()) << pin;
    EXPECT_EQ(d.client.error().text, "p2p: certificate pin mismatch") << pin;
  }
}

TEST(DialH3, PeerWithoutH3AlpnCannotBeDialled) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer(cert, "hq-interop");
  peer.acceptWithoutPunch(true);
  auto d = dialPeer(peer, cert.spkiPin);
  ASSERT_FALSE(d.client.ok());
  // Just the common prefix is checked, as the refusal may come from the TLS handshake or from
  // onHandshakeDone.
  EXPECT_EQ(d.client.error().text.rfind("p2p: ", 0), 0u) << d.client.error().text;
}

TEST(DialH3, SilentPeerTimesOut) {
  // Bound but not read from, so the client's packets vanish without an answer, and no
  // port-unreachable error comes back to end the dial early.
  auto silent = std::move(*UdpSocket::bind("127.0.0.1:0"));
  auto sock = std::move(*UdpSocket::bind("127.0.0.1:0"));
  auto c = H3Client::dial(Limit::after(std::chrono::milliseconds(400)), *sock,
                          *SockAddr::parseNumeric("127.0.0.1:" + std::to_string(silent->localPort())), "sha256/x",
                          kIdle, kKeepAlive);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text.rfind("p2p: quic", 0), 0u) << c.error().text;
  EXPECT_FALSE(sock->closed());  // the socket stays the caller's
}

// The client's clock stands still, so none of its timers (pacing, retransmission,
// delayed ACKs) can ever fire: the first request is answered only if the client
// sends its handshake Finished and the request as soon as they are ready.
TEST(DialH3, FirstRequestGoesOutWithoutWaitingForATimer) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer(cert);
  peer.acceptWithoutPunch(true);
  auto d = dialPeer(peer, cert.spkiPin, [] { return ngtcp2_tstamp{1000} * NGTCP2_SECONDS; });
  ASSERT_TRUE(d.client.ok()) << d.client.error().text;
  auto s = (*d.client)->open(H3Request{"GET", "/api/v1/health", {}, false});
  // Waited for on another thread so that a request that never leaves fails the test
  // (closing the connection fails the stream) instead of hanging it.
  auto status = std::async(std::launch::async, [&s] {
    int code = 0;
    HeaderList headers;
    return s->waitResponse(code, headers) ? code : -1;
  });
  const bool answered = status.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Closing makes waitResponse() return false. Without it the failed assertion below would leave
  // the test and then hang, because the future from std::async waits for its thread when
  // destroyed.
  if (!answered) (*d.client)->close();
  ASSERT_TRUE(answered) << "the request waits for a timer of the client";
  EXPECT_EQ(status.get(), 200);
  EXPECT_EQ(peer.requestLog(), std::vector<std::string>{"GET /api/v1/health"});
}

TEST(DialH3, UploadStreamsAndParallelRequests) {
  DialedPeer dialed;
  ASSERT_TRUE(dialed.d.client.ok()) << dialed.d.client.error().text;
  auto& client = **dialed.d.client;

  auto up = client.open(H3Request{"POST", "/upload", {{"content-type", "application/octet-stream"}}, true});
  std::string chunk(64 * 1024, '\0');
  uint64_t sum = 0, total = 0;
  for (int i = 0; i < 64; ++i) {
    for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((i * 7 + j) & 0xff);
    for (unsigned char c : chunk) sum = sum * 31 + c;
    total += chunk.size();
    ASSERT_TRUE(up->write(chunk.data(), chunk.size()));
  }
  up->finishBody();
  auto big = client.open(H3Request{"GET", "/big?bytes=3000000", {}, false});
  int status = 0;
  HeaderList headers;
  ASSERT_TRUE(up->waitResponse(status, headers)) << up->error();
  const auto answer = nlohmann::json::parse(body(*up));
  EXPECT_EQ(answer["bytes"], total);
  EXPECT_EQ(answer["sum"], sum);
  ASSERT_TRUE(big->waitResponse(status, headers));
  const std::string got = body(*big);
  ASSERT_EQ(got.size(), 3000000u);
  for (size_t i = 0; i < got.size(); i += 4099)
    ASSERT_EQ(static_cast<uint8_t>(got[i]), lk::fakes::p2p::fakeBodyByte(i));
}

// Readers on two threads take bodies larger than the connection's window in small
// pieces: the credit they give back, gathered into fewer hand-offs to the engine,
// must add up to every byte taken, or the transfers stall.
TEST(DialH3, SmallReadsOfLargeBodiesGiveAllTheirCreditBack) {
  DialedPeer dialed;
  ASSERT_TRUE(dialed.d.client.ok()) << dialed.d.client.error().text;
  auto& client = **dialed.d.client;
  constexpr size_t kBody = 4000000;
  const auto fetch = [&client](size_t pieceSize) {
    auto s = client.open(H3Request{"GET", "/big?bytes=" + std::to_string(kBody), {}, false});
    int status = 0;
    HeaderList headers;
    if (!s->waitResponse(status, headers)) return std::string("no response: ") + s->error();
    std::string all, piece;
    while (s->read(piece, pieceSize) && !piece.empty()) all += piece;
    if (all.size() != kBody) return "got " + std::to_string(all.size()) + " bytes: " + s->error();
    for (size_t i = 0; i < all.size(); ++i)
      if (static_cast<uint8_t>(all[i]) != lk::fakes::p2p::fakeBodyByte(i)) return "byte " + std::to_string(i);
    return std::string();
  };
  auto a = std::async(std::launch::async, fetch, 700);
  auto b = std::async(std::launch::async, fetch, 4096);
  EXPECT_EQ(a.get(), "");
  EXPECT_EQ(b.get(), "");
}

// Downloads cancelled after their bodies filled the windows: the bytes never read
// still give their credit back, so the connection goes on carrying the next one.
TEST(DialH3, CancelledDownloadsGiveTheirUnreadCreditBack) {
  DialedPeer dialed;
  ASSERT_TRUE(dialed.d.client.ok()) << dialed.d.client.error().text;
  auto& client = **dialed.d.client;
  constexpr size_t kBody = 3000000;
  const std::string big = "/big?bytes=" + std::to_string(kBody);
  int status = 0;
  HeaderList headers;
  // Two streams' windows hold more than the connection's first window.
  std::vector<std::unique_ptr<H3Stream>> dropped;
  for (int i = 0; i < 2; ++i) {
    dropped.push_back(client.open(H3Request{"GET", big, {}, false}));
    ASSERT_TRUE(dropped.back()->waitResponse(status, headers)) << dropped.back()->error();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // their windows fill
  for (auto& s : dropped) s->cancel();

  auto next = client.open(H3Request{"GET", big, {}, false});
  auto got = std::async(std::launch::async, [&] {
    int st = 0;
    HeaderList h;
    return next->waitResponse(st, h) ? body(*next).size() : size_t{0};
  });
  if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the next download stalled";
    next->cancel();
  }
  EXPECT_EQ(got.get(), kBody);
}

}  // namespace
}  // namespace lkp
