#pragma once

// What FakeNas and FakeCloud share: a server, one locked state, a clock that tests
// can move, and per-area extension state for route files.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

inline int64_t systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <typename State>
class FakeService {
public:
  explicit FakeService(FakeHttpServer::Options options) : server_(std::move(options)) {}
  ~FakeService() { server_.stop(); }  // handlers reach the state: stop them first
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  FakeHttpServer& server() { return server_; }
  const FakeHttpServer& server() const { return server_; }
  std::string baseUrl() const { return server_.baseUrl(); }
  uint16_t port() const { return server_.port(); }

  // Runs f(State&) under the state lock and returns its result.
  template <typename F>
  auto withState(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }
  template <typename F>
  auto withState(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const State&>(state_));
  }

  // Per-area state that route files attach: one T per service, made on first use
  // (T needs its own lock if its handlers touch it).
  template <typename T>
  T& extension() {
    std::lock_guard lock(extMutex_);
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

  // Moves the fake's clock (token expiry) by this many seconds.
  void advanceClock(int64_t seconds) {
    std::lock_guard lock(mutex_);
    clockOffset_ += seconds;
  }
  // Seconds since 1970 on the fake's clock.
  int64_t now() const {
    std::lock_guard lock(mutex_);
    return nowLocked();
  }

protected:
  int64_t nowLocked() const { return systemSeconds() + clockOffset_; }

  mutable std::mutex mutex_;
  State state_;
  int64_t clockOffset_ = 0;

private:
  std::mutex extMutex_;
  std::map<std::type_index, std::shared_ptr<void>> extensions_;
  // Last, so it goes first.
  FakeHttpServer server_;
};

}  // namespace lk::fakes
