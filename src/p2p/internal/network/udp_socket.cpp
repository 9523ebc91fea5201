/*
 * Sends and receives UDP datagrams for IPv4 and IPv6 peers over one non-blocking socket, and
 * converts between textual and binary addresses. Addresses are reduced to their plain IPv4 form
 * before they are compared or printed, and converted to the socket's own family before a send.
 * Reads either wait in short poll slices, so a changed deadline or a close from another thread is
 * noticed, or take a batch of what is already queued. Sends of many datagrams try kernel
 * segmentation first and fall back to one message per datagram. Closing only sets a flag that
 * these paths check, and the descriptor lives until the destructor.
 */
#include "network/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
// The kernel's option number, for C library headers that do not define it yet.
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace lkp {

namespace {
// How long one poll slice lasts before the deadline is looked at again; a moved
// deadline takes effect within one slice.
constexpr int kSliceMs = 5;

// Gives a steady-clock time as a plain 64-bit count, the form in which the read deadline is stored
// and compared.
int64_t toNs(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool isV4Mapped(const sockaddr_in6& a) { return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr); }

// Room for the ancillary data of one datagram: the segment size and the traffic class.
constexpr size_t kControlRoom = CMSG_SPACE(sizeof(int)) * 3;

// Puts the codepoint into msg's control data as the target's family reads it (an
// IPv4 target on a dual-stack socket takes the IPv4 option); nothing for ecn 0.
void addEcn(msghdr& msg, cmsghdr* at, uint8_t ecn, const SockAddr& to) {
  // Leaving msg_controllen untouched means no header is attached, so callers can test that length
  // to see whether a codepoint was set.
  if (ecn == 0) return;
  const int tos = ecn & 3;
  const bool v4 = to.unmapped().family() == AF_INET;
  at->cmsg_level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
  at->cmsg_type = v4 ? IP_TOS : IPV6_TCLASS;
  at->cmsg_len = CMSG_LEN(sizeof tos);
  std::memcpy(CMSG_DATA(at), &tos, sizeof tos);
  // The length grows by the padded CMSG_SPACE while the header records the unpadded CMSG_LEN, so a
  // header already counted in msg stays valid in front of this one.
  msg.msg_controllen += CMSG_SPACE(sizeof tos);
}

// Slices of 5 ms a send may wait for room while the kernel takes nothing.
constexpr int kWaitSlices = 20;

// Waits briefly for room in a full send buffer, spending the send's slices; every try
// spends one, so a kernel that refuses while the socket polls writable (ENOBUFS) ends
// the send too. False once the socket closed or the slices ran out.
bool waitWritable(int fd, const std::atomic<bool>& closed, int& slicesLeft) {
  while (slicesLeft > 0) {
    --slicesLeft;
    // Checked before each poll, so a close from another thread ends the wait after at most one
    // slice.
    if (closed.load()) return false;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, 5);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

// Errors that may pass by themselves, so the same call is worth repeating; a caller must bound the
// retries, as waitWritable does.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS || e == EINTR; }
}  // namespace

uint16_t SockAddr::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

// Turns an IPv4-mapped IPv6 address (::ffff:a.b.c.d) into the plain IPv4 one with the same port
// and leaves any other address as it is. The IPv4 part is the last 4 of the 16 address bytes.
SockAddr SockAddr::unmapped() const {
  if (family() != AF_INET6) return *this;
  const auto& a6 = *reinterpret_cast<const sockaddr_in6*>(&storage);
  if (!isV4Mapped(a6)) return *this;
  uint32_t v4;
  std::memcpy(&v4, a6.sin6_addr.s6_addr + 12, 4);
  return fromV4(ntohl(v4), ntohs(a6.sin6_port));
}

// Gives the address in the form a socket of family fam can send to, mapping IPv4 into IPv6 where
// needed. A true IPv6 address has no IPv4 form and yields nothing.
std::optional<SockAddr> SockAddr::forFamily(int fam) const {
  const SockAddr u = unmapped();
  if (u.family() == fam) return u;
  if (fam == AF_INET6 && u.family() == AF_INET) {
    const auto& a4 = *reinterpret_cast<const sockaddr_in*>(&u.storage);
    SockAddr out;
    auto& a6 = *reinterpret_cast<sockaddr_in6*>(&out.storage);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = a4.sin_port;
    // Bytes 10 and 11 carry the mapped prefix and 12 to 15 the IPv4 address; the first ten must be
    // zero, which relies on a new SockAddr starting out zeroed.
    a6.sin6_addr.s6_addr[10] = 0xff;
    a6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(a6.sin6_addr.s6_addr + 12, &a4.sin_addr, 4);
    out.len = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

std::string SockAddr::toString() const {
  const SockAddr u = unmapped();
  char buf[INET6_ADDRSTRLEN] = {0};
  if (u.family() == AF_INET) {
    const auto& a = *reinterpret_cast<const sockaddr_in*>(&u.storage);
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
  }
  if (u.family() == AF_INET6) {
    const auto& a = *reinterpret_cast<const sockaddr_in6*>(&u.storage);
    inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a.sin6_port));
  }
  return "";
}

// Compares address and port only, so an IPv4 peer equals its mapped form as seen by a dual-stack
// socket; IPv6 scope and flow label are ignored. Addresses of neither family are unequal, even to
// themselves.
bool SockAddr::operator==(const SockAddr& o) const {
  const SockAddr a = unmapped(), b = o.unmapped();
  if (a.family() != b.family()) return false;
  if (a.family() == AF_INET) {
    const auto& x = *reinterpret_cast<const sockaddr_in*>(&a.storage);
    const auto& y = *reinterpret_cast<const sockaddr_in*>(&b.storage);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.family() == AF_INET6) {
    const auto& x = *reinterpret_cast<const sockaddr_in6*>(&a.storage);
    const auto& y = *reinterpret_cast<const sockaddr_in6*>(&b.storage);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
  }
  return false;
}

SockAddr SockAddr::fromV4(uint32_t hostOrderAddr, uint16_t port) {
  SockAddr out;
  auto& a = *reinterpret_cast<sockaddr_in*>(&out.storage);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(hostOrderAddr);
  out.len = sizeof(sockaddr_in);
  return out;
}

// Accepts only IPv4 and IPv6 addresses that fit the storage; the length check has to come before
// the copy.
std::optional<SockAddr> SockAddr::fromRaw(const sockaddr* sa, socklen_t len) {
  if (!sa || len > static_cast<socklen_t>(sizeof(sockaddr_storage))) return std::nullopt;
  if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) return std::nullopt;
  SockAddr out;
  std::memcpy(&out.storage, sa, len);
  out.len = len;
  return out;
}

// Splits "[::]:80" into "::" and "80": the bracket closes at index 3, so the host is 2 characters
// from index 1 and the port starts at index 5. The host may be empty, the port may not. The
// outputs may already be written when it returns false.
bool splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  if (!hp.empty() && hp.front() == '[') {
    const auto close = hp.find(']');
    if (close == std::string::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    host = hp.substr(1, close - 1);
    port = hp.substr(close + 2);
    return !port.empty();
  }
  const auto colon = hp.rfind(':');
  // More than one colon without brackets is refused, because the end of an IPv6 address could not
  // be told from the port.
  if (colon == std::string::npos || hp.find(':') != colon) return false;
  host = hp.substr(0, colon);
  port = hp.substr(colon + 1);
  return !port.empty();
}

static std::optional<SockAddr> resolveWith(const std::string& hp, int family, int flags) {
  std::string host, port;
  if (!splitHostPort(hp, host, port)) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* res = nullptr;
  // A null host lets getaddrinfo choose: the wildcard address with AI_PASSIVE, otherwise loopback.
  // Only the first result is used.
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return std::nullopt;
  auto out = SockAddr::fromRaw(res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  return out;
}

// The numeric flags keep this from ever asking a name server, so it does not block on a lookup.
std::optional<SockAddr> SockAddr::parseNumeric(const std::string& hp) {
  return resolveWith(hp, AF_UNSPEC, AI_NUMERICHOST | AI_NUMERICSERV);
}

// With no flags set, host names are looked up, which can block the calling thread.
std::optional<SockAddr> resolveUdp(const std::string& hp, int family) { return resolveWith(hp, family, 0); }

// This is where the descriptor is really released, so no other thread may still be inside a call
// on this socket.
UdpSocket::~UdpSocket() {
  close();
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(const std::string& hp) {
  std::string host, port;
  if (!splitHostPort(hp, host, port)) return Error("p2p: bad listen address " + hp);
  auto addr = resolveWith(hp, AF_UNSPEC, AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE);
  if (!addr) return Error("p2p: bad listen address " + hp);
  const int fd = ::socket(addr->family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(std::string("p2p: udp socket: ") + std::strerror(errno));
  // Switching V6ONLY off lets one IPv6 socket serve IPv4 peers too, who then appear with mapped
  // addresses.
  if (addr->family() == AF_INET6) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  // The ECN codepoint of every datagram arrives with it (a dual-stack socket gets
  // IPv4 senders' through the IPv4 option).
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
  if (addr->family() == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr->storage), addr->len) != 0) {
    // The error text is taken before the descriptor is closed, since that call may overwrite
    // errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Error("p2p: udp bind " + hp + ": " + why);
  }
  auto sock = std::make_unique<UdpSocket>();
  sock->fd_ = fd;
  sock->family_ = addr->family();
  return sock;
}

// Prefers a dual-stack socket and falls back to IPv4 where IPv6 cannot be bound. Port 0 lets the
// kernel pick one, which localPort then reports.
Result<std::unique_ptr<UdpSocket>> UdpSocket::bindAny() {
  auto s = bind("[::]:0");
  if (s) return s;
  return bind("0.0.0.0:0");
}

// On failure the length is 0. A socket bound to a wildcard address reports that wildcard, not the
// address of an interface.
SockAddr UdpSocket::localAddr() const {
  SockAddr out;
  out.len = sizeof(out.storage);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&out.storage), &out.len) != 0) out.len = 0;
  return out;
}

