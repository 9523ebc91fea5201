#include "fakes/tool/demo_vitals.h"

#include <cmath>
#include <cstdint>

#include "fakes/dashboard_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

// Bytes received and sent during the read's 5 s before it: between about 0.4 and
// 3.6 Mbps in and 0.1 and 0.9 Mbps out, never the same twice in a row.
int64_t rxStep(int64_t read) { return static_cast<int64_t>(1'250'000 * (1.0 + 0.8 * std::sin(0.9 * read))); }
int64_t txStep(int64_t read) { return static_cast<int64_t>(312'500 * (1.0 + 0.8 * std::cos(1.3 * read))); }

nlohmann::ordered_json movingVitals(const NasState& state, int64_t reads) {
  nlohmann::ordered_json body = madeUpVitals(state, reads);
  int64_t rx = 1'000'000'000;
  int64_t tx = 400'000'000;
  for (int64_t i = 0; i < reads; ++i) {
    rx += rxStep(i);
    tx += txStep(i);
  }
  const double wave = std::sin(0.7 * static_cast<double>(reads));
  // 45.3 to 61.7 °C: normal, now and then warm.
  body["CPUTempC"] = std::round((53.5 + 8.2 * wave) * 10.0) / 10.0;
  const int64_t total = int64_t{8} << 30;
  body["MemUsed"] = static_cast<int64_t>(static_cast<double>(total) * (0.52 + 0.14 * std::cos(0.5 * reads)));
  body["NetRxBytes"] = rx;
  body["NetTxBytes"] = tx;
  return body;
}

}  // namespace

void seedDemoVitals(FakeNas& nas) {
  installDashboardRoutes(nas);
  DashboardVitalsState& st = dashboardVitals(nas);
  std::lock_guard lock(st.mutex);
  st.produce = movingVitals;
}

}  // namespace lk::fakes
