#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "p2p/connect.h"
#include "session_registry.h"

namespace lkp {

// The work behind the seven exports, with the connect and the NAT probe
// injectable. Every call turns failures (exceptions included) into its result
// text; nothing escapes.
class P2pLibrary {
public:
  using ConnectFn = std::function<ConnectOutcome(const ConnectConfig&)>;
  using ProbeFn = std::function<std::string()>;
  using ClockFn = std::function<std::chrono::system_clock::time_point()>;

  P2pLibrary(ConnectFn connect, ProbeFn probeNat);

  std::string connect(const char* configJson);
  std::string handoff(const char* key, const char* fileId, int64_t expiryUnixSeconds);
  void closeAll();
  void closeFor(const char* key);
  std::string probeNat();

  SessionRegistry& registry() { return registry_; }

  // The process-wide library over the real pipeline and the default STUN servers.
  static P2pLibrary& instance();

private:
  ConnectFn connect_;
  ProbeFn probeNat_;
  SessionRegistry registry_;
};

}  // namespace lkp
