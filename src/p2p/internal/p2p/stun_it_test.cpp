#include <gtest/gtest.h>

#include <chrono>

#include "fake_stun_server.h"
#include "p2p/stun.h"

namespace lkp {
namespace {

using lk::fakes::p2p::FakeStunServer;
using Mode = FakeStunServer::Mode;

std::unique_ptr<UdpSocket> clientSocket() {
  auto s = UdpSocket::bind("127.0.0.1:0");
  EXPECT_TRUE(s.ok());
  return std::move(*s);
}

AddrLister lanOf(std::vector<ListedAddr> list) {
  return [list] { return std::optional(list); };
}

TEST(StunQuery, FirstAnswerWinsAndSocketIsLeftIdle) {
  FakeStunServer slow("127.0.0.1"), fast("127.0.0.2");
  slow.setDelayMs(300);
  slow.reportAddress("198.51.100.1:1000");
  fast.reportAddress("198.51.100.2:2000");
  auto sock = clientSocket();
  auto addr = queryFirstStun(Limit::after(std::chrono::seconds(5)), *sock, {slow.address(), fast.address()});
  ASSERT_TRUE(addr.has_value());
  EXPECT_EQ(*addr, "198.51.100.2:2000");
  // The read deadline is cleared: a later reader blocks instead of failing.
  fast.setMode(Mode::XorMapped);
  // The slow server's late answer may arrive during this query. Its id belongs to the earlier
  // call's table, so it is skipped and cannot be taken for a result.
  auto again = queryFirstStun(Limit::after(std::chrono::seconds(5)), *sock, {fast.address()});
  EXPECT_TRUE(again.has_value());
}

TEST(StunQuery, IgnoresForeignTransactionsAndMappedOnlyAnswers) {
  // Both modes send a datagram that must not count: one carries an id that was never registered,
  // the other has no XOR-MAPPED-ADDRESS and so yields no address.
  for (Mode m : {Mode::ForeignTxid, Mode::MappedOnly}) {
    FakeStunServer server;
    server.setMode(m);
    auto sock = clientSocket();
    const auto start = SteadyClock::now();
    EXPECT_FALSE(queryFirstStun(Limit::after(std::chrono::seconds(5)), *sock, {server.address()}).has_value());
    // A request is sent once and not repeated during the window.
    EXPECT_EQ(server.requests(), 1);
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(2500));
  }
}

TEST(StunQuery, UnresolvableServersAreDroppedAndIPv6Mapped) {
  FakeStunServer server;
  // The exchange itself runs over IPv4, yet the server may report an IPv6 address, which comes
  // back in brackets.
  server.reportAddress("[2001:db8::7]:4242");
  auto sock = clientSocket();
  auto addr =
      queryFirstStun(Limit::after(std::chrono::seconds(5)), *sock, {"nonexistent.invalid:3478", server.address()});
  ASSERT_TRUE(addr.has_value());
  EXPECT_EQ(*addr, "[2001:db8::7]:4242");
  // With no server resolved there is nothing to ask, so the result is none.
  EXPECT_FALSE(queryFirstStun(Limit::after(std::chrono::seconds(5)), *sock, {"nonexistent.invalid:3478"}));
}

TEST(Gather, LanCandidatesThenStun) {
  FakeStunServer server;
  auto sock = clientSocket();
  const std::string port = std::to_string(sock->localPort());
  auto g = gatherCandidates(Limit::after(std::chrono::seconds(5)), *sock, {server.address()},
                            lanOf({ListedAddr::v4(192, 168, 7, 9)}));
  EXPECT_FALSE(g.error.has_value());
  // LAN entries come before the STUN one. Both carry the socket's own port, since loopback does
  // not translate it.
  EXPECT_EQ(g.candidates, (std::vector<Candidate>{{"192.168.7.9:" + port, "lan"}, {"127.0.0.1:" + port, "stun"}}));
}

TEST(Gather, NoServersMeansNoQueryAndNoError) {
  auto sock = clientSocket();
  auto g = gatherCandidates(Limit::after(std::chrono::seconds(5)), *sock, {}, lanOf({}));
  EXPECT_FALSE(g.error.has_value());
  EXPECT_TRUE(g.candidates.empty());
}

TEST(Gather, SilentServersGiveNoReflexiveWithServerCount) {
  FakeStunServer a("127.0.0.1"), b("127.0.0.2");
  a.setMode(Mode::Silent);
  b.setMode(Mode::Silent);
  auto sock = clientSocket();
  const auto start = SteadyClock::now();
  auto g = gatherCandidates(Limit::after(std::chrono::seconds(10)), *sock, {a.address(), b.address(), "x.invalid:1"},
                            lanOf({ListedAddr::v4(10, 0, 0, 2)}));
  // The limit allows 10 s, so finishing this early shows the 2 s window at work.
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(2500));
  ASSERT_TRUE(g.error.has_value());
  EXPECT_TRUE(g.error->is(ErrKind::NoReflexive));
  // Three servers are counted although x.invalid never resolved and got no request.
  EXPECT_EQ(g.error->text, "p2p: no reflexive candidate from stun: 3 server(s) queried");
  // The LAN candidate survives the failed query, so a caller can still use it.
  ASSERT_EQ(g.candidates.size(), 1u);
  EXPECT_EQ(g.candidates[0].kind, "lan");
}

TEST(Gather, ExpiredLimitSkipsTheQuery) {
  FakeStunServer server;
  auto sock = clientSocket();
  auto g = gatherCandidates(Limit(SteadyClock::now() - std::chrono::seconds(1)), *sock, {server.address()}, lanOf({}));
  ASSERT_TRUE(g.error.has_value());
  // An expired limit reports the same kind of failure without sending anything.
  EXPECT_EQ(server.requests(), 0);
}

TEST(ProbeNat, Verdicts) {
  FakeStunServer a("127.0.0.1"), b("127.0.0.2");
  const auto limit = Limit::after(std::chrono::seconds(10));
  // Both see the same loopback mapping of the probe's one socket.
  EXPECT_EQ(probeNat(limit, {a.address(), b.address()}), "endpoint_independent");
  // The reported address now differs from the one a sees, which reads as a mapping that depends on
  // the destination.
  b.reportAddress("203.0.113.9:999");
  EXPECT_EQ(probeNat(limit, {a.address(), b.address()}), "symmetric");
  // Two names of one address count as one server.
  EXPECT_EQ(probeNat(limit, {a.address(), "localhost:" + std::to_string(a.port())}), "unknown");
  // A missing second answer leaves nothing to compare, so the verdict is unknown and not
  // symmetric.
  b.setMode(Mode::Silent);
  EXPECT_EQ(probeNat(limit, {a.address(), b.address()}), "unknown");
  EXPECT_EQ(probeNat(limit, {a.address()}), "unknown");
}

}  // namespace
}  // namespace lkp
