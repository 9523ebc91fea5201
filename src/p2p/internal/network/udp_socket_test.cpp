#include "network/udp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <string>
#include <vector>

namespace lkp {
namespace {

struct Pair {
  std::unique_ptr<UdpSocket> sender;
  std::unique_ptr<UdpSocket> receiver;
  SockAddr to;
};

Pair loopbackPair() {
  Pair pair;
  auto sender = UdpSocket::bind("127.0.0.1:0");
  auto receiver = UdpSocket::bind("127.0.0.1:0");
  EXPECT_TRUE(sender.ok() && receiver.ok());
  pair.sender = std::move(sender.value());
  pair.receiver = std::move(receiver.value());
  // Both sockets bind to port 0, so the kernel picks the ports and the receiver's must be read
  // back. The address is in host order: 0x7f000001 is 127.0.0.1.
  pair.to = SockAddr::fromV4(0x7f000001, pair.receiver->localPort());
  return pair;
}

struct Arrival {
  std::string bytes;
  bool truncated = false;
  SockAddr from;
  uint8_t ecn = 0;
};

// Every datagram that arrives within a second, in order, read slots at a time; a
// coalesced buffer is cut into its datagrams by its segment size.
std::vector<Arrival> receiveAll(UdpSocket& socket, size_t cap, int slots = 8) {
  std::vector<Arrival> got;
  std::vector<uint8_t> room(static_cast<size_t>(slots) * cap);
  std::vector<UdpSocket::Datagram> slot(static_cast<size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    slot[i].data = room.data() + static_cast<size_t>(i) * cap;
    slot[i].cap = cap;
  }
  for (;;) {
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, got.empty() ? 1000 : 100) <= 0) return got;
    const int n = socket.recvWaiting(slot.data(), slots);
    EXPECT_LE(n, std::min(slots, UdpSocket::kMaxBatch));
    for (int i = 0; i < n; ++i) {
      const auto& d = slot[i];
      const size_t step = d.segment ? d.segment : std::max<size_t>(d.n, 1);
      for (size_t at = 0; at < std::max<size_t>(d.n, 1); at += step)
        got.push_back({std::string(reinterpret_cast<const char*>(d.data) + at, std::min(step, d.n - at)), d.truncated,
                       d.from, d.ecn});
    }
  }
}

std::vector<std::string> drain(UdpSocket& socket, size_t cap, std::vector<bool>* truncated = nullptr) {
  std::vector<std::string> out;
  for (auto& a : receiveAll(socket, cap)) {
    out.push_back(a.bytes);
    if (truncated) truncated->push_back(a.truncated);
  }
  return out;
}

std::string pattern(size_t n) {
  std::string bytes(n, '\0');
  // The i / 1200 term shifts the letters at each 1200-byte step, so a swapped segment shows: byte
  // 0 is 'a', byte 1200 is (8400 + 1) % 26 = 3, or 'd'.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 1200) % 26);
  return bytes;
}

TEST(UdpSocketBatches, SegmentsArriveAsTheirOwnDatagramsWithOrWithoutOffload) {
  for (const bool offload : {true, false}) {
    SCOPED_TRACE(offload ? "segmented by the kernel" : "one message per datagram");
    Pair pair = loopbackPair();
    pair.sender->setSegmentationOffload(offload);
    // Ten full segments and a shorter last one.
    const std::string bytes = pattern(10 * 1200 + 500);
    ASSERT_TRUE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 1200, bytes.size(), pair.to));
    const std::vector<std::string> got = drain(*pair.receiver, 2048);
    ASSERT_EQ(got.size(), 11u);
    // substr stops at the end of the text: i = 10 starts at 12000 and yields the last 500 of 12500
    // bytes.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], bytes.substr(i * 1200, 1200)) << i;
  }
}

TEST(UdpSocketBatches, ALongerDatagramThanItsRoomIsMarkedCut) {
  Pair pair = loopbackPair();
  const std::string small = pattern(100);
  const std::string large = pattern(3000);
  ASSERT_TRUE(pair.sender->sendTo(small, pair.to));
  ASSERT_TRUE(pair.sender->sendTo(large, pair.to));
  std::vector<bool> truncated;
  const std::vector<std::string> got = drain(*pair.receiver, 2048, &truncated);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], small);
  EXPECT_FALSE(truncated[0]);
  EXPECT_EQ(got[1].size(), 2048u);
  EXPECT_TRUE(truncated[1]);
}

// Checks that got is bytes cut into datagrams of segment bytes, in order.
void expectSegments(const std::vector<std::string>& got, const std::string& bytes, size_t segment) {
  ASSERT_EQ(got.size(), (bytes.size() + segment - 1) / segment);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], bytes.substr(i * segment, segment)) << "datagram " << i;
}

