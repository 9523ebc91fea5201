#pragma once

// The NAS's software-update API for the fakes, with the bearer check:
//   GET  /api/v1/admin/update/status         the status as it stands
//   POST /api/v1/admin/update/check          the status (the check finds what was set)
//   POST /api/v1/admin/update/apply          202 and state "installing", or the error set
//   POST /api/v1/admin/update/network-retry  the status
// and hand controls for the standalone tool:
//   GET  /__control/nas/update/status        the status
//   POST /__control/nas/update/status        {status object} replaces it
// A dropped apply goes through the server's faults (drop on the apply path).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct UpdateApiError {
  int status = 409;
  std::string code;
  std::string message;
};

struct UpdateApiState {
  std::mutex mutex;
  bool installed = false;
  nlohmann::ordered_json status;  // the answer of status, check and network-retry
  std::optional<UpdateApiError> applyError;
  int statusReads = 0;
  int checks = 0;
  int applies = 0;
  int networkRetries = 0;
};

// Idempotent per NAS; starts "idle" on the NAS's own version.
void installUpdateRoutes(FakeNas& nas);
UpdateApiState& updateApi(FakeNas& nas);
void setUpdateStatus(FakeNas& nas, nlohmann::ordered_json status);
// A status "available" for that tag.
nlohmann::ordered_json availableUpdate(const std::string& tag, bool frontendSupported = false);

}  // namespace lk::fakes
