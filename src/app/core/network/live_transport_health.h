#pragma once

#include <QtGlobal>

#include <optional>

namespace lk {

// How long the live route has been silent. An answer proves the NAS is there;
// progress (bytes sent) only shows the route still moves. Times are caller-given ms.
class LiveTransportHealth {
public:
  static constexpr qint64 kVerifyAfterMs = 3'000;
  static constexpr qint64 kTearDownAfterMs = 30'000;

  // Records an answer; gives the time since the previous activity, if any.
  std::optional<qint64> answered(qint64 nowMs);
  void recordProgress(qint64 nowMs) { lastProgressMs_ = nowMs; }

  // Zero when there has been no activity at all.
  qint64 silentFor(qint64 nowMs) const;
  bool answeredWithin(qint64 nowMs) const;
  bool isVerifying(qint64 nowMs) const { return silentFor(nowMs) >= kVerifyAfterMs; }
  bool shouldTearDown(qint64 nowMs) const { return silentFor(nowMs) >= kTearDownAfterMs; }

  void reset();
  void clearProgress() { lastProgressMs_.reset(); }

  std::optional<qint64> lastAnswerMs() const { return lastAnswerMs_; }
  std::optional<qint64> lastProgressMs() const { return lastProgressMs_; }

private:
  std::optional<qint64> activity() const;

  std::optional<qint64> lastAnswerMs_;
  std::optional<qint64> lastProgressMs_;
};

}  // namespace lk
