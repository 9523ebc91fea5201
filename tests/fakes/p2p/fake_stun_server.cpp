/*
 * Runs a small STUN responder on its own thread, so a test decides which address a client learns
 * about itself. The constructor binds a socket and starts the loop, which reads a request, applies
 * the current mode and delay, and sends back a packet built by stunSuccess. Tests change the
 * settings while it runs, through atomics and a reported address guarded by a mutex.
 */
#include "fake_stun_server.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace lk::fakes::p2p {

// The value holds a zero byte, the family, the port and the address. For IPv4 that is 8 bytes, so
// the length field is 12 (4 of attribute header plus 8) and the whole message is 32 bytes.
std::string stunSuccess(const uint8_t txid[12], const lkp::SockAddr& addrIn, uint16_t attrType) {
  const lkp::SockAddr addr = addrIn.unmapped();
  const bool v6 = addr.family() == AF_INET6;
  const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  std::string value;
  value.push_back(0);
  value.push_back(v6 ? 2 : 1);
  uint16_t port = addr.port();
  uint8_t ip[16];
  if (v6) {
    std::memcpy(ip, &reinterpret_cast<const sockaddr_in6*>(&addr.storage)->sin6_addr, 16);
  } else {
    std::memcpy(ip, &reinterpret_cast<const sockaddr_in*>(&addr.storage)->sin_addr, 4);
  }
  // The port is masked with the first two cookie bytes: 5000 (0x1388) becomes 0x329A. IPv4 uses
  // only the cookie as key, while IPv6 runs on into the transaction id.
  if (attrType == 0x0020) {
    port ^= 0x2112;
    uint8_t key[16];
    std::memcpy(key, cookie, 4);
    std::memcpy(key + 4, txid, 12);
    for (int i = 0; i < (v6 ? 16 : 4); ++i) ip[i] ^= key[i];
  }
  value.push_back(static_cast<char>(port >> 8));
  value.push_back(static_cast<char>(port & 0xff));
  value.append(reinterpret_cast<const char*>(ip), v6 ? 16 : 4);
  std::string msg;
  const uint16_t len = static_cast<uint16_t>(4 + value.size());
  msg += {0x01, 0x01, static_cast<char>(len >> 8), static_cast<char>(len & 0xff)};
  msg.append(reinterpret_cast<const char*>(cookie), 4);
  msg.append(reinterpret_cast<const char*>(txid), 12);
  msg += {static_cast<char>(attrType >> 8), static_cast<char>(attrType & 0xff), 0, static_cast<char>(value.size())};
  msg += value;
  return msg;
}

FakeStunServer::FakeStunServer(const std::string& host) : host_(host) {
  auto s = lkp::UdpSocket::bind(host + ":0");
  if (!s) throw std::runtime_error(s.error().text);
  sock_ = std::move(*s);
  // Started last, because the loop uses sock_ at once.
  thread_ = std::thread([this] { loop(); });
}

FakeStunServer::~FakeStunServer() {
  // Closing comes first: the loop returns on Closed, and without that join would wait forever.
  sock_->close();
  thread_.join();
}

std::string FakeStunServer::address() const { return host_ + ":" + std::to_string(port()); }

void FakeStunServer::reportAddress(std::optional<std::string> addr) {
  std::lock_guard lock(mutex_);
  reported_ = std::move(addr);
}

void FakeStunServer::sendStray(const lkp::SockAddr& to) {
  uint8_t tx[12];
  for (auto& b : tx) b = 0xEE;
  sock_->sendTo(stunSuccess(tx, to, 0x0020), to);
}

void FakeStunServer::loop() {
  uint8_t buf[1500];
  for (;;) {
    size_t n = 0;
    lkp::SockAddr from;
    const auto st = sock_->recvFrom(buf, sizeof buf, n, from);
    if (st == lkp::UdpSocket::ReadStatus::Closed || st == lkp::UdpSocket::ReadStatus::Error) return;
    if (st != lkp::UdpSocket::ReadStatus::Ok) continue;
    // Only a bare 20-byte binding request counts; one carrying attributes is dropped.
    if (n != 20 || buf[0] != 0x00 || buf[1] != 0x01) continue;
    // Counted before the mode is looked at, so silent requests show up in requests() too.
    ++requests_;
    const Mode mode = mode_.load();
    if (mode == Mode::Silent) continue;
    if (int d = delayMs_.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    uint8_t tx[12];
    std::memcpy(tx, buf + 8, 12);
    if (mode == Mode::ForeignTxid) tx[0] ^= 0xFF;
    lkp::SockAddr mapped = from;
    {
      std::lock_guard lock(mutex_);
      if (reported_) mapped = *lkp::SockAddr::parseNumeric(*reported_);
    }
    sock_->sendTo(stunSuccess(tx, mapped, mode == Mode::MappedOnly ? 0x0001 : 0x0020), from);
  }
}

}  // namespace lk::fakes::p2p
