// A scriptable stand-in for the peer-to-peer library's C exports.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#define LKP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Result {
  bool null = false;
  std::string text;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Result connect{false, R"({"ok":false,"stage":"punch","failed_at":"punch","timing":null})"};
  Result handoff{false, R"({"ok":false,"error":"no session"})"};
  Result nat{false, R"({"nat_type":"unknown"})"};
  bool hold = false;
  int epoch = 0;  // a reset or a new hold lets every waiting connect go
  int tickets = 0;
  int held = 0;
  bool releaseAll = false;
  std::set<int> released;
  std::string lastConfig;
  std::string lastCloseFor;
  std::string lastHandoffKey;
  std::string lastHandoffFile;
  long long lastHandoffExpiry = 0;
  int connects = 0, closes = 0, closeFors = 0, handoffs = 0, probes = 0, frees = 0, foreignFrees = 0;
  std::set<void*> outstanding;
};

State& state() {
  static State s;
  return s;
}

// A fresh malloc'd copy that the caller gives back through LkpFree. Lock held.
char* give(State& s, const Result& result) {
  if (result.null) return nullptr;
  char* out = static_cast<char*>(std::malloc(result.text.size() + 1));
  std::memcpy(out, result.text.c_str(), result.text.size() + 1);
  s.outstanding.insert(out);
  return out;
}

std::string text(const char* p) { return p ? std::string(p) : std::string("<null>"); }

}  // namespace

LKP_EXPORT char* LkpPing() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return give(s, Result{false, "pong"});
}

LKP_EXPORT void LkpFree(char* p) {
  if (!p) return;
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    ++s.frees;
    if (s.outstanding.erase(p) == 0) {
      // Not ours: keep count, never free memory we did not hand out.
      ++s.foreignFrees;
      return;
    }
  }
  std::free(p);
}

#ifndef LKP_STUB_NO_CONNECT
LKP_EXPORT char* LkpConnect(const char* config) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  ++s.connects;
  s.lastConfig = text(config);
  const int ticket = ++s.tickets;
  if (s.hold) {
    const int epoch = s.epoch;
    ++s.held;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.epoch != epoch || s.releaseAll || s.released.count(ticket) > 0; });
    --s.held;
  }
  return give(s, s.connect);
}
#endif

LKP_EXPORT void LkpClose() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.closes;
}

LKP_EXPORT void LkpCloseFor(const char* key) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.closeFors;
  s.lastCloseFor = text(key);
}

#ifndef LKP_STUB_NO_OPTIONAL
LKP_EXPORT char* LkpHandoff(const char* key, const char* fileId, std::int64_t expiry) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.handoffs;
  s.lastHandoffKey = text(key);
  s.lastHandoffFile = text(fileId);
  s.lastHandoffExpiry = expiry;
  return give(s, s.handoff);
}

LKP_EXPORT char* LkpProbeNAT() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.probes;
  return give(s, s.nat);
}
#endif

// ---- controls for tests ----

LKP_EXPORT void LkpStubReset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Held connects are let go so no worker stays blocked behind a reset.
  ++s.epoch;
  s.changed.notify_all();
  s.hold = false;
  s.connect = Result{false, R"({"ok":false,"stage":"punch","failed_at":"punch","timing":null})"};
  s.handoff = Result{false, R"({"ok":false,"error":"no session"})"};
  s.nat = Result{false, R"({"nat_type":"unknown"})"};
  s.lastConfig.clear();
  s.lastCloseFor.clear();
  s.lastHandoffKey.clear();
  s.lastHandoffFile.clear();
  s.lastHandoffExpiry = 0;
  s.connects = s.closes = s.closeFors = s.handoffs = s.probes = s.frees = s.foreignFrees = 0;
}

// which: "connect", "handoff" or "nat"; a null text makes the export return null.
LKP_EXPORT void LkpStubSetResult(const char* which, const char* json) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Result result{json == nullptr, json ? json : ""};
  const std::string w = text(which);
  if (w == "connect") s.connect = result;
  if (w == "handoff") s.handoff = result;
  if (w == "nat") s.nat = result;
}

// While on, every connect waits until its ticket (1, 2, … in arrival order) is released.
LKP_EXPORT void LkpStubHold(int on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.hold = on != 0;
  ++s.epoch;
  s.changed.notify_all();
  s.releaseAll = false;
  s.released.clear();
  s.tickets = 0;
}

// Releases one ticket, or every held connect for 0.
LKP_EXPORT void LkpStubRelease(int ticket) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (ticket == 0) {
    s.releaseAll = true;
  } else {
    s.released.insert(ticket);
  }
  s.changed.notify_all();
}

// Blocks (up to timeoutMs of real time) until `count` connects are held; gives the number held.
LKP_EXPORT int LkpStubWaitHeld(int count, int timeoutMs) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.held >= count; });
  return s.held;
}

// what: "connect", "close", "close_for", "handoff", "probe", "free", "foreign_free",
// "outstanding" (returned texts not yet given back), "expiry" (the last hand-off's).
LKP_EXPORT long long LkpStubCount(const char* what) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const std::string w = text(what);
  if (w == "connect") return s.connects;
  if (w == "close") return s.closes;
  if (w == "close_for") return s.closeFors;
  if (w == "handoff") return s.handoffs;
  if (w == "probe") return s.probes;
  if (w == "free") return s.frees;
  if (w == "foreign_free") return s.foreignFrees;
  if (w == "outstanding") return static_cast<long long>(s.outstanding.size());
  if (w == "expiry") return s.lastHandoffExpiry;
  return -1;
}

// what: "config", "close_for", "handoff_key", "handoff_file". Copies into buf; gives the full length.
LKP_EXPORT int LkpStubLast(const char* what, char* buf, int size) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const std::string w = text(what);
  const std::string* value = &s.lastConfig;
  if (w == "close_for") value = &s.lastCloseFor;
  if (w == "handoff_key") value = &s.lastHandoffKey;
  if (w == "handoff_file") value = &s.lastHandoffFile;
  if (size > 0) {
    const auto n = std::min<std::size_t>(value->size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buf, value->data(), n);
    buf[n] = '\0';
  }
  return static_cast<int>(value->size());
}
