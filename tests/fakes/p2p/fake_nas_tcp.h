#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace lk::fakes::p2p {

// The fake NAS's generated bodies over plain HTTP/1.1 on 127.0.0.1 (GET
// /big?bytes=N, the same bytes as FakeNasPeer): the reference that the P2P path is
// measured against.
class FakeNasTcp {
public:
  FakeNasTcp();
  ~FakeNasTcp();
  uint16_t port() const { return port_; }

private:
  void serve(int fd);
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<int> fds_;
  std::vector<std::thread> threads_;
  std::thread accept_;
};

}  // namespace lk::fakes::p2p
