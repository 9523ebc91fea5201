/*
 * Runs the connect pipeline as one blocking sequence, where each stage feeds the next and a
 * StageTimer mark is set only after a stage succeeds. A single UDP socket carries the gathering,
 * the punching and the QUIC link. Failures leave through one of three helpers, chosen by how far
 * the run got: before the timer exists, without deleting the signalling session, or with deleting
 * it. On success the socket, link and loopback server move into a shared Session, which the
 * returned close and handoff functions keep alive.
 */
#include "p2p/connect.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "network/encoding.h"
#include "network/random.h"
#include "network/udp_socket.h"
#include "p2p/h3_client.h"
#include "p2p/loopback.h"
#include "p2p/punch.h"
#include "p2p/redact.h"
#include "p2p/sealed.h"
#include "p2p/signal_client.h"
#include "p2p/stun.h"

namespace lkp {

namespace {

// Far beyond any sensible limit, and small enough that now + limit cannot overflow.
constexpr auto kMaxConnectTimeout = std::chrono::hours(24 * 30);

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool candidatesHaveKind(const std::vector<Candidate>& cands, const std::string& kind) {
  return std::any_of(cands.begin(), cands.end(), [&](const Candidate& c) { return c.kind == kind; });
}

// The socket, the QUIC link and the loopback server of one open session.
class Session {
public:
  Session(std::unique_ptr<UdpSocket> sock, std::unique_ptr<H3Client> quic, std::unique_ptr<Loopback> lb)
      : sock_(std::move(sock)), quic_(std::move(quic)), lb_(std::move(lb)) {}
  ~Session() { close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void close() {
    // The lock is held through the whole shutdown, so a second caller on another thread returns
    // only once the first has finished. The order goes from user to used: the loopback server
    // works over the link, and the link over the socket.
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    lb_->close();
    quic_->close();
    sock_->close();
  }
  Result<std::string> handoff(const std::string& fileId, std::chrono::system_clock::time_point expiry) {
    // lb_ stays allocated until the Session is destroyed, so a call after close still has an
    // object to reach.
    return lb_->handoff(fileId, expiry);
  }

private:
  std::mutex mutex_;
  bool closed_ = false;
  // Declared in the order they were opened: destroyed in reverse.
  std::unique_ptr<UdpSocket> sock_;
  std::unique_ptr<H3Client> quic_;
  std::unique_ptr<Loopback> lb_;
};

// An empty failedAt means success. The failed_at attribute appears only on failure, and the stage
// times follow in the order they ran, so a failed run lists just the stages it completed.
void logTiming(Logger& log, const std::string& sessionId, const std::string& failedAt, const Timing& timing) {
  LogAttrs attrs{{"session", sessionLogId(sessionId)}, {"outcome", failedAt.empty() ? "ok" : "fail"}};
  if (!failedAt.empty()) attrs.emplace_back("failed_at", failedAt);
  for (const auto& [stage, ms] : timing) attrs.emplace_back(stage, std::to_string(ms));
  log.info("p2p: connect timing", attrs);
}

// Leaves result unset, which keeps the rule that an outcome holds either a result or an error.
ConnectOutcome failed(std::string stage, std::string failedAt, std::optional<Timing> timing, bool degraded,
                      Error cause) {
  ConnectOutcome out;
  out.error = ConnectError{std::move(stage), std::move(failedAt), std::move(timing), degraded, std::move(cause)};
  return out;
}

// For failures with no stage timings to report: timing stays empty, failedAt is blank and no
// timing line is logged.
ConnectOutcome failedBeforeTimer(Error cause) { return failed("seal", "", std::nullopt, false, std::move(cause)); }

}  // namespace

// Only this text is redacted; cause.text keeps the raw message, so anything shown or logged should
// come from here.
std::string ConnectError::text() const { return redactSignalUrl(cause.text); }

void StageTimer::mark(const std::string& stage) {
  const auto now = SteadyClock::now();
  names_.push_back(stage);
  // last_ starts at construction and moves with each mark, so marks at 40 ms and 100 ms record 40
  // and 60.
  durations_.push_back(now - last_);
  last_ = now;
}

Timing StageTimer::millis() const {
  Timing t;
  for (size_t i = 0; i < names_.size(); ++i)
    t.emplace_back(names_[i], std::chrono::duration_cast<std::chrono::milliseconds>(durations_[i]).count());
  return t;
}

std::string sessionLogId(const std::string& sessionId) { return sessionId.substr(0, 8); }

ConnectOutcome connect(const ConnectConfig& cfg, const ConnectEnv& env) {
  // Zero and negative timeouts both select the default; a larger value is capped before it is
  // added to the clock.
  const auto timeout = cfg.timeout.count() <= 0 ? std::chrono::milliseconds(kDefaultConnectTimeout)
                                                : std::min<std::chrono::milliseconds>(cfg.timeout, kMaxConnectTimeout);
  const Limit limit = Limit::after(timeout);
  Logger& log = orDefault(cfg.logger);

  auto nasPub = decodeBase64Std(cfg.nasPub);
  if (!nasPub || nasPub->size() != 32) return failedBeforeTimer(Error("p2p: bad NAS public key"));
  auto keys = newKeyPair();
  if (!keys) return failedBeforeTimer(keys.error());
  const auto sessionId = randomToken();
  if (!sessionId) return failedBeforeTimer(Error("p2p: session id: no entropy"));
  const auto nonce = randomToken();
  if (!nonce) return failedBeforeTimer(Error("p2p: nonce: no entropy"));
  auto sockR = UdpSocket::bindAny();
  if (!sockR) return failedBeforeTimer(sockR.error());
  std::unique_ptr<UdpSocket> sock = std::move(*sockR);
  // A reference into sessionId, which lives until connect returns; the failure helpers below rely
  // on it.
  const std::string& sid = *sessionId;

  StageTimer timer;
  bool degraded = false;
  // Captures by reference, so it reports degraded and the timings as they stand when called. It
  // dereferences sock, so it must not be called once sock has moved into the Session.
  auto failNoDelete = [&](const std::string& stage, const std::string& at, Error cause) {
    sock->close();
    const Timing t = timer.millis();
    logTiming(log, sid, at, t);
    return failed(stage, at, t, degraded, std::move(cause));
  };

  // Gather: a round is repeated only when STUN gave no public address.
  const std::vector<std::string>& servers = cfg.stunServers ? *cfg.stunServers : env.defaultStunServers;
  Gathered gathered;
  for (int round = 0; round < kGatherAttempts; ++round) {
    gathered = gatherCandidates(limit, *sock, servers, env.interfaceAddrs);
    // Leaves on success and also on any error other than NoReflexive, which another round is not
    // meant to cure.
    if (!gathered.error || !gathered.error->is(ErrKind::NoReflexive)) break;
  }
  // Must come before the degraded case: with a LAN candidate present, an expired limit would
  // otherwise be cleared as a mere missing public address.
  if (gathered.error && limit.expired()) return failNoDelete("gather", "gather", deadlineError());
  // A LAN candidate may still reach a NAS on the same network, so the run goes on and only records
  // that it is degraded.
  if (gathered.error && gathered.error->is(ErrKind::NoReflexive) && candidatesHaveKind(gathered.candidates, "lan")) {
    gathered.error.reset();
    degraded = true;
  }
  if (gathered.error) return failNoDelete("gather", "gather", *gathered.error);
  timer.mark("gather");

  OfferBody offer;
  offer.jwt = cfg.jwt;
  offer.refreshToken = cfg.refreshToken;
  offer.firebaseIdToken = cfg.firebaseIdToken;
  // The public half of the pair whose whole is needed again in openAnswer, so keys must outlive
  // the wait for the answer.
  offer.appPub = base64Std(keys->publicKey);
  offer.sessionId = sid;
  offer.candidates = gathered.candidates;
  offer.sentAt = unixNow();
  offer.nonce = *nonce;
  auto sealed = sealOffer(*nasPub, offer);
  if (!sealed) return failNoDelete("seal", "seal", sealed.error());
  timer.mark("seal");

  SignalClient signal(cfg.signalUrl, cfg.signalKey, env.http, nullptr);
  if (auto st = signal.sendOffer(limit, sid, *sealed); !st) return failNoDelete("signal", "offer", st.error());
  timer.mark("offer");

  // After a successful offer every failure also deletes the signalling session,
  // within a limit of its own so an exhausted connect limit still cleans up.
  auto failAfterOffer = [&](const std::string& stage, const std::string& at, Error cause) {
    sock->close();
    (void)signal.deleteSession(Limit::after(kDeleteLimit), sid);
    // Time spent on the delete is not in these figures, since millis reports only the stages
    // already marked.
    const Timing t = timer.millis();
    logTiming(log, sid, at, t);
    return failed(stage, at, t, degraded, std::move(cause));
  };

  auto answerBox = signal.awaitAnswer(limit.narrowed(kAnswerWindow), sid);
  if (!answerBox) return failAfterOffer("signal", "await_answer", answerBox.error());
  timer.mark("await_answer");

  auto answer = openAnswer(*keys, *answerBox, unixNow());
  if (!answer) return failAfterOffer("signal", "open_answer", answer.error());
  // An answer that opens correctly can still name another session; its candidates must not be used
  // for this one.
  if (answer->sessionId != sid)
    return failAfterOffer("signal", "open_answer", Error("p2p: answer session id mismatch"));
  timer.mark("open_answer");

  // Punching and dialling must share this socket, because a NAT mapping belongs to the local port
  // that opened it.
  auto punched = punch(limit.narrowed(kPunchWindow), *sock, sid, answer->candidates);
  if (!punched.peer) return failAfterOffer("punch", "punch", punched.error);
  timer.mark("punch");

  auto quic = H3Client::dial(limit.narrowed(kDialWindow), *sock, *punched.peer, cfg.certFingerprint, kQuicMaxIdle,
                             kQuicKeepAlive);
  if (!quic) return failAfterOffer("dial", "dial", quic.error());
  std::unique_ptr<H3Client> link = std::move(*quic);
  timer.mark("dial");

  auto lb = env.serveLoopback ? env.serveLoopback(*link, cfg.logger) : Loopback::serve(*link, nullptr, cfg.logger);
  if (!lb) {
    // The link runs on the socket, so it is closed before failNoDelete closes that. With the peer
    // already connected, no delete is sent.
    link->close();
    return failNoDelete("proxy", "loopback", lb.error());
  }
  timer.mark("loopback");
  const Timing timing = timer.millis();
  logTiming(log, sid, "", timing);

  ConnectResult result;
  // The port and token are read here because lb is moved from below.
  result.loopbackPort = (*lb)->port();
  result.pathToken = (*lb)->pathToken();
  result.timing = timing;
  result.gatherDegraded = degraded;
  // Moving the unique_ptrs leaves the objects where they are, so the link's use of the socket and
  // the server's use of the link stay valid.
  auto session = std::make_shared<Session>(std::move(sock), std::move(link), std::move(*lb));
  // Both functions hold the Session; if nobody calls close, its destructor closes everything when
  // the last copy goes.
  result.close = [session] { session->close(); };
  result.handoff = [session](const std::string& fileId, std::chrono::system_clock::time_point expiry) {
    return session->handoff(fileId, expiry);
  };
  ConnectOutcome out;
  out.result = std::move(result);
  return out;
}

}  // namespace lkp
