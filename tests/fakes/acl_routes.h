#pragma once

// Folder permissions of the fake NAS: GET /api/v1/files/{id}/acl (answer `entries`),
// PUT /api/v1/files/{id}/acl (`user_id`, `read`, `write`, `manage`; answers the
// stored entry), and GET /api/v1/users/members (answer `members`: every user of the
// NAS with `uid`, `display_name`, `role`), all with the bearer check. Only users with
// the role "owner" or "admin" may read or change permissions; others get 403
// PERMISSION_DENIED.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

inline constexpr const char* kAclRoute = "/api/v1/files/{id}/acl";
inline constexpr const char* kMembersRoute = "/api/v1/users/members";

struct FakeAclEntry {
  std::string userId;
  std::string displayName;
  std::string read = "inherit";
  std::string write = "inherit";
  std::string manage = "inherit";
};

// Idempotent per NAS.
void installAclRoutes(FakeNas& nas);
// Adds or replaces the entry of that user on that folder.
void putAclEntry(FakeNas& nas, const std::string& folderId, FakeAclEntry entry);
std::vector<FakeAclEntry> aclOf(FakeNas& nas, const std::string& folderId);

}  // namespace lk::fakes
