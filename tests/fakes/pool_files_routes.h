#pragma once

// GET /api/v1/users/me/pool-files of a fake NAS: the signed-in NAS user's own files
// in the NAS pool, answered from a reply set per NAS user (raw text, so a test can
// answer with something that is no object). Hold it with a server fault on
// kPoolFilesPath.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

inline constexpr char kPoolFilesPath[] = "/api/v1/users/me/pool-files";

struct PoolFilesNasState {
  std::mutex mutex;
  // NAS user id -> the body answered (JSON); an empty pool for anyone else.
  std::map<std::string, std::string> replies;
};

// Idempotent per NAS.
void installPoolFilesRoutes(FakeNas& nas);
PoolFilesNasState& poolFilesState(FakeNas& nas);
// Sets the reply for that NAS user.
void setPoolFiles(FakeNas& nas, const std::string& userId, const nlohmann::json& reply);

}  // namespace lk::fakes
