#pragma once

#include <QByteArray>

#include <functional>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace lk {

class TimerSource;

// A bandwidth limit of one transfer: rate bytes per second (0 or less: unlimited),
// tokens from 0 and never more than one second's worth, so a block larger than that
// waits for its whole deficit.
class TokenBucket {
public:
  using Clock = std::function<qint64()>;                  // microseconds, monotonic
  using Wait = std::function<QCoro::Task<void>(qint64)>;  // waits that many microseconds

  TokenBucket(qint64 bytesPerSecond, Clock clock, Wait wait);
  // The clock and the wait of a timer source (waits rounded up to whole milliseconds).
  TokenBucket(qint64 bytesPerSecond, TimerSource& timers);

  // Waits until n bytes may pass; 0 never waits.
  QCoro::Task<void> consume(qint64 n);

  qint64 rate() const { return rate_; }
  double tokens() const { return tokens_; }

private:
  void accrue();

  qint64 rate_ = 0;
  double tokens_ = 0;
  qint64 lastMicros_ = 0;
  Clock clock_;
  Wait wait_;
};

// An upload function behind a token bucket: each block waits its turn, then goes.
class ThrottledSink {
public:
  using Upload = std::function<QCoro::Task<void>(QByteArray)>;
  ThrottledSink(Upload upload, TokenBucket& bucket) : upload_(std::move(upload)), bucket_(bucket) {}
  QCoro::Task<void> add(QByteArray bytes);

private:
  Upload upload_;
  TokenBucket& bucket_;
};

// The source's blocks, each let through once the bucket allows its length; the source
// is not asked for the next block while one waits. Errors and the end pass through.
// The bucket must outlive the stream.
QCoro::AsyncGenerator<QByteArray> throttledStream(QCoro::AsyncGenerator<QByteArray> source, TokenBucket& bucket);

}  // namespace lk
