#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstdio>

// The stub library (p2p_result_stub.cpp) at LK_FUZZ_P2P_STUB: what its exports answer
// next. The client opens the same file, so both reach the one loaded copy.
inline void setP2PStubResult(const char* text, std::size_t size) {
  using SetFn = void (*)(const char*, std::size_t);
  static const SetFn set = [] {
    void* handle = dlopen(LK_FUZZ_P2P_STUB, RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle ? dlsym(handle, "LkpFuzzSetResult") : nullptr;
    if (!symbol) {
      std::fprintf(stderr, "p2p stub will not load: %s\n", dlerror());
      std::abort();
    }
    return reinterpret_cast<SetFn>(symbol);
  }();
  set(text, size);
}
