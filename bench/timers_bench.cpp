// The virtual timer source that every time-based test runs on: scheduling and firing
// 1,000 timers, against a plain ordered map of the same callbacks.
#include <QCoreApplication>

#include <map>

#include "bench_support.h"
#include "support/virtual_timer_source.h"

namespace {

void BM_VirtualTimers(benchmark::State& state) {
  const int n = 1000;
  int fired = 0;
  lk::bench::reportRatio(
      state,
      [&] {
        lk::test::VirtualTimerSource timers;
        for (int i = 0; i < n; ++i) timers.schedule((i * 7919) % 1000, [&fired] { ++fired; });
        timers.advance(1000);
      },
      [&] {
        std::map<std::pair<qint64, int>, std::function<void()>> plain;
        for (int i = 0; i < n; ++i) plain.emplace(std::make_pair((i * 7919) % 1000, i), [&fired] { ++fired; });
        for (auto& [k, cb] : plain) cb();
      });
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_VirtualTimers)->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
