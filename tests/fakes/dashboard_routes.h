#pragma once

// The dashboard's vitals endpoint of the fake NAS, with the bearer check:
//   GET /api/v1/dashboard/vitals   the body set here as it stands (any JSON text), else
//                                  vitals made from the NAS's drives, with counters that
//                                  grow on every read
// A test plants raw numbers, wrong kinds or a body that is no object; statuses, holds
// and drops go through the server's faults.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;
struct NasState;

struct DashboardVitalsState {
  std::mutex mutex;
  bool installed = false;
  std::optional<std::string> body;
  // Without a body: the answer to the read numbered `reads` (from 0), else the
  // plausible values below.
  std::function<nlohmann::ordered_json(const NasState& state, int64_t reads)> produce;
  int64_t reads = 0;
};

// Plausible values for a NAS run by hand, counters grown by the reads before.
nlohmann::ordered_json madeUpVitals(const NasState& state, int64_t reads);

// Idempotent per NAS.
void installDashboardRoutes(FakeNas& nas);
DashboardVitalsState& dashboardVitals(FakeNas& nas);
// What the next vitals answers carry.
void setVitalsBody(FakeNas& nas, std::string body);

}  // namespace lk::fakes
