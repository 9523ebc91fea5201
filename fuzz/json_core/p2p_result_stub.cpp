// A stand-in for the P2P library whose exports answer the text the fuzz target set
// (LkpFuzzSetResult), each call a fresh copy given back through LkpFree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define LKP_FUZZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex mutex;
std::string result;

char* give() {
  const std::lock_guard<std::mutex> lock(mutex);
  char* out = static_cast<char*>(std::malloc(result.size() + 1));
  if (out) std::memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

}  // namespace

LKP_FUZZ_EXPORT void LkpFuzzSetResult(const char* text, std::size_t size) {
  const std::lock_guard<std::mutex> lock(mutex);
  result.assign(text, size);
}

LKP_FUZZ_EXPORT char* LkpPing() { return strdup("pong"); }
LKP_FUZZ_EXPORT void LkpFree(char* text) { std::free(text); }
LKP_FUZZ_EXPORT char* LkpConnect(const char*) { return give(); }
LKP_FUZZ_EXPORT void LkpClose() {}
LKP_FUZZ_EXPORT void LkpCloseFor(const char*) {}
LKP_FUZZ_EXPORT char* LkpProbeNAT() { return give(); }
LKP_FUZZ_EXPORT char* LkpHandoff(const char*, const char*, std::int64_t) { return give(); }
