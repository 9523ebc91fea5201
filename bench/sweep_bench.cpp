// The LAN sweep over a /24 of loopback addresses, reported as wall time against the
// bound the batching gives: every host silent (the worst case: four batches, each
// as long as the per-host limit, no second pass) and every host refusing at once
// (every host then counts as present and is asked again on nine more ports).
#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/network/lan_sweep.h"
#include "fakes/fake_http_server.h"
#include "support/test_support.h"

namespace {

constexpr int kHosts = 254;

double batchesFor(int pairs) { return (pairs + lk::LanSweep::kBatchSize - 1) / lk::LanSweep::kBatchSize; }

void sweepOnce(benchmark::State& state, const QString& prefix, double boundSeconds) {
  lk::QtTimerSource timers;
  lk::LanSweep sweep(timers, [prefix] { return QStringList{prefix}; });
  double wall = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto devices = lk::test::runTask(sweep.sweepLanForNas({}), 120000);
    wall = static_cast<double>(clock.elapsed()) / 1000.0;
    benchmark::DoNotOptimize(devices);
  }
  state.counters["wall_s"] = wall;
  state.counters["bound_s"] = boundSeconds;
  state.counters["ratio"] = wall / boundSeconds;
}

void BM_SweepAllSilent(benchmark::State& state) {
  std::vector<std::unique_ptr<lk::fakes::SilentListener>> listeners;
  for (int h = 1; h <= kHosts; ++h)
    listeners.push_back(std::make_unique<lk::fakes::SilentListener>("127.0.250." + std::to_string(h), 7070));
  const double bound = batchesFor(kHosts) * lk::LanSweep::kHostLimitMs / 1000.0;
  sweepOnce(state, QStringLiteral("127.0.250"), bound);
}
BENCHMARK(BM_SweepAllSilent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SweepAllRefusing(benchmark::State& state) {
  const double bound = (batchesFor(kHosts) + batchesFor(kHosts * 9)) * lk::LanSweep::kHostLimitMs / 1000.0;
  sweepOnce(state, QStringLiteral("127.0.251"), bound);
}
BENCHMARK(BM_SweepAllRefusing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