// A kernel or device without segmentation offload refuses the first segmented send;
// those bytes still go out, as one message per datagram, and so does everything after.
TEST(UdpSocketBatches, ARefusedSegmentedSendFallsBackForGood) {
  for (const int refusal : {EIO, EINVAL, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    Pair pair = loopbackPair();
    int segmentedTries = 0;
    UdpSocket::Io io;
    io.sendmsg = [&](int, const msghdr*, int) -> ssize_t {
      ++segmentedTries;
      errno = refusal;
      return -1;
    };
    pair.sender->setIo(io);
    const std::string first = pattern(5 * 1000), second = pattern(3 * 1000 + 10);
    ASSERT_TRUE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(first.data()), 1000, first.size(), pair.to));
    EXPECT_FALSE(pair.sender->segmentationOffload());
    ASSERT_TRUE(
        pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(second.data()), 1000, second.size(), pair.to));
    EXPECT_EQ(segmentedTries, 1);
    expectSegments(drain(*pair.receiver, 2048), first + second, 1000);
  }
}

// Other failures of a segmented send are reported and do not switch the offload off.
TEST(UdpSocketBatches, OtherSendFailuresAreReportedAndKeepTheOffload) {
  Pair pair = loopbackPair();
  UdpSocket::Io io;
  io.sendmsg = [](int, const msghdr*, int) -> ssize_t {
    errno = EMSGSIZE;
    return -1;
  };
  pair.sender->setIo(io);
  const std::string bytes = pattern(4 * 1000);
  EXPECT_FALSE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 1000, bytes.size(), pair.to));
  EXPECT_TRUE(pair.sender->segmentationOffload());
}

// The kernel may take only part of a batch, or none while its buffer is full: the
// rest follows, in order, nothing sent twice.
TEST(UdpSocketBatches, PartlyTakenBatchesAreFinished) {
  struct Case {
    const char* name;
    unsigned most;  // messages the kernel takes per call
    int fullEvery;  // every n-th call finds the buffer full (0: never)
  };
  for (const Case c :
       {Case{"one at a time", 1, 0}, Case{"three at a time", 3, 0}, Case{"buffer full now and then", 7, 2}}) {
    SCOPED_TRACE(c.name);
    Pair pair = loopbackPair();
    pair.sender->setSegmentationOffload(false);
    int calls = 0;
    UdpSocket::Io io;
    io.sendmmsg = [&](int fd, mmsghdr* msgs, unsigned count, int flags) -> int {
      if (c.fullEvery && ++calls % c.fullEvery == 0) {
        errno = EAGAIN;
        return -1;
      }
      return ::sendmmsg(fd, msgs, std::min(count, c.most), flags);
    };
    pair.sender->setIo(io);
    // More datagrams than one call carries (64), the last one shorter.
    const std::string bytes = pattern(100 * 150 + 40);
    ASSERT_TRUE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 150, bytes.size(), pair.to));
    expectSegments(drain(*pair.receiver, 2048), bytes, 150);
  }
}

// A kernel that takes nothing at all fails the send instead of looping.
TEST(UdpSocketBatches, ASendTheKernelNeverTakesFails) {
  Pair pair = loopbackPair();
  pair.sender->setSegmentationOffload(false);
  UdpSocket::Io io;
  io.sendmmsg = [](int, mmsghdr*, unsigned, int) -> int {
    errno = EPERM;
    return -1;
  };
  pair.sender->setIo(io);
  const std::string bytes = pattern(3 * 100);
  EXPECT_FALSE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 100, bytes.size(), pair.to));
}

// A kernel that keeps saying its buffer is full while the socket polls writable ends
// the send after a few tries; the engine's thread must not spin in it.
TEST(UdpSocketBatches, AKernelThatStaysFullEndsTheSendSoon) {
  struct Case {
    const char* name;
    bool segmented;
    int refusal;
  };
  for (const Case c : {Case{"segmented, no room", true, EAGAIN}, Case{"segmented, no buffers", true, ENOBUFS},
                       Case{"per message, no room", false, EAGAIN}, Case{"per message, no buffers", false, ENOBUFS}}) {
    SCOPED_TRACE(c.name);
    Pair pair = loopbackPair();
    pair.sender->setSegmentationOffload(c.segmented);
    int calls = 0;
    // Past this many calls the kernel gives up itself, so a send that never ends shows as a count.
    constexpr int kGiveUp = 1000;
    const auto refuse = [&calls, &c]() -> int {
      errno = ++calls < kGiveUp ? c.refusal : EPERM;
      return -1;
    };
    UdpSocket::Io io;
    io.sendmsg = [refuse](int, const msghdr*, int) -> ssize_t { return refuse(); };
    io.sendmmsg = [refuse](int, mmsghdr*, unsigned, int) -> int { return refuse(); };
    pair.sender->setIo(io);
    const std::string bytes = pattern(4 * 1000);
    EXPECT_FALSE(
        pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 1000, bytes.size(), pair.to));
    EXPECT_LT(calls, 100);
    EXPECT_EQ(pair.sender->segmentationOffload(), c.segmented);
  }
}

