#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "network/udp_socket.h"

namespace lk::fakes::p2p {

// A STUN binding responder on a loopback address (127.0.0.1, 127.0.0.2...). It
// answers only the sender of each request.
class FakeStunServer {
public:
  enum class Mode {
    XorMapped,    // XOR-MAPPED-ADDRESS of the sender (or the reported address)
    MappedOnly,   // only the classic MAPPED-ADDRESS
    ForeignTxid,  // a valid answer under another transaction id
    Silent,       // no answer at all
  };

  explicit FakeStunServer(const std::string& host = "127.0.0.1");
  ~FakeStunServer();

  std::string address() const;  // host:port
  uint16_t port() const { return sock_->localPort(); }

  void setMode(Mode m) { mode_ = m; }
  // Answers with this address instead of the sender's ("1.2.3.4:5" or "[::1]:5").
  void reportAddress(std::optional<std::string> addr);
  void setDelayMs(int ms) { delayMs_ = ms; }
  int requests() const { return requests_.load(); }
  // Sends a binding success for a transaction id nobody asked for to the target.
  void sendStray(const lkp::SockAddr& to);

private:
  void loop();
  std::string host_;
  std::unique_ptr<lkp::UdpSocket> sock_;
  std::atomic<Mode> mode_{Mode::XorMapped};
  std::atomic<int> delayMs_{0};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> reported_;
  std::thread thread_;
};

// Builds a binding success response with the given attribute (0x0020 XOR-MAPPED
// or 0x0001 MAPPED) for addr.
std::string stunSuccess(const uint8_t txid[12], const lkp::SockAddr& addr, uint16_t attrType);

}  // namespace lk::fakes::p2p
