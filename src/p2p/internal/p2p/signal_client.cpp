/*
 * Sends a sealed offer over HTTP and waits for the sealed answer on a WebSocket. sendOffer and
 * deleteSession share doRequest, while awaitAnswer hands answerAttempt to reconnectLoop, which
 * repeats it with randomised waits until an answer arrives or the limit ends. AttemptResult links
 * the two: done ends the loop, reset picks the next delay and status feeds the warning count. The
 * key is part of each URL, so error text from the HTTP client goes through redactErr.
 */
#include "p2p/signal_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <thread>

#include "p2p/redact.h"

namespace lkp {

namespace {
const HttpClient& defaultHttpClient() {
  static const HttpClient client;
  return client;
}

constexpr auto kMaxDelay = std::chrono::seconds(60);
constexpr auto kWarnEvery = std::chrono::seconds(300);
}  // namespace

ReconnectEnv ReconnectEnv::real() {
  ReconnectEnv env;
  env.sleep = [](SteadyClock::duration d, const Limit& limit) {
    // Capped at the deadline, so a long delay cannot outlast the limit.
    const auto until = std::min(SteadyClock::now() + d, limit.deadline());
    std::this_thread::sleep_until(until);
  };
  env.jitter = [](SteadyClock::duration d) {
    // One generator per thread, so loops running in parallel share no state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto lo = d.count() / 2;
    const auto hi = d.count() - 1;
    // For d of 2 ticks both bounds are 1, and for 0 the upper one is -1, which the distribution
    // does not accept. A d of 2 s gives 1 s up to just under 2 s.
    if (hi <= lo) return SteadyClock::duration(lo);
    return SteadyClock::duration(std::uniform_int_distribution<SteadyClock::rep>(lo, hi)(rng));
  };
  return env;
}

Result<Bytes> reconnectLoop(const Limit& limit, const std::function<AttemptResult(const Limit&)>& attempt,
                            Logger& logger, const ReconnectEnv& env) {
  SteadyClock::duration delay = std::chrono::seconds(1);
  int rejections = 0;
  std::optional<SteadyTime> lastWarn;
  while (!limit.expired()) {
    AttemptResult r = attempt(limit);
    // Checked before the limit, so an answer that arrives right at the deadline is still returned.
    if (r.done) return std::move(r.answer);
    if (limit.expired()) break;
    // Status 0, a dial that got no HTTP status, counts as a rejection too.
    if (r.status != 101) {
      const int old = rejections;
      rejections = old + 1;
      const auto now = env.now();
      // old is the count before this attempt, so 2 means the third rejection in a row. lastWarn
      // outlives a successful connection, so a new streak within 300 s stays quiet.
      if (old >= 2 && (!lastWarn || now - *lastWarn >= kWarnEvery)) {
        logger.warn("p2p: signaling stream rejected repeatedly",
                    {{"status", std::to_string(r.status)}, {"consecutive_failures", std::to_string(rejections)}});
        lastWarn = now;
      }
    } else {
      rejections = 0;
    }
    // The doubling comes before the sleep: with no messages, the waits are drawn below 2, 4, 8,
    // 16, 32 and then 60 s.
    delay = r.reset ? SteadyClock::duration(std::chrono::seconds(1))
                    : std::min<SteadyClock::duration>(delay * 2, kMaxDelay);
    env.sleep(env.jitter(delay), limit);
  }
  // Errors of single attempts are not passed on; the caller gets the deadline error.
  return deadlineError();
}

Error redactErr(const std::string& op, const Error& cause) {
  // The kind is kept, so callers can still tell causes apart after the text has changed.
  return Error("p2p signal: " + op + ": " + redactSignalUrl(cause.text), cause.kind);
}

Error redactErr(const std::string& op, const UrlError& cause) { return redactErr(op, cause.inner); }

SignalClient::SignalClient(std::string baseUrl, std::string signalKey, const HttpClient* http, Logger* logger)
    : base_(std::move(baseUrl)), key_(std::move(signalKey)), http_(http), logger_(logger) {
  // Wall-clock time, because the value is sent to the service; the waits use the steady clock
  // instead.
  nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

std::string SignalClient::url(const std::string& path) const { return base_ + "/v1/signal/" + key_ + path; }

Status SignalClient::doRequest(const Limit& limit, const std::string& method, const std::string& op,
                               const std::string& path, const std::string* body) {
  const HttpClient& client = http_ ? *http_ : defaultHttpClient();
  Headers headers;
  // A null body means a request without content, so no Content-Type is sent.
  if (body) headers.emplace_back("Content-Type", "application/json");
  auto out = client.request(limit, method, url(path), headers, body ? *body : std::string());
  if (!out.response) return redactErr(op, out.error);
  // Redirect statuses count as failures as well.
  if (out.response->status >= 300)
    return Error("p2p signal: " + op + ": status " + std::to_string(out.response->status));
  return {};
}

Status SignalClient::sendOffer(const Limit& limit, const std::string& sessionId, const Bytes& sealedOffer) {
  nlohmann::ordered_json j;
  j["offer"] = base64Std(sealedOffer);
  j["created_at"] = nowMs();
  const std::string body = j.dump();
  return doRequest(limit, "POST", "send offer", "/sessions/" + sessionId + "/offer", &body);
}

Status SignalClient::deleteSession(const Limit& limit, const std::string& sessionId) {
  return doRequest(limit, "DELETE", "delete session", "/sessions/" + sessionId, nullptr);
}

AttemptResult SignalClient::answerAttempt(const Limit& limit, const std::string& sessionId) {
  const HttpClient stream = (http_ ? *http_ : defaultHttpClient()).sharingTransport();
  AttemptResult r;
  auto dial = stream.dialWebSocket(limit, url("/ws?role=client&sid=" + sessionId), kMessageLimit);
  if (!dial.conn) {
    r.status = dial.status;
    r.error = redactErr("connect", dial.error);
    return r;
  }
  r.status = 101;
  bool gotMessage = false;
  for (;;) {
    auto msg = dial.conn->read(limit);
    if (!msg) {
      dial.conn->close();
      // A stream that breaks after any message, even a skipped one, restarts the delay at 1 s.
      r.reset = gotMessage;
      r.error = redactErr("read", msg.error());
      return r;
    }
    gotMessage = true;
    auto sealed = answerFromMessage(msg->data);
    if (!sealed) continue;
    dial.conn->close();
    r.done = true;
    r.reset = true;
    r.answer = std::move(*sealed);
    return r;
  }
}

std::optional<Bytes> answerFromMessage(const std::string& message) {
  if (message == "pong") return std::nullopt;
  const auto j = nlohmann::json::parse(message, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto type = j.find("type");
  const auto answer = j.find("answer");
  if (type == j.end() || !type->is_string() || *type != "answer") return std::nullopt;
  if (answer == j.end() || !answer->is_string()) return std::nullopt;
  auto sealed = decodeBase64Std(answer->get<std::string>());
  // An empty answer is skipped like a malformed one, so the stream keeps waiting for a real box.
  if (!sealed || sealed->empty()) return std::nullopt;
  return sealed;
}

Result<Bytes> SignalClient::awaitAnswer(const Limit& limit, const std::string& sessionId) {
  // Capturing sessionId by reference works because the loop runs to its end inside this call.
  return reconnectLoop(
      limit, [this, &sessionId](const Limit& l) { return answerAttempt(l, sessionId); }, orDefault(logger_), env);
}

}  // namespace lkp