uint16_t UdpSocket::localPort() const { return localAddr().port(); }

void UdpSocket::setReadDeadline(SteadyTime t) {
  int64_t ns = toNs(t);
  // Zero stands for no deadline, so a deadline of exactly zero is stored as 1 ns.
  deadlineNs_.store(ns == 0 ? 1 : ns);
}

void UdpSocket::clearReadDeadline() { deadlineNs_.store(0); }

// Waits for one datagram until it arrives, the deadline passes or the socket is closed. Both flag
// and deadline are read again on every round, so other threads can change them during the wait.
UdpSocket::ReadStatus UdpSocket::recvFrom(uint8_t* buf, size_t cap, size_t& n, SockAddr& from) {
  for (;;) {
    if (closed_.load()) return ReadStatus::Closed;
    const int64_t dl = deadlineNs_.load();
    int wait = kSliceMs;
    if (dl != 0) {
      const int64_t left = dl - toNs(SteadyClock::now());
      if (left <= 0) return ReadStatus::Timeout;
      // Rounds up to whole milliseconds: 2,300,000 ns left gives 3 ms. Rounding down would turn
      // the last fraction of a millisecond into polls of 0 ms that spin.
      wait = static_cast<int>(std::min<int64_t>(kSliceMs, (left + 999999) / 1000000));
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return ReadStatus::Error;
    if (r <= 0) continue;
    from.len = sizeof(from.storage);
    const ssize_t got = ::recvfrom(fd_, buf, cap, 0, reinterpret_cast<sockaddr*>(&from.storage), &from.len);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      if (closed_.load()) return ReadStatus::Closed;
      // ICMP errors surface as ECONNREFUSED on the next read; not fatal for UDP.
      if (errno == ECONNREFUSED) continue;
      return ReadStatus::Error;
    }
    n = static_cast<size_t>(got);
    return ReadStatus::Ok;
  }
}

