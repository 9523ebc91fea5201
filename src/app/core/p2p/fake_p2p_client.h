#pragma once

#include <QHash>
#include <QList>
#include <deque>
#include <memory>

#include "core/p2p/p2p_client.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

// A P2P client that plays back scripted connect outcomes, for tests of its callers.
// Like the library, it answers every call from the event loop, never inline, so a
// test can destroy a caller while it waits. Calls still waiting when the fake goes
// answer as a failed connect.
class FakeP2PClient final : public P2PClient {
public:
  struct Outcome {
    std::optional<P2PSession> session;  // none: the connect fails with `failure`
    P2PFailure failure = P2PFailure::dial;
    std::optional<P2PConnectTiming> timing;
    bool hold = false;     // the connect waits until release()
    bool unnamed = false;  // the connect fails with no failure on record
  };
  struct ConnectCall {
    QString key;
    P2PDetails details;
    QString accessToken;
    std::optional<QString> idToken;
    std::optional<QString> refreshToken;
  };

  FakeP2PClient() = default;
  ~FakeP2PClient() override;

  // Outcomes are used in order; with none left a connect fails at "dial".
  void script(Outcome outcome) { script_.push_back(std::move(outcome)); }
  // Lets held connects finish; gives how many.
  int release();
  int heldCount() const { return static_cast<int>(held_.size()); }
  void setNatType(std::optional<QString> type) { natType_ = std::move(type); }
  void setUnavailable(std::optional<QString> detail, bool willNotLoad) {
    unavailableDetail_ = std::move(detail);
    willNotLoad_ = willNotLoad;
  }

  const QList<ConnectCall>& connects() const { return connects_; }
  const QStringList& closes() const { return closes_; }
  int natProbes() const { return natProbes_; }

  QCoro::Task<std::optional<P2PSession>> connectFor(QString key, P2PDetails details, QString accessToken,
                                                    std::optional<QString> idToken,
                                                    std::optional<QString> refreshToken) override;
  QCoro::Task<void> closeFor(QString key) override;
  QCoro::Task<void> closeAll() override;
  std::optional<P2PSession> sessionFor(const QString& key) const override { return entry(sessions_, key); }
  std::optional<P2PFailure> lastFailureFor(const QString& key) const override { return entry(failures_, key); }
  std::optional<P2PConnectTiming> lastTimingFor(const QString& key) const override { return entry(timings_, key); }
  QCoro::Task<std::optional<QString>> handoffBase(QString key, QString fileId, QDateTime expiry) override;
  QCoro::Task<std::optional<QString>> probeNat() override;
  std::optional<QString> unavailableDetail() const override { return unavailableDetail_; }
  bool libraryWillNotLoad() const override { return willNotLoad_; }

private:
  // None for a key without an entry (QHash::value would give a default value).
  template <typename T>
  static std::optional<T> entry(const QHash<QString, T>& map, const QString& key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
  }

  // Settled at a later turn of the event loop.
  static std::shared_ptr<Pending<>> laterTurn();

  std::deque<Outcome> script_;
  std::deque<std::shared_ptr<Pending<>>> held_;
  QList<ConnectCall> connects_;
  QStringList closes_;
  QHash<QString, P2PSession> sessions_;
  QHash<QString, P2PFailure> failures_;
  QHash<QString, P2PConnectTiming> timings_;
  std::optional<QString> natType_;
  std::optional<QString> unavailableDetail_;
  bool willNotLoad_ = false;
  int natProbes_ = 0;
  TaskScope scope_;
};

}  // namespace lk
