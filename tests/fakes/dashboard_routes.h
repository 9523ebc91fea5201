#pragma once

// The dashboard's vitals endpoint of the fake NAS, with the bearer check:
//   GET /api/v1/dashboard/vitals   the body set here as it stands (any JSON text), else
//                                  vitals made from the NAS's drives, with counters that
//                                  grow on every read
// A test plants raw numbers, wrong kinds or a body that is no object; statuses, holds
// and drops go through the server's faults.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lk::fakes {

class FakeNas;

struct DashboardVitalsState {
  std::mutex mutex;
  bool installed = false;
  std::optional<std::string> body;
  int64_t reads = 0;
};

// Idempotent per NAS.
void installDashboardRoutes(FakeNas& nas);
DashboardVitalsState& dashboardVitals(FakeNas& nas);
// What the next vitals answers carry.
void setVitalsBody(FakeNas& nas, std::string body);

}  // namespace lk::fakes