// Makes a single attempt without waiting: a full send buffer counts as failure, as does a target
// the socket's family cannot reach.
bool UdpSocket::sendTo(const uint8_t* data, size_t n, const SockAddr& to) {
  if (closed_.load()) return false;
  auto target = to.forFamily(family_);
  if (!target) return false;
  const ssize_t r = ::sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&target->storage), target->len);
  return r == static_cast<ssize_t>(n);
}

// A function set in io_ replaces the system call; it must report failure the same way, with -1 and
// errno, because sendSegments decides by errno.
ssize_t UdpSocket::callSendmsg(const msghdr* msg) {
  return io_.sendmsg ? io_.sendmsg(fd_, msg, 0) : ::sendmsg(fd_, msg, 0);
}

int UdpSocket::callSendmmsg(mmsghdr* msgs, unsigned count) {
  return io_.sendmmsg ? io_.sendmmsg(fd_, msgs, count, 0) : ::sendmmsg(fd_, msgs, count, 0);
}

// With offload on, one read may return several datagrams joined together, and recvWaiting reports
// the size at which to cut them. The result says whether offload is now on, so switching it off
// returns false even when that succeeds.
bool UdpSocket::setReceiveOffload(bool on) {
  const int v = on ? 1 : 0;
  const bool ok = ::setsockopt(fd_, IPPROTO_UDP, UDP_GRO, &v, sizeof v) == 0;
  gro_.store(on && ok, std::memory_order_relaxed);
  return on && ok;
}

