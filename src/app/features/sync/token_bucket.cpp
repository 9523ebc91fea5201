/*
 * Paces an upload or a stream of blocks by making each block pay its length in tokens. consume
 * credits the time since the last call, sleeps off what is missing, credits again and then charges
 * the block.
 */
#include "features/sync/token_bucket.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/utils/timer_source.h"

namespace lk {

namespace {

QCoro::Task<void> sleepMicros(TimerSource* timers, qint64 micros) {
  // Rounds up so the requested sleep never falls short: 1500 µs becomes 2 ms.
  const qint64 ms = (micros + 999) / 1000;
  co_await timers->sleep(ms);
}

}  // namespace

TokenBucket::TokenBucket(qint64 bytesPerSecond, Clock clock, Wait wait)
    : rate_(bytesPerSecond), clock_(std::move(clock)), wait_(std::move(wait)) {
  lastMicros_ = clock_();
}

TokenBucket::TokenBucket(qint64 bytesPerSecond, TimerSource& timers)
    : TokenBucket(
          bytesPerSecond, [&timers] { return timers.monotonicMs() * 1000; },
          [&timers](qint64 micros) { return sleepMicros(&timers, micros); }) {}

void TokenBucket::accrue() {
  const qint64 now = clock_();
  if (now > lastMicros_)
    tokens_ = std::min<double>(double(rate_), tokens_ + double(now - lastMicros_) / 1e6 * double(rate_));
  lastMicros_ = now;
}

QCoro::Task<void> TokenBucket::consume(qint64 n) {
  if (rate_ <= 0 || n <= 0) co_return;
  accrue();
  if (tokens_ < double(n)) {
    // At 1000 bytes per second with 500 tokens, a block of 1500 waits 1,000,000 µs.
    const auto micros = qint64(std::ceil((double(n) - tokens_) / double(rate_) * 1e6));
    co_await wait_(micros);
    accrue();
  }
  // The cap can leave fewer tokens than n after a full wait (1000 against 3000), so the balance
  // stops at 0.
  tokens_ = std::clamp(tokens_ - double(n), 0.0, double(rate_));
}

QCoro::Task<void> ThrottledSink::add(QByteArray bytes) {
  co_await bucket_.consume(bytes.size());
  co_await upload_(std::move(bytes));
}

QCoro::AsyncGenerator<QByteArray> throttledStream(QCoro::AsyncGenerator<QByteArray> source, TokenBucket& bucket) {
  auto it = co_await source.begin();
  while (it != source.end()) {
    QByteArray block = std::move(*it);
    co_await bucket.consume(block.size());
    co_yield std::move(block);
    co_await ++it;
  }
}

}  // namespace lk
