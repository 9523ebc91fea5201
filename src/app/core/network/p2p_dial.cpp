// The connection manager's dial of the primary peer-to-peer session.
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_support.h"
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
void ConnectionManager::countDial(bool success) const {
  if (deps_.p2pStats) detachTask(countOne(deps_.p2pStats, success), deps_.log);
}

std::shared_ptr<ConnectionManager::RoutePending> ConnectionManager::startDial() {
  auto result = std::make_shared<RoutePending>();
  if (dialLocked_) {
    logSkipReason(QStringLiteral("another direct-connection attempt is still in flight"));
    result->set(std::nullopt);
    return result;
  }
  detachTask(runDial(result), deps_.log);
  return result;
}

QCoro::Task<void> ConnectionManager::runDial(std::shared_ptr<RoutePending> result) {
  QPointer<ConnectionManager> self = this;
  auto token = std::make_shared<int>(0);
  dialLocked_ = true;
  dialToken_ = token;
  auto locked = std::make_shared<RoutePending>();
  // True when the dial ended, false when its limit passed first.
  auto ended = std::make_shared<SharedPending<bool>>();
  locked->onDone([ended] { ended->set(true); });
  const auto limitId = timers_.schedule(kDialLimitMs, [ended] { ended->set(false); });
  detachTask(runLockedDial(token, locked), deps_.log);
  const bool finished = co_await ended->wait();
  if (!self) {
    // The timer source may have gone with the manager; a limit left behind finds
    // the dial ended.
    result->set(std::nullopt);
    co_return;
  }
  timers_.cancel(limitId);
  if (dialToken_ == token) {
    dialLocked_ = false;
    dialToken_.reset();
  }
  if (!finished) {
    logP2p("warn", QStringLiteral("a direct-connection attempt never returned"));
    armP2pBackoff();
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
    auto dialed = co_await lockedDial(token);
    result->set(std::move(dialed));
  } catch (...) {
    result->fail(std::current_exception());
  }
}

QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::lockedDial(std::shared_ptr<int> token) {
  QPointer<ConnectionManager> self = this;
  auto p2p = deps_.p2p;
  auto tokens = deps_.tokens;
  auto account = account_;
  if (!profile_ || !p2p) co_return std::nullopt;
  const ConnectionProfile profile = *profile_;
  // Taken before the tokens are read: after a switch to another NAS meanwhile, this
  // NAS's tokens must not travel with the keys of the other, nor a session opened
  // for the old profile be kept.
  const Captured captured = capture();
  const quint64 episode = episode_;
  const auto superseded = [&] { return moved(captured) || episode != episode_ || dialToken_ != token; };

  std::optional<QString> access;
  if (tokens) access = co_await tokens->access(profile.deviceId);
  if (!self || superseded()) co_return std::nullopt;
  std::optional<QString> idToken;
  if (!access || access->isEmpty()) {
    idToken = co_await account->freshCloudIdToken();
    if (!self || superseded()) co_return std::nullopt;
    if (!idToken || idToken->isEmpty()) {
      logSkipReason(QStringLiteral("no stored sign-in for this NAS"));
      co_return std::nullopt;
    }
    access = QString();
  }
  lastLoggedSkipReason_.reset();
  setP2pSkipReason(std::nullopt);
  std::optional<QString> refresh;
  if (!access->isEmpty() && tokens && jwtNeedsRefresh(*access, timers_.now())) {
    refresh = co_await tokens->refresh(profile.deviceId);
    if (!self || superseded()) co_return std::nullopt;
  }

  countDial(false);
  const auto session = co_await p2p->connect(profile.p2p, *access, idToken, refresh);
  if (!self) {
    // Nobody is left to use the session.
    if (session) co_await p2p->close();
    co_return std::nullopt;
  }
  if (const auto timing = p2p->lastTimingFor(QString())) logP2p("info", timing->logLine());
  if (superseded()) {
    if (session) co_await closeDialedSession(token);
    co_return std::nullopt;
  }
  if (!session) {
    const auto failure = p2p->lastFailureFor(QString());
    if (failure == P2PFailure::unavailable && p2p->unavailableDetail()) {
      logP2p("error", QStringLiteral("direct connection unavailable: ") + *p2p->unavailableDetail());
      if (p2p->libraryWillNotLoad()) {
        libraryUnavailable_ = true;
        logSkipReason(QStringLiteral("direct connection is not available in this build"));
        co_return std::nullopt;
      }
    }
    logP2p("error", QStringLiteral("direct connection failed at stage: ") +
                        (failure ? toString(*failure) : QStringLiteral("unknown")));
    armP2pBackoff();
    co_return std::nullopt;
  }

  const QString base = session->loopbackBase();
  const bool answered = co_await probeUrl(base);
  if (!self) co_return std::nullopt;
  // A reset during the probe makes this session stale as well.
  if (superseded()) {
    co_await closeDialedSession(token);
    co_return std::nullopt;
  }
  if (answered) {
    countDial(true);
    primaryBase_ = base;
    routeAnswered(base, true);
    p2pBackoff_.connected(nowMs());
    logP2p("info", QStringLiteral("direct connection established"));
    NasConnectionState state;
    state.transport = ConnTransport::p2pDirect;
    state.baseUrl = base;
    co_return state;
  }
  const QString failureText = probeFailures_.take(base);
  QString line = QStringLiteral("direct session opened but the NAS did not answer through it");
  if (!failureText.isEmpty()) line += QStringLiteral(": ") + failureText;
  logP2p("error", line);
  co_await closeDialedSession(token);
  if (!self) co_return std::nullopt;
  armP2pBackoff();
  co_return std::nullopt;
}

QCoro::Task<void> ConnectionManager::closeDialedSession(std::shared_ptr<int> token) {
  if ((dialToken_ && dialToken_ != token) || primaryBase_) co_return;
  co_await closePrimarySession();
}

}  // namespace lk
