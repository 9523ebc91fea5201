#pragma once

#include <functional>
#include <optional>
#include <string>

#include "network/encoding.h"
#include "network/error.h"
#include "network/http_client.h"
#include "network/limit.h"
#include "network/logger.h"

namespace lkp {

// One turn of the answer stream.
struct AttemptResult {
  bool done = false;
  bool reset = false;  // the stream delivered at least one message
  int status = 0;      // 101 once the stream opened, else the refused status or 0
  Bytes answer;
  std::optional<Error> error;
};

// What the reconnect loop waits with; tests replace it with virtual time.
struct ReconnectEnv {
  // Monotonic time for the warning throttle.
  std::function<SteadyTime()> now = [] { return SteadyClock::now(); };
  // Waits d or until the limit ends.
  std::function<void(SteadyClock::duration d, const Limit& limit)> sleep;
  // A random duration in [d/2, d).
  std::function<SteadyClock::duration(SteadyClock::duration d)> jitter;
  static ReconnectEnv real();
};

// Runs attempts until one is done or the limit ends: the delay starts at 1 s,
// resets to 1 s after a stream that delivered a message, otherwise doubles up to
// 60 s; a refused upgrade counts toward a warning on the third in a row, at most
// once per 300 s.
Result<Bytes> reconnectLoop(const Limit& limit, const std::function<AttemptResult(const Limit&)>& attempt,
                            Logger& logger, const ReconnectEnv& env);

// The client side of the signalling service: offers go up over HTTPS, the answer
// comes back over a WebSocket. Every address is base + "/v1/signal/" + key + path.
class SignalClient {
public:
  // http and logger may be null (the library's defaults); they must outlive this.
  SignalClient(std::string baseUrl, std::string signalKey, const HttpClient* http = nullptr, Logger* logger = nullptr);

  Status sendOffer(const Limit& limit, const std::string& sessionId, const Bytes& sealedOffer);
  Result<Bytes> awaitAnswer(const Limit& limit, const std::string& sessionId);
  Status deleteSession(const Limit& limit, const std::string& sessionId);

  // One attempt of the answer stream (exposed for tests of the stream rules).
  AttemptResult answerAttempt(const Limit& limit, const std::string& sessionId);

  // Milliseconds since the Unix epoch for "created_at"; tests may replace it.
  std::function<int64_t()> nowMs;
  ReconnectEnv env = ReconnectEnv::real();

  static constexpr std::size_t kMessageLimit = 1048576;

private:
  std::string url(const std::string& path) const;
  Status doRequest(const Limit& limit, const std::string& method, const std::string& op, const std::string& path,
                   const std::string* body);

  std::string base_;
  std::string key_;
  const HttpClient* http_;
  Logger* logger_;
};

// The sealed answer one message of the answer stream carries: a JSON object whose
// "type" is "answer" and whose "answer" is non-empty padded base64. None for
// anything else (the keep-alive "pong", other types, malformed messages), which
// the stream skips.
std::optional<Bytes> answerFromMessage(const std::string& message);

// "p2p signal: <op>: <cause>" with the cause's inner error and the key redacted.
Error redactErr(const std::string& op, const UrlError& cause);
Error redactErr(const std::string& op, const Error& cause);

}  // namespace lkp
