#pragma once

// The studio branding of the fake NAS, with the bearer check: GET and PUT
// /api/v1/studio-profile {studio_name, logo_file_id}. The NAS names the logo from its
// file entry (logo_file_name). `unsupported` answers both with 404, as a NAS that
// predates branding does. Every PUT body is recorded with its keys in order.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct StudioProfileNasState {
  std::mutex mutex;
  bool installed = false;
  bool unsupported = false;
  std::string studioName;
  std::optional<std::string> logoFileId;
  std::optional<std::string> logoFileName;
  int gets = 0;
  std::vector<nlohmann::ordered_json> puts;  // the bodies as sent
};

StudioProfileNasState& studioProfileState(FakeNas& nas);

// Idempotent per NAS.
void installStudioProfileRoutes(FakeNas& nas);

}  // namespace lk::fakes
