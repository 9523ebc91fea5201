#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_nas_peer.h"
#include "fake_nas_signaler.h"
#include "fake_signal_service.h"
#include "test_certs.h"

namespace lk::fakes::p2p {

// The NAS's whole peer-to-peer side wired together: the signalling service, the
// NAS's answerer and a NAS peer whose address the answers carry. A peer serves one
// QUIC link, so a test that opens several sessions moves the answers to a new one.
class FakeP2pNas {
  // First, so it goes last: the service's threads may still reach a peer.
  std::vector<std::unique_ptr<class FakeNasPeer>> peers_;

public:
  explicit FakeP2pNas(bool tls = true);

  TestCert cert;
  FakeNasSignaler signaler;
  FakeSignalService service;

  // The peer that answers now.
  FakeNasPeer& peer() { return *peers_.back(); }
  // Starts another peer and points the answers at it.
  FakeNasPeer& answerWithNewPeer();
};

// Status and body of a GET to 127.0.0.1:port; status 0 when nothing answers.
struct LoopbackAnswer {
  int status = 0;
  std::string body;
};
LoopbackAnswer loopbackGet(uint16_t port, const std::string& target);

}  // namespace lk::fakes::p2p
