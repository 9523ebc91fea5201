#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "network/error.h"
#include "network/limit.h"

namespace lkp {

// An IPv4 or IPv6 socket address.
struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;

  int family() const { return storage.ss_family; }
  uint16_t port() const;
  // Host and port joined by a colon, an IPv6 host in square brackets; an
  // IPv4-mapped IPv6 address is written as its IPv4 address.
  std::string toString() const;
  // The same address with an IPv4-mapped IPv6 address turned into IPv4.
  SockAddr unmapped() const;
  // For sending from a socket of the given family (IPv4 becomes IPv4-mapped on IPv6).
  std::optional<SockAddr> forFamily(int family) const;
  bool operator==(const SockAddr& o) const;

  static SockAddr fromV4(uint32_t hostOrderAddr, uint16_t port);
  static std::optional<SockAddr> fromRaw(const sockaddr* sa, socklen_t len);
  // Parses a numeric "ip:port" / "[ip6]:port" without name resolution.
  static std::optional<SockAddr> parseNumeric(const std::string& hostPort);
};

// Splits "host:port" / "[host]:port"; false when the text has no port.
bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port);

// Resolves "host:port" as a UDP address; family AF_INET, AF_INET6 or AF_UNSPEC.
std::optional<SockAddr> resolveUdp(const std::string& hostPort, int family);

// A UDP socket with a read deadline that another thread may move at any time: a
// read blocked in recvFrom returns once the deadline it sees has passed.
class UdpSocket {
public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to the given address ("0.0.0.0:0", "[::]:0" dual-stack, "127.0.0.1:0"...).
  static Result<std::unique_ptr<UdpSocket>> bind(const std::string& hostPort);
  // Dual-stack [::]:0 when IPv6 is available, else 0.0.0.0:0.
  static Result<std::unique_ptr<UdpSocket>> bindAny();

  int fd() const { return fd_; }
  int family() const { return family_; }
  uint16_t localPort() const;
  SockAddr localAddr() const;

  // A deadline in the past makes reads fail at once; clearReadDeadline blocks again.
  void setReadDeadline(SteadyTime t);
  void setReadDeadlineNow() { setReadDeadline(SteadyClock::now()); }
  void clearReadDeadline();

  enum class ReadStatus { Ok, Timeout, Closed, Error };
  // Reads one datagram; Timeout once the read deadline has passed.
  ReadStatus recvFrom(uint8_t* buf, size_t cap, size_t& n, SockAddr& from);
  // Sends one datagram; false on error. An IPv4 target is mapped for an IPv6 socket.
  bool sendTo(const uint8_t* data, size_t n, const SockAddr& to);
  bool sendTo(const std::string& data, const SockAddr& to) {
    return sendTo(reinterpret_cast<const uint8_t*>(data.data()), data.size(), to);
  }

  // Sends total bytes as datagrams of segment bytes each (the last may be shorter),
  // all with the ECN codepoint ecn: one call where the kernel cuts them (UDP GSO),
  // else sendmmsg calls of up to 64 until every datagram is out; false on error.
  bool sendSegments(const uint8_t* data, size_t segment, size_t total, const SockAddr& to, uint8_t ecn = 0);
  // On by default; off sends every datagram as a message of its own (kernels without
  // segmentation offload turn it off by themselves).
  void setSegmentationOffload(bool on) { gso_.store(on, std::memory_order_relaxed); }
  bool segmentationOffload() const { return gso_.load(std::memory_order_relaxed); }

  // Asks the kernel to hand runs of datagrams from one sender over as one buffer
  // (UDP GRO); true when it does from now on. Readers then need room for 64 KiB and
  // must cut what recvWaiting returns by its segment size.
  bool setReceiveOffload(bool on);
  bool receiveOffload() const { return gro_.load(std::memory_order_relaxed); }

  // One datagram of a batch read: the caller's buffer, what arrived in it, and whether
  // it was longer than the buffer (its rest is lost). With receive offload a buffer
  // may hold several datagrams of segment bytes each (the last may be shorter); 0
  // means one datagram. ecn is the codepoint the datagrams arrived with.
  struct Datagram {
    uint8_t* data = nullptr;
    size_t cap = 0;
    size_t n = 0;
    SockAddr from;
    bool truncated = false;
    size_t segment = 0;
    uint8_t ecn = 0;
  };
  // The most datagrams (or coalesced buffers) one recvWaiting reads.
  static constexpr int kMaxBatch = 64;
  // Reads up to count datagrams that are waiting, without waiting (one recvmmsg);
  // the number read, 0 when none (or the read failed).
  int recvWaiting(Datagram* out, int count);

  // The system calls of the batch paths; empty ones are the kernel's own. Tests put
  // a kernel here that refuses offload or takes only part of a batch.
  struct Io {
    std::function<ssize_t(int fd, const msghdr* msg, int flags)> sendmsg;
    std::function<int(int fd, mmsghdr* msgs, unsigned count, int flags)> sendmmsg;
  };
  // Before the socket is shared with another thread.
  void setIo(Io io) { io_ = std::move(io); }

  void close();
  bool closed() const { return closed_.load(); }

private:
  int fd_ = -1;
  int family_ = AF_INET;
  // Nanoseconds of the steady clock; 0 means no deadline.
  std::atomic<int64_t> deadlineNs_{0};
  std::atomic<bool> closed_{false};
  // Cleared once the kernel refuses a segmented send.
  std::atomic<bool> gso_{true};
  std::atomic<bool> gro_{false};
  Io io_;
  ssize_t callSendmsg(const msghdr* msg);
  int callSendmmsg(mmsghdr* msgs, unsigned count);
};

}  // namespace lkp
