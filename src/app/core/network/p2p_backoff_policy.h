#pragma once

#include <QtGlobal>

#include <optional>

namespace lk {

// Exponential wait between failed peer-to-peer attempts. Times are milliseconds
// given by the caller (monotonic); the policy reads no clock.
class P2pBackoffPolicy {
public:
  struct Options {
    qint64 floorMs = 10'000;
    qint64 ceilingMs = 60'000;
    qint64 raisedCeilingMs = 300'000;
    int failureCeilingThreshold = 5;
    qint64 survivalThresholdMs = 60'000;
  };

  P2pBackoffPolicy() : P2pBackoffPolicy(Options{}) {}
  explicit P2pBackoffPolicy(Options options);

  // Records a failure; gives the wait to use now.
  qint64 arm();
  // Records the start of a connection unless one is already recorded.
  void connected(qint64 nowMs);
  // Wipes the history once the recorded connection has survived long enough.
  void tick(qint64 nowMs);
  void reset();

  qint64 currentWaitMs() const { return currentWaitMs_; }
  int failures() const { return failures_; }
  std::optional<qint64> connectedAtMs() const { return connectedAtMs_; }
  const Options& options() const { return options_; }

private:
  Options options_;
  qint64 currentWaitMs_;
  int failures_ = 0;
  std::optional<qint64> connectedAtMs_;
};

}  // namespace lk
