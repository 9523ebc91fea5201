// The connection manager's dial of the primary peer-to-peer session.
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/network/nas_account_services.h"
#include "core/network/p2p_stats.h"
#include "core/p2p/p2p_client.h"

namespace lk {

namespace {

QCoro::Task<void> countOne(std::shared_ptr<P2PStats> stats, bool success) {
  if (success) {
    co_await stats->recordSuccess();
  } else {
    co_await stats->recordAttempt();
  }
}

}  // namespace

// Counting runs beside the dial, so a slow keychain never delays a connect.
void ConnectionManager::countDial(bool success) {
  if (deps_.p2pStats) scope_.start(countOne(deps_.p2pStats, success));
}

std::shared_ptr<ConnectionManager::RoutePending> ConnectionManager::startDial() {
  auto result = RoutePending::create();
  if (dialLocked_) {
    logSkipReason(QStringLiteral("another direct-connection attempt is still in flight"));
    result->set(std::nullopt);
    return result;
  }
  scope_.start(runDial(result));
  return result;
}

QCoro::Task<void> ConnectionManager::runDial(std::shared_ptr<RoutePending> result) {
  auto token = std::make_shared<int>(0);
  dialLocked_ = true;
  dialToken_ = token;
  auto locked = RoutePending::create();
  // True when the dial ended, false when its limit passed first.
  auto ended = Pending<bool>::create();
  locked->onDone([ended] { ended->set(true); });
  const auto limitId = timers_.schedule(kDialLimitMs, [ended] { ended->set(false); });
  scope_.start(runLockedDial(token, locked));
  bool finished = false;
  try {
    finished = co_await scope_(*ended);
  } catch (...) {
    // The manager went: its check ends too. The timer source may have gone with it;
    // a limit left behind finds the dial ended.
    result->fail(std::current_exception());
    throw;
  }
  timers_.cancel(limitId);
  if (dialToken_ == token) {
    dialLocked_ = false;
    dialToken_.reset();
  }
  if (!finished) {
    logP2p("warn", QStringLiteral("a direct-connection attempt never returned"));
    route_.armP2p();
    result->set(std::nullopt);
    co_return;
  }
  if (locked->error()) {
    result->fail(locked->error());
  } else {
    result->set(*locked->value());
  }
}

QCoro::Task<void> ConnectionManager::runLockedDial(std::shared_ptr<int> token, std::shared_ptr<RoutePending> result) {
  try {
    auto dialed = co_await scope_(lockedDial(token));
    result->set(std::move(dialed));
  } catch (...) {
    result->fail(std::current_exception());
  }
}

QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::lockedDial(std::shared_ptr<int> token) {
  if (!profile_ || !deps_.p2p) co_return std::nullopt;
  const ConnectionProfile profile = *profile_;
  // Taken before the tokens are read: after a switch to another NAS meanwhile, this
  // NAS's tokens must not travel with the keys of the other, nor a session opened
  // for the old profile be kept.
  const Captured captured = capture();
  const quint64 episode = episode_;
  auto p2p = deps_.p2p;
  auto account = account_;

  NasRouteState::DialSteps steps;
  steps.details = profile.p2p;
  steps.tokens = deps_.tokens;
  steps.deviceId = profile.deviceId;
  steps.freshIdToken = [account] { return account->freshCloudIdToken(); };
  steps.superseded = [this, captured, episode, token] {
    return moved(captured) || episode != episode_ || dialToken_ != token;
  };
  steps.probe = [this](QString base) { return probeUrl(std::move(base)); };
  // Another dial may hold the lock, or have opened the primary session by now.
  steps.mayClose = [this, token] { return (!dialToken_ || dialToken_ == token) && !route_.session(); };
  steps.noSignIn = [this] { logSkipReason(QStringLiteral("no stored sign-in for this NAS")); };
  steps.signedIn = [this] {
    lastLoggedSkipReason_.reset();
    setP2pSkipReason(std::nullopt);
  };
  steps.connecting = [this] { countDial(false); };
  steps.connected = [this, p2p] {
    if (const auto timing = p2p->lastTimingFor(QString())) logP2p("info", timing->logLine());
  };
  steps.failed = [this] { return dialFailed(); };
  steps.unanswered = [this](const QString& base) {
    const QString failureText = probeFailures_.take(base);
    QString line = QStringLiteral("direct session opened but the NAS did not answer through it");
    if (!failureText.isEmpty()) line += QStringLiteral(": ") + failureText;
    logP2p("error", line);
  };
  steps.answered = [this](const QString&) {
    countDial(true);
    logP2p("info", QStringLiteral("direct connection established"));
  };
  auto dialing = route_.dialP2p(std::move(steps));
  const std::optional<QString> base = co_await scope_(std::move(dialing));
  if (!base) co_return std::nullopt;
  NasConnectionState state;
  state.transport = ConnTransport::p2pDirect;
  state.baseUrl = *base;
  co_return state;
}

bool ConnectionManager::dialFailed() {
  auto p2p = deps_.p2p;
  const auto failure = p2p->lastFailureFor(QString());
  if (failure == P2PFailure::unavailable && p2p->unavailableDetail()) {
    logP2p("error", QStringLiteral("direct connection unavailable: ") + *p2p->unavailableDetail());
    if (p2p->libraryWillNotLoad()) {
      libraryUnavailable_ = true;
      logSkipReason(QStringLiteral("direct connection is not available in this build"));
      return false;
    }
  }
  logP2p("error", QStringLiteral("direct connection failed at stage: ") +
                      (failure ? toString(*failure) : QStringLiteral("unknown")));
  return true;
}

}  // namespace lk
