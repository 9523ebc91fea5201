#pragma once

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/bugreport/programming_error.h"
#include "core/network/client_link.h"
#include "core/network/connection_profile.h"
#include "core/network/live_transport_health.h"
#include "core/network/p2p_backoff_policy.h"
#include "core/network/transport_stability_policy.h"
#include "core/p2p/p2p_client.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class HttpClient;
class NasTokenStore;

// A wait that grows along fixed steps: each arming waits the current step's time and
// moves to the next one; the last step repeats. Times are caller-given ms.
class StepSchedule {
public:
  explicit StepSchedule(std::vector<qint64> stepsMs) : stepsMs_(std::move(stepsMs)) {}

  bool due(qint64 nowMs) const { return !nextAt_ || nowMs >= *nextAt_; }
  void arm(qint64 nowMs);
  void reset() {
    nextAt_.reset();
    step_ = 0;
  }
  std::optional<qint64> nextAt() const { return nextAt_; }
  int step() const { return step_; }

private:
  std::vector<qint64> stepsMs_;
  std::optional<qint64> nextAt_;
  int step_ = 0;
};

// The NAS's own connection profile, read through one of its clients; throws
// ApiException on a failed request and JsonFormatError on a malformed answer.
QCoro::Task<ConnectionProfile> fetchNasConnectionProfile(std::shared_ptr<HttpClient> client);

// What is kept about the route to one NAS, and the work on it that does not depend
// on who keeps it: the connection manager keeps one for the active NAS, the data plane
// one per other NAS. It holds the stability policy, the P2P back-off and arm time,
// the P2P session in use with its live health, the LAN-hint schedule and the sign-in
// retry time, and runs the P2P dial (its choice of credentials, the connect and the
// check that the NAS answers through the session) and the LAN-hint refresh. What
// differs between its owners comes in as steps.
//
// The P2P session a dial opens belongs to this state: when the state goes while the
// connect runs, the session is closed as soon as it arrives.
class NasRouteState {
public:
  static constexpr std::array<qint64, 4> kLanHintStepsMs = {10'000, 30'000, 120'000, 600'000};

  struct Options {
    TimerSource* timers = nullptr;   // must outlive the state
    std::shared_ptr<P2PClient> p2p;  // none: no direct route
    // The P2P client's key of this NAS's session: empty for the active NAS, else the
    // device id.
    QString p2pKey;
    TransportStabilityPolicy::RankFn rank = TransportStabilityPolicy::indexRank;
    // Where a programming error met in the state's work is logged.
    QString logComponent = QStringLiteral("network");
    ProgrammingErrorLog log;
  };

  // The P2P session in use: its base URL and how long it has been silent.
  struct Session {
    QString base;
    LiveTransportHealth health;
  };

  // The steps of a dial that belong to its owner. Only probe is required.
  struct DialSteps {
    P2PDetails details;
    std::shared_ptr<NasTokenStore> tokens;  // none: no stored sign-in
    QString deviceId;
    std::function<QCoro::Task<std::optional<QString>>()> freshIdToken;  // empty: none
    // True once the dial's result is not wanted any more; checked after every wait.
    std::function<bool()> superseded;
    // Whether the NAS answers as itself at the session's base URL.
    std::function<QCoro::Task<bool>(QString base)> probe;
    // A dialed session that is not used is closed only when this allows it (empty: always).
    std::function<bool()> mayClose;
    // Neither an access token nor a cloud ID token: nothing is sent.
    std::function<void()> noSignIn;
    // Credentials were found; the connect follows.
    std::function<void()> signedIn;
    std::function<void()> connecting;
    // The connect returned (before its result is looked at).
    std::function<void()> connected;
    // No session came; false: no back-off (empty: back off).
    std::function<bool()> failed;
    std::function<void(const QString& base)> unanswered;
    std::function<void(const QString& base)> answered;
  };

