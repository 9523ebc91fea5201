/*
 * Runs punch over real loopback UDP sockets. Peer owns a thread that records each datagram and can
 * answer through a callback; other tests send from helper threads, because punch blocks its
 * caller. The cases cover a quick answer, an answer from an unlisted address, a list with nothing
 * to send to, stray datagrams and the state of the socket afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_stun_server.h"
#include "p2p/punch.h"

namespace lkp {
namespace {

const std::string kSid = "AAAAAAAAAAAAAAAAAAAAAA";

// Port 0 lets the system pick a free port, which the tests read back with localPort.
std::unique_ptr<UdpSocket> sock(const char* addr = "127.0.0.1:0") {
  auto s = UdpSocket::bind(addr);
  EXPECT_TRUE(s.ok()) << s.error().text;
  return std::move(*s);
}

// A NAS stand-in: records what reaches it and answers from another socket when asked.
struct Peer {
  std::unique_ptr<UdpSocket> s = sock();
  std::mutex mutex;
  std::vector<std::string> got;
  std::optional<SockAddr> lastFrom;
  std::atomic<bool> done{false};
  std::function<void(const std::string&, const SockAddr&)> onDatagram;
  // Declared last, so the socket, mutex and flag it uses are constructed before the thread starts.
  std::thread t{[this] {
    uint8_t buf[256];
    while (!done) {
      size_t n = 0;
      SockAddr from;
      // A failed read, including the one caused by closing the socket, leads back to the check of
      // done.
      if (s->recvFrom(buf, sizeof buf, n, from) != UdpSocket::ReadStatus::Ok) continue;
      std::string d(reinterpret_cast<char*>(buf), n);
      std::function<void(const std::string&, const SockAddr&)> cb;
      {
        std::lock_guard lock(mutex);
        got.push_back(d);
        lastFrom = from;
        // Copied under the lock but called after its release, so a callback may use received()
        // without deadlocking on the mutex.
        cb = onDatagram;
      }
      if (cb) cb(d, from);
    }
  }};
  ~Peer() {
    // Set before the close, so the read that the close ends finds the flag up and the thread can
    // be joined.
    done = true;
    s->close();
    t.join();
  }
  // Under the lock: the receiving thread is already running.
  void answerWith(std::function<void(const std::string&, const SockAddr&)> cb) {
    std::lock_guard lock(mutex);
    onDatagram = std::move(cb);
  }
  std::string addr() { return "127.0.0.1:" + std::to_string(s->localPort()); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return got;
  }
};

TEST(Punch, EarlyAnswerMeansOneSynRoundThenThreeAcks) {
  Peer nas;
  nas.answerWith([&](const std::string& d, const SockAddr& from) {
    // Answers SYNs only; the ACKs that follow are recorded without a reply.
    if (d == punchSyn(kSid)) nas.s->sendTo(punchSyn(kSid), from);
  });
  auto client = sock();
  auto r = punch(Limit::after(std::chrono::seconds(5)), *client, kSid, {{nas.addr(), "lan"}});
  ASSERT_TRUE(r.peer.has_value()) << r.error.text;
  EXPECT_EQ(r.peer->toString(), nas.addr());
  // The ACKs may still be on their way to the recording thread when punch returns, so this polls
  // for up to about 200 x 5 ms = 1 s. Four is one SYN plus three ACKs; a second SYN round would
  // make it five.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200 && nas.received().size() < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return nas.received().size() == 4;
  }());
  const auto got = nas.received();
  EXPECT_EQ(got[0], "LKP1|" + kSid + "|SYN");
  // 5 characters of "LKP1|", 22 of session id and 4 of "|SYN" make 31.
  EXPECT_EQ(got[0].size(), 31u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(got[i], "LKP1|" + kSid + "|ACK");
}

TEST(Punch, AnswerFromAddressOutsideTheCandidatesWins) {
  Peer nas;
  // A second loopback address that is never listed as a candidate, so the result can only come
  // from the datagram's sender.
  auto other = sock("127.0.0.2:0");
  auto client = sock();
  const uint16_t clientPort = client->localPort();
  const auto synsSeen = [&] {
    int syns = 0;
    for (const auto& d : nas.received()) syns += d == punchSyn(kSid);
    return syns;
  };
  // The answer comes once three SYN rounds went out (waiting on them, not on a clock:
  // a loaded machine stretches the 200 ms between rounds).
  std::thread answer([&] {
    // Gives up after about 400 x 10 ms = 4 s and answers anyway, which is below the 5 s limit of
    // punch.
    for (int i = 0; i < 400 && synsSeen() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    other->sendTo(punchAck(kSid), *SockAddr::parseNumeric("127.0.0.1:" + std::to_string(clientPort)));
  });
  // The second candidate does not resolve and is dropped without stopping the sends to the first.
  auto r = punch(Limit::after(std::chrono::seconds(5)), *client, kSid, {{nas.addr(), "stun"}, {"bad host:1", "lan"}});
  answer.join();
  ASSERT_TRUE(r.peer.has_value());
  EXPECT_EQ(r.peer->toString(), "127.0.0.2:" + std::to_string(other->localPort()));
  // SYNs repeat until then: at least the first round and two more.
  EXPECT_GE(synsSeen(), 3);
}

TEST(Punch, NoResolvableCandidateStillSucceedsOnIncomingSyn) {
  auto nas = sock();
  auto client = sock();
  const auto to = *SockAddr::parseNumeric("127.0.0.1:" + std::to_string(client->localPort()));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    nas->sendTo(punchSyn(kSid), to);
  });
  // No target is left, so no SYN goes out and success rests on the reader alone.
  auto r = punch(Limit::after(std::chrono::seconds(5)), *client, kSid, {{"not-an-address", "lan"}});
  t.join();
  ASSERT_TRUE(r.peer.has_value());
}

TEST(Punch, TimeoutCountsForeignDatagramsIncludingLateStun) {
  auto client = sock();
  const auto to = *SockAddr::parseNumeric("127.0.0.1:" + std::to_string(client->localPort()));
  auto noise = sock();
  lk::fakes::p2p::FakeStunServer stun;
  std::thread t([&] {
    noise->sendTo(punchSyn("BBBBBBBBBBBBBBBBBBBBBB"), to);  // another session
    noise->sendTo(punchAck("BBBBBBBBBBBBBBBBBBBBBB"), to);
    noise->sendTo("LKP1|" + kSid + "|SYN+", to);  // not byte-equal
    noise->sendTo(std::string(300, 'x'), to);     // oversize
    stun.sendStray(to);                           // a late STUN answer
  });
  // With no candidates the call only listens, and 500 ms leaves time for the helper thread's
  // datagrams to arrive.
  auto r = punch(Limit::after(std::chrono::milliseconds(500)), *client, kSid, {});
  t.join();
  EXPECT_FALSE(r.peer.has_value());
  EXPECT_EQ(r.error.text, "p2p: hole punch timed out");
  EXPECT_TRUE(r.error.is(ErrKind::PunchTimeout));
  // Two from another session, one with an extra byte, one oversize and one stray STUN answer. The
  // 300-byte datagram counts once although it exceeds the reader's buffer.
  EXPECT_EQ(r.foreignPackets, 5);
}

TEST(Punch, SilentNetworkReportsZeroForeignAndLeavesSocketUsable) {
  auto client = sock();
  auto r = punch(Limit::after(std::chrono::milliseconds(300)), *client, kSid, {});
  EXPECT_FALSE(r.peer.has_value());
  EXPECT_EQ(r.foreignPackets, 0);
  // The deadline was cleared: a new datagram is readable with no deadline set.
  auto other = sock();
  other->sendTo("x", *SockAddr::parseNumeric("127.0.0.1:" + std::to_string(client->localPort())));
  uint8_t buf[8];
  size_t n = 0;
  SockAddr from;
  // This read would fail if the expired deadline that woke the reader were still set.
  EXPECT_EQ(client->recvFrom(buf, sizeof buf, n, from), UdpSocket::ReadStatus::Ok);
}

}  // namespace
}  // namespace lkp
