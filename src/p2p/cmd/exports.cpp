// The library's C boundary: copies texts in, hands malloc'd texts out, and lets
// no exception through.
#include <cstdlib>
#include <cstring>
#include <string>

#include "larkspenp2p.h"
#include "p2p_library.h"

namespace {

char* toCText(const std::string& s) noexcept {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

template <class F>
char* guarded(F&& f, const char* fallback) noexcept {
  try {
    return toCText(f());
  } catch (...) {
    return toCText(fallback);
  }
}

// Created when the library is loaded, so the first call never races its set-up.
[[maybe_unused]] lkp::P2pLibrary& g_library = lkp::P2pLibrary::instance();

}  // namespace

extern "C" {

char* LkpConnect(const char* config_json) {
  return guarded([&] { return lkp::P2pLibrary::instance().connect(config_json); },
                 R"({"ok":false,"stage":"seal","error":"p2p: internal error"})");
}

char* LkpHandoff(const char* session_key, const char* file_id, int64_t expiry_unix_seconds) {
  return guarded([&] { return lkp::P2pLibrary::instance().handoff(session_key, file_id, expiry_unix_seconds); },
                 R"({"ok":false,"error":"expired"})");
}

void LkpClose(void) {
  try {
    lkp::P2pLibrary::instance().closeAll();
  } catch (...) {
  }
}

void LkpCloseFor(const char* session_key) {
  try {
    lkp::P2pLibrary::instance().closeFor(session_key);
  } catch (...) {
  }
}

char* LkpProbeNAT(void) {
  return guarded([] { return lkp::P2pLibrary::instance().probeNat(); }, R"({"nat_type":"unknown"})");
}

char* LkpPing(void) { return toCText("pong"); }

void LkpFree(char* text) { std::free(text); }

}  // extern "C"
