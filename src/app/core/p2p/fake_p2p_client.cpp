#include "core/p2p/fake_p2p_client.h"

namespace lk {

FakeP2PClient::~FakeP2PClient() {
  // Held connects must not outlive the fake suspended.
  release();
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
  sessions_.remove(key);
  co_return;
}

QCoro::Task<void> FakeP2PClient::closeAll() {
  sessions_.clear();
  failures_.clear();
  timings_.clear();
  co_return;
}

QCoro::Task<std::optional<QString>> FakeP2PClient::handoffBase(QString key, QString, QDateTime) {
  const auto session = sessions_.value(key);
  if (session.port == 0) co_return std::nullopt;
  co_return session.loopbackBase();
}

QCoro::Task<std::optional<QString>> FakeP2PClient::probeNat() {
  ++natProbes_;
  co_return std::optional<QString>(natType_);
}

}  // namespace lk
