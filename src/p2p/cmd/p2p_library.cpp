/*
 * Turns the raw pointers and integers of the C interface into calls on an injected connect and NAT
 * probe, and turns their outcomes into JSON text. A successful connect leaves its close and
 * hand-off functions in the session registry under the configured key, where the later hand-off
 * and close calls look them up.
 */
#include "p2p_library.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "connect_json.h"
#include "default_stun.h"
#include "network/encoding.h"
#include "p2p/stun.h"

namespace lkp {

namespace {
constexpr auto kProbeLimit = std::chrono::seconds(10);
// Beyond this the seconds would not fit the clock's range; no expiry is that far.
constexpr int64_t kMaxExpirySeconds = int64_t(1) << 33;

std::string internalError(const char* what) { return std::string("p2p: internal error: ") + what; }
}  // namespace

P2pLibrary::P2pLibrary(ConnectFn connect, ProbeFn probeNat)
    : connect_(std::move(connect)), probeNat_(std::move(probeNat)) {}

std::string P2pLibrary::connect(const char* configJson) {
  try {
    if (!configJson || !*configJson) return invalidConfigJson();
    auto decoded = decodeConnectConfig(configJson);
    if (!decoded) return invalidConfigJson();
    ConnectOutcome outcome = connect_(decoded->config);
    if (outcome.result) {
      const auto& r = *outcome.result;
      // Reached only on success, so a failed connect leaves an older session under the same key
      // open. Storing the new one closes the old.
      registry_.putWithHandoff(decoded->sessionKey, SessionRegistry::Session{r.close, r.handoff});
    }
    return connectResultJson(outcome);
  } catch (const std::exception& e) {
    return connectFailureJson(internalError(e.what()));
  } catch (...) {
    return connectFailureJson(internalError("unknown"));
  }
}

std::string P2pLibrary::handoff(const char* key, const char* fileId, int64_t expiryUnixSeconds) {
  try {
    if (!fileId || !canonicalUuid(fileId)) return handoffErrorJson("invalid file id");
    if (!key) return handoffErrorJson("no session");
    auto fn = registry_.handoffFor(key);
    if (!fn) return handoffErrorJson("no session");
    // Clamping comes before the conversion to the clock's finer ticks, which could overflow. With
    // nanosecond ticks an int64_t holds about 9.2e9 seconds, and the limit of 2^33 is about 8.6e9.
    const int64_t secs = std::clamp(expiryUnixSeconds, -kMaxExpirySeconds, kMaxExpirySeconds);
    const std::chrono::system_clock::time_point expiry{std::chrono::seconds(secs)};
    auto path = (*fn)(fileId, expiry);
    // Whatever error the hand-off function gives, the caller is told "expired".
    if (!path.ok()) return handoffErrorJson("expired");
    return handoffOkJson(*path);
  } catch (...) {
    return handoffErrorJson("expired");
  }
}

void P2pLibrary::closeAll() {
  try {
    registry_.closeAll();
  } catch (...) {
  }
}

void P2pLibrary::closeFor(const char* key) {
  if (!key) return;
  try {
    registry_.closeOne(key);
  } catch (...) {
  }
}

std::string P2pLibrary::probeNat() {
  try {
    return natProbeJson(probeNat_());
  } catch (...) {
    return natProbeJson("unknown");
  }
}

P2pLibrary& P2pLibrary::instance() {
  // Created on first use (thread-safe) and never destroyed: sessions and their
  // threads may outlive static destruction at process exit.
  static P2pLibrary* lib = new P2pLibrary(
      [](const ConnectConfig& cfg) {
        // A fresh environment for each connect; the configuration itself is passed on unchanged.
        ConnectEnv env;
        env.defaultStunServers = defaultStunServers();
        return lkp::connect(cfg, env);
      },
      [] { return lkp::probeNat(Limit::after(kProbeLimit), defaultStunServers()); });
  return *lib;
}

}  // namespace lkp