// More datagrams wait than the reader has buffers for, or than one call reads: every
// read fills at most its buffers, and nothing is lost or reordered across reads.
TEST(UdpSocketBatches, MoreWaitingThanBuffersIsReadOverSeveralCalls) {
  for (const int slots : {1, 5, 100}) {
    SCOPED_TRACE(slots);
    Pair pair = loopbackPair();
    const std::string bytes = pattern(130 * 100);
    pair.sender->setSegmentationOffload(false);
    ASSERT_TRUE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 100, bytes.size(), pair.to));
    std::vector<std::string> got;
    for (auto& a : receiveAll(*pair.receiver, 512, slots)) got.push_back(a.bytes);
    expectSegments(got, bytes, 100);
  }
}

// With receive offload the kernel may hand a run over as one buffer; cut by its
// segment size it is the datagrams that were sent, in order, whether or not the run
// was segmented by the sender's kernel.
TEST(UdpSocketBatches, CoalescedRunsCutBackIntoTheirDatagrams) {
  for (const bool sendOffload : {true, false}) {
    SCOPED_TRACE(sendOffload ? "segmented send" : "one message per datagram");
    Pair pair = loopbackPair();
    if (!pair.receiver->setReceiveOffload(true)) GTEST_SKIP() << "no UDP receive offload on this kernel";
    EXPECT_TRUE(pair.receiver->receiveOffload());
    pair.sender->setSegmentationOffload(sendOffload);
    const std::string bytes = pattern(20 * 1200 + 77);
    ASSERT_TRUE(pair.sender->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 1200, bytes.size(), pair.to));
    std::vector<std::string> got;
    for (auto& a : receiveAll(*pair.receiver, 65536)) {
      EXPECT_FALSE(a.truncated);
      got.push_back(a.bytes);
    }
    expectSegments(got, bytes, 1200);
    EXPECT_FALSE(pair.receiver->setReceiveOffload(false));
    EXPECT_FALSE(pair.receiver->receiveOffload());
  }
}

// Each datagram of one batch read keeps its own sender and ECN codepoint, over IPv4,
// IPv6, IPv4 senders to a dual-stack socket and a dual-stack socket sending to IPv4.
TEST(UdpSocketBatches, EachDatagramKeepsItsSenderAndCodepoint) {
  struct Case {
    const char* receiverAt;
    const char* sendersAt;
    const char* target;
  };
  for (const Case c : {Case{"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1"}, Case{"[::1]:0", "[::1]:0", "[::1]"},
                       Case{"[::]:0", "127.0.0.1:0", "127.0.0.1"}, Case{"127.0.0.1:0", "[::]:0", "127.0.0.1"}}) {
    SCOPED_TRACE(std::string(c.sendersAt) + " to " + c.receiverAt);
    auto receiver = UdpSocket::bind(c.receiverAt);
    auto probe = UdpSocket::bind(c.sendersAt);
    // A machine without IPv6 has only the first case.
    if (!receiver.ok() || !probe.ok()) continue;
    auto to = SockAddr::parseNumeric(std::string(c.target) + ":" + std::to_string((*receiver)->localPort()));
    ASSERT_TRUE(to);
    std::vector<std::unique_ptr<UdpSocket>> senders;
    // ECN codepoints: not ECT, ECT(1), ECT(0), CE.
    for (int ecn = 0; ecn < 4; ++ecn) {
      auto s = UdpSocket::bind(c.sendersAt);
      ASSERT_TRUE(s.ok());
      senders.push_back(std::move(*s));
    }
    for (int round = 0; round < 2; ++round)
      for (int ecn = 0; ecn < 4; ++ecn) {
        const std::string bytes = pattern(200 + 10 + static_cast<size_t>(ecn));
        ASSERT_TRUE(senders[static_cast<size_t>(ecn)]->sendSegments(reinterpret_cast<const uint8_t*>(bytes.data()), 100,
                                                                    bytes.size(), *to, static_cast<uint8_t>(ecn)));
      }
    const auto got = receiveAll(**receiver, 2048, 64);
    ASSERT_EQ(got.size(), 2u * 4u * 3u);
    for (const auto& a : got) {
      // The last datagram of each send is 10 bytes long plus its sender's index.
      bool known = false;
      for (int ecn = 0; ecn < 4; ++ecn) {
        if (a.from.port() != senders[static_cast<size_t>(ecn)]->localPort()) continue;
        known = true;
        EXPECT_EQ(a.ecn, ecn) << a.from.toString();
        if (a.bytes.size() < 100) {
          EXPECT_EQ(a.bytes.size(), 10 + static_cast<size_t>(ecn));
        }
      }
      EXPECT_TRUE(known) << a.from.toString();
    }
  }
}

}  // namespace
}  // namespace lkp
