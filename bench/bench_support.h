#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace lk::bench {

// Runs fn repeatedly for at least minSeconds and returns seconds per call.
inline double secondsPerCall(const std::function<void()>& fn, double minSeconds = 0.05) {
  using clock = std::chrono::steady_clock;
  long calls = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < minSeconds);
  return elapsed / static_cast<double>(calls);
}

// Reports ours against a reference measured in the same run, so the figure does not
// depend on the machine: "ratio" = our time / reference time (lower is better).
inline void reportRatio(benchmark::State& state, const std::function<void()>& ours,
                        const std::function<void()>& reference) {
  double oursSum = 0, refSum = 0;
  for (auto _ : state) {
    refSum += secondsPerCall(reference);
    oursSum += secondsPerCall(ours);
  }
  state.counters["ratio"] = refSum > 0 ? oursSum / refSum : 0;
  state.counters["ours_us"] = oursSum / static_cast<double>(state.iterations()) * 1e6;
  state.counters["reference_us"] = refSum / static_cast<double>(state.iterations()) * 1e6;
}

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double statusKb(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
  return 0;
}

}  // namespace lk::bench
