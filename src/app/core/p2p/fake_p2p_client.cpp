/*
 * Answers P2P calls from a script and keeps the sessions, failures and timings that the outcomes
 * leave behind. Every call waits for a queued turn of the event loop before it answers, and a held
 * connect then waits again until `release`. After each wait the coroutine checks `life` before it
 * touches a member, because the fake may have been destroyed in the meantime.
 */
#include "core/p2p/fake_p2p_client.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lk {

FakeP2PClient::~FakeP2PClient() {
  // Held calls go on once the fake is gone and answer as failed connects.
  release();
}

std::shared_ptr<Pending<>> FakeP2PClient::laterTurn() {
  auto turn = Pending<>::create();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [turn] { turn->set(); }, Qt::QueuedConnection);
  return turn;
}

int FakeP2PClient::release() {
  const int count = static_cast<int>(held_.size());
  // The list is emptied before a gate is set, so a connect that becomes held during the loop lands
  // in a fresh list and waits for the next release.
  auto held = std::exchange(held_, {});
  for (const auto& gate : held) gate->set();
  return count;
}

QCoro::Task<std::optional<P2PSession>> FakeP2PClient::connectFor(QString key, P2PDetails details, QString accessToken,
                                                                 std::optional<QString> idToken,
                                                                 std::optional<QString> refreshToken) {
  connects_.append(ConnectCall{key, details, accessToken, idToken, refreshToken});
  Outcome outcome;
  // The outcome is taken before the first wait, so overlapping connects get theirs in the order of
  // the calls.
  if (!script_.empty()) {
    outcome = std::move(script_.front());
    script_.pop_front();
  }
  // A P2P client never fails its callers: one that went answers as a failed connect.
  const TaskScope::Life life = scope_.life();
  auto turn = laterTurn();
  co_await *turn;
  if (!life) co_return std::nullopt;
  if (outcome.hold) {
    auto gate = Pending<>::create();
    held_.push_back(gate);
    co_await *gate;
    if (!life) co_return std::nullopt;
  }
  // An outcome without a timing leaves the key's earlier one in place.
  if (outcome.timing) timings_.insert(key, *outcome.timing);
  if (outcome.session) {
    sessions_.insert(key, *outcome.session);
    failures_.remove(key);
    co_return outcome.session;
  }
  if (outcome.unnamed) {
    failures_.remove(key);
  } else {
    failures_.insert(key, outcome.failure);
  }
  co_return std::nullopt;
}

QCoro::Task<void> FakeP2PClient::closeFor(QString key) {
  closes_.append(key);
  const TaskScope::Life life = scope_.life();
  auto turn = laterTurn();
  co_await *turn;
  // The session stays visible to `sessionFor` until the queued turn has come.
  if (life) sessions_.remove(key);
}

QCoro::Task<void> FakeP2PClient::closeAll() {
  const TaskScope::Life life = scope_.life();
  auto turn = laterTurn();
  co_await *turn;
  if (!life) co_return;
  sessions_.clear();
  failures_.clear();
  timings_.clear();
}

QCoro::Task<std::optional<QString>> FakeP2PClient::handoffBase(QString key, QString, QDateTime) {
  const TaskScope::Life life = scope_.life();
  auto turn = laterTurn();
  co_await *turn;
  if (!life) co_return std::nullopt;
  const auto session = sessions_.value(key);
  if (session.port == 0) co_return std::nullopt;
  co_return session.loopbackBase();
}

QCoro::Task<std::optional<QString>> FakeP2PClient::probeNat() {
  ++natProbes_;
  const TaskScope::Life life = scope_.life();
  auto turn = laterTurn();
  co_await *turn;
  if (!life) co_return std::nullopt;
  co_return std::optional<QString>(natType_);
}

}  // namespace lk
