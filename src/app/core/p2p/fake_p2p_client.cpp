#include "core/p2p/fake_p2p_client.h"

#include <algorithm>

namespace lk {

FakeP2PClient::~FakeP2PClient() {
  // Held and queued calls must not outlive the fake suspended.
  release();
  while (!queued_.empty()) resumeFromLoop(queued_.front());
}

void FakeP2PClient::LoopAwaiter::await_suspend(std::coroutine_handle<> h) {
  client.queued_.push_back(h);
  FakeP2PClient* fake = &client;
  QMetaObject::invokeMethod(
      &client.loop_, [fake, h] { fake->resumeFromLoop(h); }, Qt::QueuedConnection);
}

void FakeP2PClient::resumeFromLoop(std::coroutine_handle<> h) {
  const auto it = std::find(queued_.begin(), queued_.end(), h);
  if (it == queued_.end()) return;
  queued_.erase(it);
  h.resume();
}

int FakeP2PClient::release() {
  int count = 0;
  while (!held_.empty()) {
    auto handle = held_.front();
    held_.pop_front();
    handle.resume();
    ++count;
  }
  return count;
}

QCoro::Task<std::optional<P2PSession>> FakeP2PClient::connectFor(QString key, P2PDetails details, QString accessToken,
                                                                 std::optional<QString> idToken,
                                                                 std::optional<QString> refreshToken) {
  connects_.append(ConnectCall{key, details, accessToken, idToken, refreshToken});
  Outcome outcome;
  if (!script_.empty()) {
    outcome = std::move(script_.front());
    script_.pop_front();
  }
  co_await LoopAwaiter{*this};
  if (outcome.hold) co_await GateAwaiter{*this};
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
  co_await LoopAwaiter{*this};
  sessions_.remove(key);
}

QCoro::Task<void> FakeP2PClient::closeAll() {
  co_await LoopAwaiter{*this};
  sessions_.clear();
  failures_.clear();
  timings_.clear();
}

QCoro::Task<std::optional<QString>> FakeP2PClient::handoffBase(QString key, QString, QDateTime) {
  co_await LoopAwaiter{*this};
  const auto session = sessions_.value(key);
  if (session.port == 0) co_return std::nullopt;
  co_return session.loopbackBase();
}

QCoro::Task<std::optional<QString>> FakeP2PClient::probeNat() {
  ++natProbes_;
  co_await LoopAwaiter{*this};
  co_return std::optional<QString>(natType_);
}

}  // namespace lk
