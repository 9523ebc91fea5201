#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace lk::test {

// Drives a stub P2P library (lkp_stub.cpp) from a test. It opens the same file the
// client under test opens, so both see the one loaded copy and its state.
class P2PStubControl {
public:
  explicit P2PStubControl(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("stub will not load: ") + dlerror());
    reset_ = bind<void (*)()>("LkpStubReset");
    setResult_ = bind<void (*)(const char*, const char*)>("LkpStubSetResult");
    hold_ = bind<void (*)(int)>("LkpStubHold");
    release_ = bind<void (*)(int)>("LkpStubRelease");
    waitHeld_ = bind<int (*)(int, int)>("LkpStubWaitHeld");
    count_ = bind<long long (*)(const char*)>("LkpStubCount");
    last_ = bind<int (*)(const char*, char*, int)>("LkpStubLast");
    reset_();
  }
  // Never dlclose: workers of the client may still be inside the library.
  ~P2PStubControl() { reset_(); }
  P2PStubControl(const P2PStubControl&) = delete;
  P2PStubControl& operator=(const P2PStubControl&) = delete;

  const std::string& path() const { return path_; }
  void reset() { reset_(); }
  // which: "connect", "handoff", "nat"; nullptr makes the export return a null pointer.
  void setResult(const char* which, const char* json) { setResult_(which, json); }
  void hold(bool on) { hold_(on ? 1 : 0); }
  // Ticket n is the n-th connect since hold(true); 0 releases all.
  void release(int ticket) { release_(ticket); }
  // Waits in real time for `count` connects to be blocked (the call runs on a worker).
  bool waitHeld(int count, int timeoutMs = 10000) { return waitHeld_(count, timeoutMs) >= count; }
  int held() const { return waitHeld_(0, 0); }
  long long count(const char* what) const { return count_(what); }
  std::string last(const char* what) const {
    const int length = last_(what, nullptr, 0);
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    last_(what, out.data(), length + 1);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }

private:
  template <typename F>
  F bind(const char* name) {
    void* symbol = dlsym(handle_, name);
    if (!symbol) throw std::runtime_error(std::string("stub lacks ") + name);
    return reinterpret_cast<F>(symbol);
  }

  std::string path_;
  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  void (*setResult_)(const char*, const char*) = nullptr;
  void (*hold_)(int) = nullptr;
  void (*release_)(int) = nullptr;
  int (*waitHeld_)(int, int) = nullptr;
  long long (*count_)(const char*) = nullptr;
  int (*last_)(const char*, char*, int) = nullptr;
};

}  // namespace lk::test