  // The steps of a LAN-hint refresh that belong to its owner.
  struct LanHintSteps {
    // The NAS's profile as its owner knows it now; none: the refresh is out of date.
    std::function<std::optional<ConnectionProfile>()> known;
    // The NAS's own profile; throws on failure.
    std::function<QCoro::Task<ConnectionProfile>()> fetch;
    std::function<QCoro::Task<ClientLink>()> link;  // empty: `other`
    // Fetch off the local network too (for onFetched); the hints are tried only on it.
    bool fetchOffLan = false;
    // Sees the fetched profile before the hints; false: the refresh ends there.
    std::function<QCoro::Task<bool>(ConnectionProfile known, ConnectionProfile fetched)> onFetched;
    // Whether the NAS answers as itself at a hint's URL.
    std::function<QCoro::Task<bool>(QString url)> probe;
    // Takes the profile with the answering hint as its first LAN address.
    std::function<QCoro::Task<void>(ConnectionProfile updated)> learned;
  };

  explicit NasRouteState(Options options);
  NasRouteState(const NasRouteState&) = delete;
  NasRouteState& operator=(const NasRouteState&) = delete;

  TransportStabilityPolicy& stability() { return stability_; }

  // The P2P back-off: after a failed dial no new one before the arm time.
  const P2pBackoffPolicy& p2pBackoff() const { return backoff_; }
  std::optional<qint64> p2pNotBefore() const { return p2pNotBefore_; }
  bool p2pDue() const { return !p2pNotBefore_ || nowMs() >= *p2pNotBefore_; }
  void armP2p();
  void clearP2pArm() { p2pNotBefore_.reset(); }
  // A live session: one that has lasted long enough wipes the failure history.
  void tickP2p() { backoff_.tick(nowMs()); }
  // The policy and the arm time.
  void resetP2p();

  const std::optional<Session>& session() const { return session_; }
  std::optional<QString> sessionBase() const;
  LiveTransportHealth* sessionHealth() { return session_ ? &session_->health : nullptr; }
  // A session in use from now, its health marked answered now.
  void useSession(QString base);
  // True when one was in use. The P2P client's session stays open.
  bool forgetSession();
  // Closes the P2P client's session of this NAS, not waited for.
  void closeSession();
  // A silent session: forgets it, closes it and waits, then arms the back-off unless
  // superseded meanwhile.
  QCoro::Task<void> tearDown(std::function<bool()> superseded = {});

  // No new sign-in at the NAS before this time.
  std::optional<qint64> signInRetryAt() const { return signInRetryAt_; }
  bool signInDue() const { return !signInRetryAt_ || *signInRetryAt_ <= nowMs(); }
  void holdSignIn(qint64 forMs) { signInRetryAt_ = nowMs() + forMs; }
  void clearSignInHold() { signInRetryAt_.reset(); }

  StepSchedule& lanHints() { return lanHints_; }
  const StepSchedule& lanHints() const { return lanHints_; }

  // The stability policy, the P2P back-off and arm time and the LAN-hint schedule.
  void resetCooldowns();
  // All of it, the session in use and the sign-in retry time too.
  void reset();

  // A new P2P session for this NAS: credentials (the access token, else a fresh cloud
  // ID token; the refresh token when the access token is about to expire), the
  // connect, and a probe through the session. Gives its base URL, now the session in
  // use; none when it failed (the back-off armed), found no sign-in or was superseded.
  QCoro::Task<std::optional<QString>> dialP2p(DialSteps steps);

  // When its schedule lets it: on Wi-Fi or Ethernet, the first LAN hint of the NAS's
  // own profile that answers becomes its first LAN address (and the schedule starts
  // again). Failures end it quietly; the schedule has moved on either way.
  QCoro::Task<void> refreshLanHints(LanHintSteps steps);

private:
  qint64 nowMs() const { return timers_.monotonicMs(); }
  QCoro::Task<std::optional<P2PSession>> connectOwned(P2PDetails details, QString access,
                                                      std::optional<QString> idToken, std::optional<QString> refresh);

  TimerSource& timers_;
  std::shared_ptr<P2PClient> p2p_;
  QString p2pKey_;
  QString logComponent_;
  ProgrammingErrorLog log_;
  TransportStabilityPolicy stability_;
  P2pBackoffPolicy backoff_;
  std::optional<qint64> p2pNotBefore_;
  std::optional<Session> session_;
  std::optional<qint64> signInRetryAt_;
  StepSchedule lanHints_;
  TaskScope scope_;
};

}  // namespace lk