// Sends total bytes as datagrams of segment bytes, the last one possibly shorter: 3000 bytes at
// 1200 make 1200, 1200 and 600. A segment of 0 means a single datagram. False can also come after
// some datagrams have left.
bool UdpSocket::sendSegments(const uint8_t* data, size_t segment, size_t total, const SockAddr& to, uint8_t ecn) {
  if (total == 0) return true;
  if (segment == 0 || segment > total) segment = total;
  if (closed_.load()) return false;
  auto target = to.forFamily(family_);
  if (!target) return false;
  alignas(cmsghdr) char control[kControlRoom] = {};
  // The kernel cuts at most 64 segments of one datagram's worth of bytes.
  const bool cuttable = total > segment && segment <= UINT16_MAX && total <= 65000 && total <= 64 * segment;
  if (cuttable && gso_.load(std::memory_order_relaxed)) {
    iovec iov{const_cast<uint8_t*>(data), total};
    msghdr msg{};
    msg.msg_name = &target->storage;
    msg.msg_namelen = target->len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // Must be set before CMSG_FIRSTHDR, which returns null when the control length has no room for
    // a header.
    msg.msg_controllen = CMSG_SPACE(sizeof(uint16_t));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
    // The second header is placed by hand right after the first, because msg_controllen covers it
    // only once addEcn has added its size.
    addEcn(msg, reinterpret_cast<cmsghdr*>(control + CMSG_SPACE(sizeof(uint16_t))), ecn, to);
    for (int slices = kWaitSlices;;) {
      const ssize_t r = callSendmsg(&msg);
      if (r == static_cast<ssize_t>(total)) return true;
      if (r >= 0) return false;
      if (wouldBlock(errno) && waitWritable(fd_, closed_, slices)) continue;
      break;
    }
    // A kernel or device without segmentation offload: one message per datagram from now on.
    if (errno != EINVAL && errno != EIO && errno != ENOPROTOOPT && errno != EOPNOTSUPP) return false;
    // Nothing of this call has been sent yet, so the loop below starts again from the first byte.
    gso_.store(false, std::memory_order_relaxed);
  }
  msghdr proto{};
  proto.msg_control = control;
  // Overwrites the control buffer from its start, so the segment size left by a failed attempt is
  // not sent along. Every message of the batches shares this one header.
  addEcn(proto, reinterpret_cast<cmsghdr*>(control), ecn, to);
  constexpr unsigned kMost = kMaxBatch;
  mmsghdr msgs[kMost];
  iovec iovs[kMost];
  size_t at = 0;
  while (at < total) {
    unsigned count = 0;
    for (; count < kMost && at < total; ++count) {
      const size_t n = std::min(segment, total - at);
      iovs[count] = {const_cast<uint8_t*>(data + at), n};
      msgs[count] = {};
      msgs[count].msg_hdr.msg_name = &target->storage;
      msgs[count].msg_hdr.msg_namelen = target->len;
      msgs[count].msg_hdr.msg_iov = &iovs[count];
      msgs[count].msg_hdr.msg_iovlen = 1;
      if (proto.msg_controllen > 0) {
        msgs[count].msg_hdr.msg_control = control;
        msgs[count].msg_hdr.msg_controllen = proto.msg_controllen;
      }
      at += n;
    }
    // The kernel may take part of a batch; the rest goes in the next call.
    // The wait is bounded per stall: a kernel that keeps taking some has not stalled.
    int slices = kWaitSlices;
    for (unsigned sent = 0; sent < count;) {
      const int r = callSendmmsg(msgs + sent, count - sent);
      if (r > 0) {
        sent += static_cast<unsigned>(r);
        slices = kWaitSlices;
        continue;
      }
      if (r < 0 && wouldBlock(errno) && waitWritable(fd_, closed_, slices)) continue;
      return false;
    }
  }
  return true;
}

