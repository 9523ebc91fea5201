/*
 * Sends datagrams between two real loopback sockets and checks that batch sending and batch
 * reading keep datagram boundaries. Each test takes its sockets from loopbackPair, sends bytes
 * made by pattern, and collects what arrived with drain, which polls and then reads in batches of
 * up to eight.
 */
#include "network/udp_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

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

// Every datagram that arrives within a second, in order.
std::vector<std::string> drain(UdpSocket& socket, size_t cap, std::vector<bool>* truncated = nullptr) {
  std::vector<std::string> got;
  std::vector<uint8_t> room(8 * cap);
  UdpSocket::Datagram slots[8];
  for (int i = 0; i < 8; ++i) {
    slots[i].data = room.data() + i * cap;
    slots[i].cap = cap;
  }
  for (;;) {
    pollfd p{socket.fd(), POLLIN, 0};
    // recvWaiting reads without waiting, so poll does the waiting: up to 1000 ms for the first
    // datagram, then 100 ms of silence ends the loop.
    if (::poll(&p, 1, got.empty() ? 1000 : 100) <= 0) return got;
    const int n = socket.recvWaiting(slots, 8);
    for (int i = 0; i < n; ++i) {
      got.emplace_back(reinterpret_cast<const char*>(slots[i].data), slots[i].n);
      if (truncated) truncated->push_back(slots[i].truncated);
    }
  }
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

}  // namespace
}  // namespace lkp
