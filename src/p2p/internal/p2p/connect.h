#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/error.h"
#include "network/http_client.h"
#include "network/interfaces.h"
#include "network/limit.h"
#include "network/logger.h"

namespace lkp {

inline constexpr auto kDefaultConnectTimeout = std::chrono::seconds(45);
inline constexpr auto kAnswerWindow = std::chrono::seconds(15);
inline constexpr auto kPunchWindow = std::chrono::seconds(10);
inline constexpr auto kDialWindow = std::chrono::seconds(10);
inline constexpr auto kDeleteLimit = std::chrono::seconds(3);
inline constexpr auto kQuicMaxIdle = std::chrono::seconds(60);
inline constexpr auto kQuicKeepAlive = std::chrono::seconds(15);
inline constexpr int kGatherAttempts = 3;

// Stage name to whole milliseconds, in the order the stages ran.
using Timing = std::vector<std::pair<std::string, int64_t>>;

struct ConnectConfig {
  std::string signalUrl;
  std::string signalKey;
  std::string nasPub;  // standard base64 of the NAS's 32-byte box key
  std::string certFingerprint;
  std::string jwt;
  std::optional<std::vector<std::string>> stunServers;  // none: the default servers
  std::chrono::milliseconds timeout{0};                 // <= 0: 45 s
  std::string refreshToken;
  std::string firebaseIdToken;
  Logger* logger = nullptr;  // none: the library's default logger
};

// What the pipeline reaches outside the configuration; tests replace parts.
class H3Client;
class Loopback;

struct ConnectEnv {
  std::vector<std::string> defaultStunServers;
  AddrLister interfaceAddrs = systemInterfaceAddrs;
  const HttpClient* http = nullptr;  // none: the signalling client's default
  // Starts the loopback server over the link; none: Loopback::serve with the system clock.
  std::function<Result<std::unique_ptr<Loopback>>(H3Client& link, Logger* logger)> serveLoopback;
};

using HandoffFn =
    std::function<Result<std::string>(const std::string& fileId, std::chrono::system_clock::time_point expiry)>;

// An open session. close stops the loopback server, closes the QUIC link and the
// UDP socket; it may be called more than once and from any thread. Copies share
// the one session.
struct ConnectResult {
  uint16_t loopbackPort = 0;
  std::string pathToken;
  Timing timing;
  bool gatherDegraded = false;
  std::function<void()> close;
  HandoffFn handoff;
};

struct ConnectError {
  std::string stage;
  std::string failedAt;
  std::optional<Timing> timing;  // none: failed before the stage timer started
  bool gatherDegraded = false;
  Error cause;
  // The cause's text with the signalling key hidden.
  std::string text() const;
};

struct ConnectOutcome {
  std::optional<ConnectResult> result;
  std::optional<ConnectError> error;  // set exactly when result is not
};

// Times each stage from the end of the previous one.
class StageTimer {
public:
  StageTimer() : last_(SteadyClock::now()) {}
  void mark(const std::string& stage);
  Timing millis() const;

private:
  SteadyTime last_;
  std::vector<std::string> names_;
  std::vector<SteadyClock::duration> durations_;
};

// Opens one direct session to a NAS: gather, seal, offer, await and open the
// answer, punch, dial QUIC/HTTP-3 and serve it on loopback, all on one UDP socket
// and within the configured limit. Blocks the calling thread.
ConnectOutcome connect(const ConnectConfig& cfg, const ConnectEnv& env);

// The first 8 characters of a signalling session id, for log lines.
std::string sessionLogId(const std::string& sessionId);

}  // namespace lkp
