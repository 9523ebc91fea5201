#pragma once

// The end-to-end encryption API of the fake NAS, with the bearer check:
//   GET/PUT  /api/v1/e2ee/keys              the user's key record (NOT_FOUND_E2EE_KEYS
//                                           until one is put; the NAS sets created_at)
//   GET/PUT/DELETE /api/v1/e2ee/recovery    the NAS half of phone recovery
//   POST     /api/v1/e2ee/recovery/release  {"reauth_token"}: the half, for a valid
//                                           cloud ID token of the caller's cloud account
//   POST     /api/v1/e2ee/folders           a new encrypted folder (sealed name, wrapped key)
// mkdir with "wrapped_folder_key" and uploads that carry a wrapped file key (file API
// and upload routes) keep it with the sealed name as the entry's "e2ee_meta", with
// storage kind "e2ee". Halves and records live per NAS (one user's, as the tests use).

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeCloud;
class FakeNas;

inline constexpr const char* kE2eeKeysRoute = "/api/v1/e2ee/keys";
inline constexpr const char* kE2eeRecoveryRoute = "/api/v1/e2ee/recovery";
inline constexpr const char* kE2eeReleaseRoute = "/api/v1/e2ee/recovery/release";
inline constexpr const char* kE2eeFoldersRoute = "/api/v1/e2ee/folders";

struct E2eeNasState {
  std::mutex mutex;
  bool installed = false;
  // The cloud whose ID tokens a release must carry; none: any unexpired cloud ID
  // token of a member of this NAS.
  FakeCloud* cloud = nullptr;
  std::optional<nlohmann::ordered_json> keys;
  // {"escrow_id", "rk_nas", "wrapped_master_key", "created_at", "last_used_at"}
  std::optional<nlohmann::ordered_json> recovery;
  // On command: the next this many releases answer 401 AUTH_REAUTH_STALE, 429
  // RATE_LIMIT_E2EE_RECOVERY; recovery calls (put, delete, release) answer 404
  // NOT_FOUND_E2EE_RECOVERY.
  int reauthStale = 0;
  int rateLimited = 0;
  int recoveryNotFound = 0;
  // Folders whose encrypted children are refused with 403 PERMISSION_E2EE_ANCESTOR_SHARED.
  std::set<std::string> sharedFolders;
  int releases = 0;  // releases answered with a half
};

// Idempotent per NAS; installs the file API and upload routes too. With a cloud, a
// release checks its token against that cloud's current ID tokens.
void installE2eeRoutes(FakeNas& nas, FakeCloud* cloud = nullptr);
E2eeNasState& e2eeNasState(FakeNas& nas);

// Standard base64 (RFC 4648 section 4, padded); decoding refuses anything else.
std::string standardBase64(std::string_view bytes);
std::optional<std::string> fromStandardBase64(std::string_view text);
// An entry's "e2ee_meta": standard base64 of {keyName: wrappedKey, "sealed_name": name}.
std::string e2eeMetaText(const std::string& keyName, const std::string& wrappedKey, const std::string& sealedName);
// The wrapped file key of an "X-E2EE-Meta" header, none when malformed.
std::optional<std::string> wrappedFileKeyOfMetaHeader(const std::string& header);

}  // namespace lk::fakes