// Takes up to count datagrams that are already queued, without waiting. An empty queue, an error
// and a closed socket all give 0, so the caller cannot tell them apart here.
int UdpSocket::recvWaiting(Datagram* out, int count) {
  // The arrays below hold kMaxBatch entries, so a larger request is cut down to that.
  count = std::min(count, kMaxBatch);
  if (count <= 0 || closed_.load()) return 0;
  mmsghdr msgs[kMaxBatch];
  iovec iovs[kMaxBatch];
  alignas(cmsghdr) char control[kMaxBatch][kControlRoom];
  for (int i = 0; i < count; ++i) {
    iovs[i] = {out[i].data, out[i].cap};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_name = &out[i].from.storage;
    msgs[i].msg_hdr.msg_namelen = sizeof(out[i].from.storage);
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_control = control[i];
    msgs[i].msg_hdr.msg_controllen = kControlRoom;
  }
  const int got = ::recvmmsg(fd_, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) {
    msghdr& h = msgs[i].msg_hdr;
    out[i].n = msgs[i].msg_len;
    out[i].from.len = h.msg_namelen;
    out[i].truncated = (h.msg_flags & MSG_TRUNC) != 0;
    out[i].segment = 0;
    out[i].ecn = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
      int v = 0;
      if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof v)) {
        std::memcpy(&v, CMSG_DATA(c), sizeof v);
        // Set only when the read holds more than one datagram: 3000 bytes with a size of 1200 give
        // segment 1200, while 1200 bytes with 1200 leave it 0, meaning no cutting.
        if (v > 0 && static_cast<size_t>(v) < out[i].n) out[i].segment = static_cast<size_t>(v);
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS && c->cmsg_len >= CMSG_LEN(1)) {
        // IPv4 delivers the field as a single byte, IPv6 as an int, hence the different length
        // checks. The low two bits are the ECN codepoint: 0xBA gives 2.
        out[i].ecn = *CMSG_DATA(c) & 3;
      } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS && c->cmsg_len >= CMSG_LEN(sizeof v)) {
        std::memcpy(&v, CMSG_DATA(c), sizeof v);
        out[i].ecn = static_cast<uint8_t>(v & 3);
      }
    }
  }
  return got;
}

// Readers on other threads notice within one poll slice; the descriptor itself is
// released by the destructor so that it cannot be reused under a running read.
void UdpSocket::close() { closed_.store(true); }

}  // namespace lkp
